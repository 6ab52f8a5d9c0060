// The one text-shaping path: directional runs (bidi_runs.h), font fallback per
// grapheme cluster, OpenType shaping with HarfBuzz, and the glyphs of one line laid
// along a single pen line. Drawing, measurement and text-box layout all call
// shape_text(). Pure functions; fonts are shared read-only.
//
// Units: advances and offsets use the em scale (LoadedFont::em_scale), the same
// scale the glyph outlines and line metrics are drawn at.
#pragma once

#include "model/render_error.h"
#include "scene/bidi_runs.h"
#include "scene/font_file.h"
#include "scene/font_state.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::scene {

// A font index is a position in the font list, or the list's length for the
// embedded font of last resort (fallback_font()).
struct ShapedGlyph {
  std::size_t font_index = 0;
  float x_advance = 0;  // pixels
  float y_advance = 0;
  float x_offset = 0;
  float y_offset = 0;  // y downwards
  std::uint32_t cluster = 0;  // byte offset in the whole text of the glyph's cluster
  std::uint16_t glyph_id = 0;
};

// A maximal stretch of a run that uses one font.
struct ShapedSegment {
  std::vector<ShapedGlyph> glyphs;  // visual order
  std::size_t font_index = 0;
  std::size_t start = 0;  // byte offsets in the whole text
  std::size_t end = 0;
  float advance = 0;
  bool rtl = false;
};

struct PositionedGlyph {
  FontRef font;
  float scale_x = 0;  // both the font size
  float scale_y = 0;
  float x = 0;  // glyph origin relative to the line origin, y downwards
  float y = 0;
  std::uint16_t glyph_id = 0;
};

struct ShapedLine {
  std::vector<PositionedGlyph> glyphs;
  float advance = 0;  // total pen advance, pixels
};

// Whether one grapheme cluster is set in a font that has a glyph for each of its
// characters needing one (all but spaces, controls, joiners and variation
// selectors): the first of `fonts` that has them, else the font of last resort.
// Where none has them, shaping sets the cluster in the first font, and its missing
// glyph (the empty box) shows.
[[nodiscard]] bool has_glyphs_for(std::span<const FontRef> fonts, std::string_view cluster);

// Shapes `text` as given; shape_text bounds its mark runs first. Each grapheme
// cluster is set in the first font of `fonts` that has a glyph for
// every character of it needing one; else in the font of last resort if it has
// them; else in the first font.
// Fails with Scene "no fonts available for shaping" or "font index {} could not be
// loaded into shaping engine".
[[nodiscard]] std::expected<std::vector<ShapedSegment>, model::RenderError> shape_run(
    std::string_view text, std::span<const DirectionalRun> runs, std::span<const FontRef> fonts, float size);

// Shapes one line, its runs of combining marks cut to kMaxMarksInARow
// (without_excess_marks): drawing and measuring show and count the same marks.
// A shaping failure becomes the font error with path
// "<loaded font>" and the render error's message as reason.
[[nodiscard]] std::expected<ShapedLine, FontError> shape_text(std::string_view text, std::span<const FontRef> fonts,
                                                              float size);

// |advance| of shape_text, the width that measurement and layout use.
[[nodiscard]] std::expected<float, FontError> text_width(std::string_view text, std::span<const FontRef> fonts,
                                                         float size);

}  // namespace orvane::scene
