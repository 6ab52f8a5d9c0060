// Drawing of Text nodes: one line shaped, rasterised once into an 8-bit coverage
// raster (kept in the FontState's raster cache and recorded in its atlas) and
// blended onto the frame in the node's colour. Text holding emoji is cut into
// grapheme clusters: emoji clusters are drawn by the emoji painter, the rest as
// plain text, side by side along one pen line.
#pragma once

#include "model/color.h"
#include "model/render_error.h"
#include "model/scene_node.h"
#include "scene/font_file.h"
#include "scene/native_renderer.h"
#include "scene/pixmap.h"
#include "scene/text_raster_cache.h"
#include "scene/transform.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace orvane::scene {

// The Text case of node drawing. `opacity` is the inherited opacity.
[[nodiscard]] std::expected<void, model::RenderError> draw_text_node(Pixmap& pixmap, const model::Text& node,
                                                                     const Transform& transform,
                                                                     RenderContext& context, float opacity);

// Shapes and rasterises one line with the resolved fonts: glyph outlines at the em
// scale their advances use, the baseline at row `baseline`, thickened right and down
// for weights above 400. Fails with FontAsset for shaping errors, with Scene when the raster's
// pixel count does not fit 32 bits.
[[nodiscard]] std::expected<TextRaster, model::RenderError> build_text_raster(std::string_view text,
                                                                              std::span<const FontRef> fonts,
                                                                              float size, std::uint16_t weight);

// Blends `raster` in `color` at the inherited `opacity` with its top-left corner at
// (floor(x), floor(y - baseline)) of the node's coordinates, mapped by `transform`.
void paint_text_raster(Pixmap& pixmap, const TextRaster& raster, model::Color color, float opacity, float x, float y,
                       const Transform& transform);

// Whether the text holds a code point that text drawing hands to the emoji painter.
[[nodiscard]] bool has_emoji_code_point(std::string_view text);

}  // namespace orvane::scene
