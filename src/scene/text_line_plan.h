// The plan of one text line's raster, and its rasterising. Planning shapes the
// line with its resolved fonts, makes one glyph shape per distinct glyph and bounds
// the whole raster by the outlines drawn; any part of that raster is then made
// from the plan alone into 8-bit coverage, so a line too large to keep whole is
// kept as its plan and only the part that can show is made each time it is drawn.
// A line shown larger than kMaxRasterTextSize gets no plan at that size, and a plan
// that does not fit_raster is not rasterised: the line's coverage on the frame is
// made from its outlines mapped there (rasterize_on_frame).
// Painting a raster onto a frame is text_draw's.
#pragma once

#include "model/render_error.h"
#include "model/scene_node.h"
#include "scene/font_file.h"
#include "scene/font_state.h"
#include "scene/path.h"
#include "scene/pixmap.h"
#include "scene/shaping_text.h"
#include "scene/text_raster_cache.h"
#include "scene/transform.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::scene {

// Columns [x0, x1) and rows [y0, y1) of a line's whole raster.
struct RasterPart {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const RasterPart&, const RasterPart&) = default;
};

// Glyph shapes of a line are made once per distinct glyph: a long line repeats few.
struct GlyphShape {
  Path path;
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // outline box, font units
};

// A text line's raster before rasterisation: the whole raster's size and baseline and
// the glyphs to fill it with (a shaped glyph and a shape index each; shapes are
// shared by repeated glyphs).
struct TextLinePlan {
  static constexpr std::uint32_t kNoShape = std::numeric_limits<std::uint32_t>::max();
  std::vector<PositionedGlyph> glyphs;
  std::vector<std::uint32_t> shape_of;  // per glyph: index into shapes, or kNoShape
  std::vector<GlyphShape> shapes;
  float size = 0;
  float shift_x = 0;  // line x to raster column
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;
};

// A font fault as the FontAsset error a render reports.
[[nodiscard]] model::RenderError font_asset(FontError error);

// A float to a 32-bit integer with saturation; NaN gives 0. Painting places a
// raster's corner with it as visible_part does, so the part made is the part shown.
[[nodiscard]] std::int32_t to_i32(float v);

// Shapes one line with the resolved fonts and plans its raster: glyph shapes at the
// em scale their advances use, emboldened for weights above 400
// (LoadedFont::outline), the whole raster bounded by the outlines drawn and by the
// fonts' ascent and descent, the baseline at row `baseline`. Nothing is rasterised.
// A width, height or baseline past 32 bits is held as the largest 32-bit count.
// Fails with FontAsset for shaping errors.
[[nodiscard]] std::expected<TextLinePlan, model::RenderError> plan_text_line(std::string_view text,
                                                                             std::span<const FontRef> fonts,
                                                                             float size, std::uint16_t weight);

// Lines whose raster is taller than this many pixels are drawn by
// rasterize_on_frame, as lines shown past kMaxRasterTextSize are: that size limit
// keeps glyphs reaching up to 8 em within the rasterizer's fixed-point range (2^23
// pixels), and marks stacked on one another reach further.
inline constexpr double kMaxRasterTextHeight = 1 << 23;

// Whether the plan's raster can be made: its width fits 32 bits and its height is
// at most kMaxRasterTextHeight. A line whose plan does not is drawn
// by rasterize_on_frame.
[[nodiscard]] bool fits_raster(const TextLinePlan& plan);

// The whole of the plan's raster as a part.
[[nodiscard]] RasterPart whole_part(const TextLinePlan& plan);

// An empty raster placed at `part` of the plan's whole raster.
[[nodiscard]] TextRaster raster_at(const TextLinePlan& plan, RasterPart part);

// The pixels `part` of the plan's whole raster (`part` within it). Fails with Scene
// when the plan does not fit_raster or the part's memory cannot be had, with
// Cancelled once `cancel` is set.
[[nodiscard]] std::expected<TextRaster, model::RenderError> rasterize_line(
    const TextLinePlan& plan, RasterPart part, const std::atomic<bool>* cancel = nullptr);

// The part of a line's whole raster that can show in `pixmap` when painted for
// `node` under `transform`: the pixmap grown by two pixels on every side, mapped
// back into the raster, plus a pixel for sampling. Empty when nothing can show.
[[nodiscard]] RasterPart visible_part(const Pixmap& pixmap, const TextLinePlan& plan, const model::Text& node,
                                      const Transform& transform);

// Lines shown larger than this many pixels per em are drawn by rasterize_on_frame:
// their glyphs would reach past what the raster's 32-bit float positions place to
// an eighth of a pixel and past the rasterizer's range (kCairoCoordinateRange)
// for glyphs up to 8 em, and past 32-bit pixel counts further on.
inline constexpr double kMaxRasterTextSize = 1 << 20;

// The coverage that one line of text at `size`, its pen starting at (x, y) in
// coordinates that `transform` maps onto a frame of frame_width x frame_height
// pixels, has on that frame: the glyph outlines of the line shaped at size 1 are
// mapped in double precision, flattened near the frame and cut to it, so a line of
// any size costs the pixels of the frame its glyphs reach, and nothing for glyphs
// off the frame. The raster is in frame pixels: its first column and row are x0
// and y0 of the frame, its baseline 0. Empty when no glyph reaches the frame.
// Fails with FontAsset for shaping errors, with Scene when the memory cannot be
// had, with Cancelled once `cancel` is set.
[[nodiscard]] std::expected<TextRaster, model::RenderError> rasterize_on_frame(
    std::string_view text, std::span<const FontRef> fonts, float size, std::uint16_t weight, double x, double y,
    const TransformD& transform, std::uint32_t frame_width, std::uint32_t frame_height,
    const std::atomic<bool>* cancel = nullptr);

// Shapes and rasterises one line with the resolved fonts: glyph outlines at the em
// scale their advances use, the baseline at row `baseline`, emboldened for weights
// above 400 (LoadedFont::outline), the raster bounded by the outlines drawn. With
// `part`, only those pixels of the whole raster are made (the same bytes the whole
// raster has there; `part` is cut to the whole raster), so the memory is the
// part's, whatever the line's length or size. Fails with FontAsset for shaping
// errors, with Scene when the plan does not fit_raster or the part's memory cannot
// be had.
[[nodiscard]] std::expected<TextRaster, model::RenderError> build_text_raster(
    std::string_view text, std::span<const FontRef> fonts, float size, std::uint16_t weight,
    std::optional<RasterPart> part = std::nullopt);

}  // namespace orvane::scene
