// The rasterizer's reader of SVG path data, for Path nodes and path clips of layers.
//
// A deliberately small language: the absolute commands M, L, H, V, C, Q and A, the
// relative arc a, and the closes Z and z, each followed by exactly its own number of
// arguments. Tokens are split at white space and commas, and every alphabetic
// character is a token of its own, so "1e5" reads as 1, e, 5 and is refused. Relative
// commands other than a and z, smooth curves, implicit repetition and numbers not
// separated by white space or a comma ("10-5") make the whole text invalid.
// All arithmetic is single precision.
#pragma once

#include <optional>
#include <string_view>

#include "scene/path.h"

namespace orvane::scene {

// The path of `d` in its own coordinates, or nothing when the text is invalid or
// yields fewer than two commands or a non-finite point. Reports no reason.
[[nodiscard]] std::optional<Path> build_path_from_data(std::string_view d);

}  // namespace orvane::scene
