// The scene rasterizer's entry points: rasterize_scene draws one frame's node list into
// a new premultiplied RGBA frame, and draw_node draws one node (and its subtree) onto a
// pixmap under a transform and an inherited opacity.
//
// The native frame jobs and the still writer call rasterize_scene concurrently with one
// shared renderer; each call owns its pixmap. draw_node is re-entered for the children
// of groups and layers and for the emoji pieces of text.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>

#include "model/render_error.h"
#include "model/rgba_image.h"
#include "model/scene_node.h"
#include "model/video_config.h"
#include "scene/native_renderer.h"
#include "scene/pixmap.h"
#include "scene/transform.h"

namespace orvane::scene {

using DrawResult = std::expected<void, model::RenderError>;

// The frame of config.width x config.height (only those and config.fps are read).
// Fails with Init "Failed to create Pixmap — invalid dimensions" for a zero side, a
// width above 536870911 or a frame whose memory cannot be had; otherwise with the first
// node's error, after which no later node is drawn. Once `cancel` (may be null) is
// set, drawing stops before the next node, and within work that can run long, with
// Cancelled.
[[nodiscard]] std::expected<model::RgbaImage, model::RenderError> rasterize_scene(
    NativeRenderer& renderer, std::span<const model::SceneNode> nodes,
    const model::VideoConfig& config, const std::atomic<bool>* cancel = nullptr);

// Draws `node` onto `pixmap` under `transform` at the inherited `opacity`. Bad geometry
// draws nothing; errors come from media, text, layers and a nesting deeper than
// kMaxNestingDepth.
[[nodiscard]] DrawResult draw_node(Pixmap& pixmap, const model::SceneNode& node,
                                   const Transform& transform, RenderContext& context,
                                   float opacity);

// draw_node for each node in order; the first error is returned at once, and
// Cancelled before any node once the context's cancel flag is set.
[[nodiscard]] DrawResult draw_nodes(Pixmap& pixmap, std::span<const model::SceneNode> nodes,
                                    const Transform& transform, RenderContext& context,
                                    float opacity);

// One side of a Shader node's pattern: the node's side truncated to an unsigned 32-bit
// integer (saturating, negative and NaN giving 0), then kept within 16..256.
[[nodiscard]] std::uint32_t shader_pattern_side(float value);

// Groups and layers nest at most this deep; deeper scenes fail with a Scene error
// instead of exhausting the drawing thread's stack.
inline constexpr int kMaxNestingDepth = 512;

}  // namespace orvane::scene
