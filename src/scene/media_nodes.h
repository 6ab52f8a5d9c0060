// The node cases that draw media: Image, Video, AnimatedGif and Lottie. Each asks the
// renderer's media services for a raster and places it with draw_raster_image.
// A media failure is the frame's failure; an invisible node is still loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "model/scene_node.h"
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

// The GIF frame shown at `time_secs` x `speed` for frames with these delays (each at
// least 1 ms), or nothing (no frames, or Once past the end).
[[nodiscard]] std::optional<std::size_t> gif_frame_index(std::span<const std::uint32_t> delays_ms,
                                                         float speed, double time_secs,
                                                         model::LoopMode loop_mode);

}  // namespace orvane::scene
