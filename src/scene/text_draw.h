// Drawing of Text nodes: one line shaped, rasterised once into an 8-bit coverage
// raster (kept in the FontState's raster cache and recorded in its atlas) and
// blended onto the frame in the node's colour. Text holding emoji is cut into
// grapheme clusters: emoji clusters are drawn by the emoji painter, the rest as
// plain text, side by side along one pen line. The line's plan and its rasterising
// are text_line_plan's; this is painting.
#pragma once

#include "model/color.h"
#include "model/render_error.h"
#include "model/scene_node.h"
#include "scene/emoji_text.h"
#include "scene/font_file.h"
#include "scene/native_renderer.h"
#include "scene/pixmap.h"
#include "scene/text_raster_cache.h"
#include "scene/transform.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::scene {

// The Text case of node drawing. `opacity` is the inherited opacity. A line is
// shaped and rasterised at the size it is shown at: its size, x and y times
// shown_scale(transform), painted under the transform with that scale taken out
// (snap_to_translation), so text in a scaled group looks as text drawn at the
// scaled size does, and an unscaled transform draws exactly as given. A line shown
// larger than kMaxRasterTextSize, or whose raster would not fit (fits_raster: marks
// stacked high, a line longer than 32-bit counts), draws only what falls on the
// pixmap, made from its outlines each time (rasterize_on_frame); nothing when none
// of it does. So no line fails a render by its size.
[[nodiscard]] std::expected<void, model::RenderError> draw_text_node(Pixmap& pixmap, const model::Text& node,
                                                                     const Transform& transform,
                                                                     RenderContext& context, float opacity);

// Blends `raster` in `color` at the inherited `opacity` with the whole line's
// top-left corner at (floor(x), floor(y - baseline)) of the node's coordinates,
// mapped by `transform` (a part lies x0 columns and y0 rows further in).
void paint_text_raster(Pixmap& pixmap, const TextRaster& raster, model::Color color, float opacity, float x, float y,
                       const Transform& transform);

}  // namespace orvane::scene
