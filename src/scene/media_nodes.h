// The node cases that draw media: Image, Video, AnimatedGif and Lottie. Each asks the
// renderer's media services for a raster and places it with draw_raster_image.
// A media failure is the frame's failure; an invisible node is still loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "model/scene_node.h"
#include "scene/cairo_range.h"
#include "scene/media_services.h"
#include "scene/draw_node.h"

namespace orvane::scene {

[[nodiscard]] DrawResult draw_image_node(Pixmap& pixmap, const model::Image& node,
                                         const Transform& transform, RenderContext& context,
                                         float opacity);
[[nodiscard]] DrawResult draw_video_node(Pixmap& pixmap, const model::Video& node,
                                         const Transform& transform, RenderContext& context,
                                         float opacity);
[[nodiscard]] DrawResult draw_gif_node(Pixmap& pixmap, const model::AnimatedGif& node,
                                       const Transform& transform, RenderContext& context,
                                       float opacity);
[[nodiscard]] DrawResult draw_lottie_node(Pixmap& pixmap, const model::Lottie& node,
                                          const Transform& transform, RenderContext& context,
                                          float opacity);

// The largest side of an SVG document's full rendering: half of cairo's coordinate
// range.
inline constexpr std::uint64_t kMaxSvgRenderingSide = static_cast<std::uint64_t>(kCairoCoordinateRange) / 2;

// The part of an SVG document's full rendering that `request` needs, for a document of
// `document` pixels. The full rendering is the document's fitted size in the request's
// full box at its full scale (svg_render_size() without its limits), placed in the box
// as drawing places a fitted image; the window is the bounding box of the request's
// visible part in the full rendering's pixel grid, rounded outward, widened by 4 pixels
// (what resampling and drawing reach beyond a pixel) and clamped to the rendering (a
// visible part that misses the rendering gives its 1 x 1 top-left corner). A window of
// more than `max_pixels` pixels is taken of the full rendering reduced instead (its
// `full` then the reduced size): by the largest factor under 1 that leaves at most
// `max_pixels` pixels in the window, rounded outward in the reduced grid and widened by
// the 3 pixels Lanczos3 reaches when drawing enlarges it back. Nothing, meaning the
// document is rendered whole as svg_render_size() says, when the request has no full
// box, the whole box is visible (an image wholly on the pixmap), a side of the full
// rendering exceeds kMaxSvgRenderingSide, or the window is the whole (reduced)
// rendering or no reduction fits it within `max_pixels`.
[[nodiscard]] std::optional<RenderedWindow> svg_window(PixelSize document,
                                                       const ImageRequest& request,
                                                       std::uint64_t max_pixels);

// The GIF frame shown at `time_secs` x `speed` for frames with these delays (each at
// least 1 ms), or nothing (no frames, or Once past the end).
[[nodiscard]] std::optional<std::size_t> gif_frame_index(std::span<const std::uint32_t> delays_ms,
                                                         float speed, double time_secs,
                                                         model::LoopMode loop_mode);

}  // namespace orvane::scene
