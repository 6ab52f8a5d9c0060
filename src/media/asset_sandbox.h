// The asset sandbox: the one check that every local media file named by a
// scene (image, SVG, GIF, Lottie, video, audio) or an audio track passes before
// it is read. Called by the media caches, the audio visualiser and the render
// pipeline's audio-track validation; keeps no state and takes no lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/render_error.h"
#include "scene/media_services.h"

namespace orvane::media {

// The render's allowed root directories: absent disables the sandbox, an empty
// list refuses every file. Roots must be absolute canonical paths to match.
using scene::AssetRoots;

// Turns a node's source text into the canonical absolute path of an existing
// file lying under one of `roots` (whole components). The source is trimmed of
// Unicode white space; a leading "file://" is removed; other URIs and "data:"
// are refused. Errors carry the source exactly as given (a refused data URI as
// base::source_in_message names it):
// - MediaAsset "source path is empty", "only local paths and file:// URIs are
//   supported", or the operating system's error text when the path cannot be
//   made canonical (a missing file is MediaAsset even outside the roots);
// - SecurityViolation "path '{canonical}' is outside allowed sandbox roots: [...]".
[[nodiscard]] std::expected<std::string, model::RenderError> resolve_asset_path(
    const AssetRoots& roots, std::string_view source);

// `error` with MediaAsset turned into ImageAsset (same path and reason); every
// other error unchanged. The image and Lottie caches report sandbox failures so.
[[nodiscard]] model::RenderError as_image_asset_error(model::RenderError error);

}  // namespace orvane::media
