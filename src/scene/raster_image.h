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
#include <optional>
#include <string_view>
#include <utility>

#include "base/resample.h"
#include "model/render_error.h"
#include "model/rgba_image.h"
#include "model/scene_node.h"
#include "scene/media_services.h"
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

// draw_raster_image for a raster that stands for an image of `natural` pixels (an SVG
// rendering made for this box), drawn at the shown scale `scale` (shown_scale() of the
// transform, 1 for none): the box and its position are taken in coordinates scaled by
// `scale` (the box's sides from width x scale and height x scale, reduced as
// prepared_box() says), the image is fitted there as if it had the natural size, and the
// buffer is painted through unscaled(transform, scale). With a scale of 1 and a natural
// size equal to the raster's this is draw_raster_image. The safety limit applies to the
// node's box as there.
[[nodiscard]] std::expected<void, model::RenderError> draw_shown_raster(
    Pixmap& canvas, const model::RgbaImage& raster, PixelSize natural, std::string_view source,
    model::ImageFit fit, float x, float y, float width, float height, float opacity,
    const Transform& transform, float scale, base::ResampleFilter filter);

// The scale a box of width x height is prepared at under the shown scale `scale`, and the
// box's sides there: `scale` itself when the sides (destination_side(width x scale), ...)
// stay within kMaxRasterPixels, else the largest scale down to 1 whose box does (the
// buffer is then enlarged by the transform, as an unscaled one is). A box with a zero
// side keeps `scale` and gives a zero box.
struct PreparedBox {
  float scale = 1.0f;
  PixelSize box;
};
[[nodiscard]] PreparedBox prepared_box(float width, float height, float scale);

// The size an image of `natural` pixels takes in a dw x dh box by `fit` (ScaleDown
// already resolved to None or Contain): Fill the box, Contain the largest size of the
// image's aspect inside it (each side rounded half away from zero, 1..the box side), Cover
// the smallest covering size (each side rounded up, at least the box side), None the
// natural size.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> fitted_size(PixelSize natural,
                                                                 model::ImageFit fit,
                                                                 std::uint32_t dw,
                                                                 std::uint32_t dh);

// `ScaleDown` as the fit it acts as for an image of `natural` pixels in a dw x dh box:
// None when the image fits, else Contain; any other fit unchanged.
[[nodiscard]] model::ImageFit resolved_fit(model::ImageFit fit, PixelSize natural,
                                           std::uint32_t dw, std::uint32_t dh);

// The size an SVG document of `document` pixels is rendered at for `request`: its fitted
// size in the request's box (the natural size being the document's times the request's
// scale, each side rounded half away from zero, at least 1), or the document's own size
// for a box with a zero side; then, when that holds more than `max_pixels` pixels or a
// side above 32767 (the rasterizer's limit), the largest size within both with the same
// aspect (each side at least 1), which drawing enlarges.
[[nodiscard]] PixelSize svg_render_size(PixelSize document, const ImageRequest& request,
                                        std::uint64_t max_pixels);
// The natural size of a document at `scale`: each side rounded half away from zero, at
// least 1, at most 4294967295.
[[nodiscard]] PixelSize natural_size(PixelSize document, double scale);

// The fitted, premultiplied dw x dh buffer that draw_raster_image draws (dw, dh >= 1,
// dw x dh within kMaxRasterPixels); nothing when its memory cannot be had. The raster is
// placed as an image of `natural` pixels (the first form: its own size), resampled to
// whatever size that placement gives.
[[nodiscard]] std::optional<Pixmap> prepare_raster(const model::RgbaImage& raster,
                                                   model::ImageFit fit, std::uint32_t dw,
                                                   std::uint32_t dh, base::ResampleFilter filter);
[[nodiscard]] std::optional<Pixmap> prepare_raster(const model::RgbaImage& raster,
                                                   PixelSize natural, model::ImageFit fit,
                                                   std::uint32_t dw, std::uint32_t dh,
                                                   base::ResampleFilter filter);

// The premultiplied window.width x window.height buffer of `raster` resampled as
// resample_rgba() resamples it (the window within the scaled size, both sides at least
// 1); nothing when its memory cannot be had.
[[nodiscard]] std::optional<Pixmap> prepare_raster_window(const model::RgbaImage& raster,
                                                          const base::ResampleWindow& window,
                                                          base::ResampleFilter filter);

// MediaAsset naming `source`: "destination {dw}x{dh} exceeds the 16777216 pixel safety
// limit".
[[nodiscard]] model::RenderError pixel_limit_error(std::string_view source, std::uint32_t dw,
                                                   std::uint32_t dh);
// MediaAsset naming `source`, for a prepared buffer whose memory could not be had:
// "media dimensions are too large for the rasterizer".
[[nodiscard]] model::RenderError rasterizer_memory_error(std::string_view source);

// The node's box of width x height in pixels (destination_side() of each), checked as
// every raster drawing checks it: nothing for a box with a zero side (which draws
// nothing), pixel_limit_error() naming `source` for one above kMaxRasterPixels.
[[nodiscard]] std::expected<std::optional<PixelSize>, model::RenderError> checked_box(
    std::string_view source, float width, float height);

// A side of the box's corner at the shown scale `scale`: value x scale rounded half away
// from zero, as the buffer drawn for the box is placed.
[[nodiscard]] float box_corner(float value, float scale);

// Draws `buffer`, prepared at the shown scale `scale` for the node's box whose corner is
// (x, y), with its top-left pixel at (left, top) of the box's pixel grid at that scale,
// painted through unscaled(transform, scale) with `opacity`. A buffer that could not be
// had (nullopt) fails with rasterizer_memory_error() naming `source`.
[[nodiscard]] std::expected<void, model::RenderError> draw_prepared(
    Pixmap& canvas, const std::optional<Pixmap>& buffer, std::string_view source, float x, float y,
    std::int64_t left, std::int64_t top, float scale, const Transform& transform, float opacity);

// Rounds half away from zero to a 32-bit integer, saturating; NaN gives 0.
[[nodiscard]] std::int32_t round_to_i32(float value);

}  // namespace orvane::scene
