// Offscreen layers: a Layer node draws its children into a private surface of the
// canvas's size, applies its filters, clip and mask, optionally casts a drop shadow,
// and composites the result once with its opacity and blend mode.
//
// Surfaces live for one call; nothing is cached between frames. Outside the fast path
// nothing reaches the canvas until every fallible step has succeeded.
#pragma once

#include <cstdint>
#include <expected>

#include "model/render_error.h"
#include "model/scene_node.h"
#include "scene/draw_node.h"
#include "scene/pixmap.h"

namespace orvane::scene {

// The Layer case of draw_node; `opacity` is the inherited opacity.
[[nodiscard]] DrawResult draw_layer(Pixmap& canvas, const model::Layer& layer,
                                    const Transform& transform, RenderContext& context,
                                    float opacity);

// The coverage of `clip` under `transform` on a width x height surface. An invalid Rect
// hides everything; unreadable path data fails with "invalid SVG clip path: {d}".
[[nodiscard]] std::expected<CoverageMask, model::RenderError> build_clip_mask(
    std::uint32_t width, std::uint32_t height, const model::ClipShape& clip,
    const Transform& transform);

// The mask surface as coverage: its alpha, or its luminance times its alpha.
[[nodiscard]] std::expected<CoverageMask, model::RenderError> mask_coverage(
    const Pixmap& mask, model::MaskMode mode);

// The tinted, blurred silhouette of `layer` (not yet offset).
[[nodiscard]] std::expected<Pixmap, model::RenderError> render_drop_shadow(
    const Pixmap& layer, const model::DropShadow& shadow);

}  // namespace orvane::scene
