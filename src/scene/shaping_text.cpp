#include "scene/shaping_text.h"

#include "scene/text_unicode.h"

#include <hb.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace orvane::scene {
namespace {

struct BufferDestroy {
  void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};
using BufferPtr = std::unique_ptr<hb_buffer_t, BufferDestroy>;

// Characters that are drawn without a glyph of their own, so they never decide the
// font of a cluster.
bool needs_no_glyph(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || is_white_space(c);
}

bool covers(const LoadedFont& font, std::string_view cluster) {
  for (std::size_t i = 0; i < cluster.size();) {
    const char32_t c = next_code_point(cluster, i);
    if (!needs_no_glyph(c) && font.glyph_for(c) == 0) return false;
  }
  return true;
}

// The first font of the list that covers the cluster, else the font of last resort
// (index fonts.size()) when it does, else nothing.
std::optional<std::size_t> covering_font(std::span<const FontRef> fonts, std::string_view cluster) {
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (covers(*fonts[i], cluster)) return i;
  }
  if (covers(*fallback_font(), cluster)) return fonts.size();
  return std::nullopt;
}

// The font a cluster is set in: the covering font, else the first font, whose
// missing glyph shows.
std::size_t font_for_cluster(std::span<const FontRef> fonts, std::string_view cluster) {
  return covering_font(fonts, cluster).value_or(0);
}

const FontRef& font_at(std::span<const FontRef> fonts, std::size_t index) {
  assert(index <= fonts.size() && "font index outside the list");
  return index == fonts.size() ? fallback_font() : fonts[index];
}

// The script of the first character that has a real one, as HarfBuzz's own guess
// does. The language is left unset on purpose: HarfBuzz would otherwise take the
// process locale's, and shaping must not depend on the caller's locale.
hb_script_t guess_script(hb_buffer_t* buffer) {
  hb_unicode_funcs_t* unicode = hb_buffer_get_unicode_funcs(buffer);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  for (unsigned i = 0; i < count; ++i) {
    const hb_script_t script = hb_unicode_script(unicode, info[i].codepoint);
    if (script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN) return script;
  }
  return HB_SCRIPT_INVALID;
}

}  // namespace

bool has_glyphs_for(std::span<const FontRef> fonts, std::string_view cluster) {
  return covering_font(fonts, cluster).has_value();
}

std::expected<std::vector<ShapedSegment>, model::RenderError> shape_run(std::string_view text,
                                                                         std::span<const DirectionalRun> runs,
                                                                         std::span<const FontRef> fonts, float size) {
  if (fonts.empty()) return std::unexpected(model::RenderError::scene("no fonts available for shaping"));
  std::vector<ShapedSegment> segments;
  BufferPtr buffer(hb_buffer_create());
  for (const DirectionalRun& run : runs) {
    assert(run.start <= run.end && run.end <= text.size() && "run outside the text");
    if (run.start == run.end) continue;
    const std::string_view run_text = text.substr(run.start, run.end - run.start);

    const std::size_t first_segment = segments.size();
    const std::vector<std::size_t> bounds = grapheme_boundaries(run_text);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      const std::size_t index = font_for_cluster(fonts, run_text.substr(bounds[k], bounds[k + 1] - bounds[k]));
      const std::size_t start = run.start + bounds[k];
      const std::size_t end = run.start + bounds[k + 1];
      if (segments.size() > first_segment && segments.back().font_index == index && segments.back().end == start) {
        segments.back().end = end;
      } else {
        ShapedSegment segment;
        segment.font_index = index;
        segment.start = start;
        segment.end = end;
        segment.rtl = run.rtl;
        segments.push_back(std::move(segment));
      }
    }

    for (std::size_t s = first_segment; s < segments.size(); ++s) {
      ShapedSegment& segment = segments[s];
      const LoadedFont& font = *font_at(fonts, segment.font_index);
      hb_font_t* hb_font = font.shaping_font();
      if (hb_font == nullptr) {
        return std::unexpected(model::RenderError::scene(
            "font index " + std::to_string(segment.font_index) + " could not be loaded into shaping engine"));
      }
      hb_buffer_clear_contents(buffer.get());
      const std::string_view piece = text.substr(segment.start, segment.end - segment.start);
      hb_buffer_add_utf8(buffer.get(), piece.data(), static_cast<int>(piece.size()), 0,
                         static_cast<int>(piece.size()));
      hb_buffer_set_direction(buffer.get(), segment.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_set_script(buffer.get(), guess_script(buffer.get()));
      hb_shape(hb_font, buffer.get(), nullptr, 0);

      const float scale = font.em_scale(size);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
      segment.glyphs.reserve(count);
      for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph glyph;
        glyph.font_index = segment.font_index;
        glyph.x_advance = static_cast<float>(pos[i].x_advance) * scale;
        glyph.y_advance = static_cast<float>(pos[i].y_advance) * scale;
        glyph.x_offset = static_cast<float>(pos[i].x_offset) * scale;
        glyph.y_offset = -(static_cast<float>(pos[i].y_offset) * scale);
        glyph.cluster = info[i].cluster + static_cast<std::uint32_t>(segment.start);
        glyph.glyph_id = static_cast<std::uint16_t>(info[i].codepoint);
        segment.advance += glyph.x_advance;
        segment.glyphs.push_back(glyph);
      }
    }
  }
  return segments;
}

std::expected<ShapedLine, FontError> shape_text(std::string_view given, std::span<const FontRef> fonts, float size) {
  std::string bounded;
  const std::string_view text = without_excess_marks(given, bounded);
  const std::vector<DirectionalRun> runs = split_bidi_runs(text);
  auto shaping_error = [](const model::RenderError& error) {
    return std::unexpected(FontError{"<loaded font>", model::message(error)});
  };
  if (fonts.empty()) {
    auto failed = shape_run(text, runs, fonts, size);  // fails: no fonts
    return shaping_error(failed.error());
  }

  ShapedLine line;
  float pen = 0;
  for (const DirectionalRun& run : runs) {
    auto segments = shape_run(text, std::span(&run, 1), fonts, size);
    if (!segments) return shaping_error(segments.error());
    // The segments of a run come in text order; a right-to-left run shows its last
    // segment leftmost, or a run mixing fonts would read in the wrong order.
    if (run.rtl) std::reverse(segments->begin(), segments->end());
    // A long line holds millions of glyphs: a one-run line's list is allocated once
    // at its exact size (more runs grow it geometrically), and each segment's own
    // glyphs are let go as soon as they are copied.
    std::size_t count = line.glyphs.size();
    for (const ShapedSegment& segment : *segments) count += segment.glyphs.size();
    if (count > line.glyphs.capacity()) line.glyphs.reserve(std::max(count, 2 * line.glyphs.capacity()));
    for (ShapedSegment& segment : *segments) {
      const FontRef& font = font_at(fonts, segment.font_index);
      for (const ShapedGlyph& g : segment.glyphs) {
        line.glyphs.push_back({font, size, size, pen + g.x_offset, g.y_offset, g.glyph_id});
        pen += g.x_advance;
      }
      std::vector<ShapedGlyph>().swap(segment.glyphs);
    }
  }
  line.advance = pen;
  return line;
}

std::expected<float, FontError> text_width(std::string_view text, std::span<const FontRef> fonts, float size) {
  auto line = shape_text(text, fonts, size);
  if (!line) return std::unexpected(std::move(line.error()));
  return std::fabs(line->advance);
}

}  // namespace orvane::scene
