// Drawing paths from SVG path data, for Path nodes and path clips of layers.
//
// The text is read by the one path-data reader (base/path_parser.h): all twenty
// commands, relative and absolute, repeated number groups, the smooth-curve
// reflections of S and T, exponents and numbers run together as SVG allows
// ("10-5", "1.5.5"). Its segments become the drawing path one for one in single
// precision: lines, quadratic and cubic curves as they are, each arc as up to four
// cubics built from the current point as drawing holds it (32-bit floats).
#pragma once

#include <optional>
#include <string_view>

#include "scene/path.h"

namespace orvane::scene {

// The path of `d` in its own coordinates, or nothing when the reader refuses the
// text or it yields fewer than two commands or a non-finite point. Reports no
// reason.
[[nodiscard]] std::optional<Path> build_path_from_data(std::string_view d);

}  // namespace orvane::scene
