// Placement of media rasters (still images, SVG renderings, video, GIF and Lottie
// frames, emoji) into a node's box: fit, resampling, premultiplication, and drawing
// under the node's transform and opacity.
//
// Rasters arrive with straight alpha and are premultiplied exactly once here. Every
// call prepares its own buffer, bounded by the pixel safety limit before anything is
// allocated, and keeps nothing between frames.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/resample.h"
#include "model/render_error.h"
#include "model/rgba_image.h"
#include "model/scene_node.h"
#include "scene/pixmap.h"
#include "scene/transform.h"

namespace orvane::scene {

// Largest prepared raster: 4096 x 4096 destination pixels.
inline constexpr std::uint64_t kMaxRasterPixels = 16777216;

// One side of a node's box in pixels: 0 for a value that is not a finite number above
// 0, else the value rounded half away from zero, at least 1, at most 4294967295.
[[nodiscard]] std::uint32_t destination_side(float value);

// Fits `raster` (straight alpha) into the box (x, y, width, height) of the node's
// coordinates by `fit`, resampled with `filter`, premultiplies it and draws it at
// (round(x), round(y)) under `transform` with `opacity` clamped to 0..1, sampling the
// prepared buffer by nearest neighbour. An empty box draws nothing. A box above
// kMaxRasterPixels fails with MediaAsset ("destination {w}x{h} exceeds the 16777216
// pixel safety limit") naming `source`.
[[nodiscard]] std::expected<void, model::RenderError> draw_raster_image(
    Pixmap& canvas, const model::RgbaImage& raster, std::string_view source, model::ImageFit fit,
    float x, float y, float width, float height, float opacity, const Transform& transform,
    base::ResampleFilter filter);

// The fitted, premultiplied dw x dh buffer that draw_raster_image draws (dw, dh >= 1,
// dw x dh within kMaxRasterPixels); nothing when its memory cannot be had.
[[nodiscard]] std::optional<Pixmap> prepare_raster(const model::RgbaImage& raster,
                                                   model::ImageFit fit, std::uint32_t dw,
                                                   std::uint32_t dh, base::ResampleFilter filter);

// MediaAsset naming `source`: "destination {dw}x{dh} exceeds the 16777216 pixel safety
// limit".
[[nodiscard]] model::RenderError pixel_limit_error(std::string_view source, std::uint32_t dw,
                                                   std::uint32_t dh);

// Rounds half away from zero to a 32-bit integer, saturating; NaN gives 0.
[[nodiscard]] std::int32_t round_to_i32(float value);

}  // namespace orvane::scene
