#include "scene/shaping_text.h"

#include "font_test_support.h"

#include <gtest/gtest.h>
#include <hb.h>

namespace orvane::scene {
namespace {

using testing::kNotoArabic;
using testing::kNotoHebrew;
using testing::kNotoSans;

std::vector<FontRef> fonts_of(FontState& state, std::vector<std::string> sources) {
  auto fonts = load_font_source(state, sources);
  EXPECT_TRUE(fonts);
  return fonts ? *fonts : std::vector<FontRef>{};
}

struct SegmentShape {
  std::size_t font_index, start, end;
  friend bool operator==(const SegmentShape&, const SegmentShape&) = default;
};

std::vector<SegmentShape> shapes_of(const std::vector<ShapedSegment>& segments) {
  std::vector<SegmentShape> out;
  for (const ShapedSegment& s : segments) out.push_back({s.font_index, s.start, s.end});
  return out;
}

// The fallback font is chosen per grapheme cluster: the first font that has every
// character needing a glyph, then the embedded font of last resort (index: the
// list's length); none covering it means index 0.
TEST(Shaping, FallbackFontPerCluster) {
  FontState state = load_default_fonts();
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    const char* text;
    std::vector<SegmentShape> segments;
  };
  const Case kCases[] = {
      {"neighbours stay with the first font", {kNotoSans, kNotoHebrew}, "ab\u05D0cd", {{0, 0, 2}, {1, 2, 4}, {0, 4, 6}}},
      {"covered by nobody takes index 0", {kNotoArabic, kNotoHebrew}, "\u4E2D", {{0, 0, 3}}},
      {"variation selector needs no glyph", {kNotoArabic, kNotoHebrew}, "\u05D0\uFE0F", {{1, 0, 5}}},
      {"spaces follow any font", {kNotoHebrew, kNotoSans}, "\u05D0 \u05D1", {{0, 0, 5}}},
      {"default font appended last", {kNotoHebrew}, "x", {{1, 0, 1}}},
      {"symbols the list lacks from the last resort", {kNotoHebrew}, "a\u2713\u279C\u258Bb",
       {{1, 0, 1}, {2, 1, 10}, {1, 10, 11}}},
      {"the last resort after every font of the list", {}, "\u2190", {{1, 0, 3}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<FontRef> fonts = fonts_of(state, c.sources);
    const std::string_view text = c.text;
    const DirectionalRun run{0, text.size(), 0, false};
    auto segments = shape_run(text, std::span(&run, 1), fonts, 20);
    ASSERT_TRUE(segments);
    EXPECT_EQ(shapes_of(*segments), c.segments);
  }
}

TEST(Shaping, HebrewComesOutInVisualOrderWithThePenMovingRight) {
  FontState state = load_default_fonts();
  const std::vector<FontRef> fonts = fonts_of(state, {kNotoHebrew});
  const std::string text = "\u05E9\u05DC\u05D5\u05DD";  // four letters, two bytes each
  auto segments = shape_run(text, split_bidi_runs(text), fonts, 32);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_TRUE(segments->front().rtl);
  std::vector<std::uint32_t> clusters;
  for (const ShapedGlyph& g : segments->front().glyphs) clusters.push_back(g.cluster);
  EXPECT_EQ(clusters, (std::vector<std::uint32_t>{6, 4, 2, 0}));

  auto line = shape_text(text, fonts, 32);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->glyphs.size(), 4u);
  for (std::size_t i = 1; i < line->glyphs.size(); ++i) EXPECT_GT(line->glyphs[i].x, line->glyphs[i - 1].x);
  EXPECT_GT(line->advance, 0);
  EXPECT_EQ(line->glyphs[0].scale_x, 32.0f);
}

// A right-to-left run that mixes fonts shows its last segment leftmost.
TEST(Shaping, RightToLeftSegmentsInVisualOrder) {
  FontState state = load_default_fonts();
  const std::vector<FontRef> fonts = fonts_of(state, {kNotoHebrew, kNotoArabic});
  const std::string text = "\u05D0\u05D1\u0627\u0628";  // Hebrew then Arabic letters: one run
  ASSERT_EQ(split_bidi_runs(text).size(), 1u);
  auto line = shape_text(text, fonts, 30);
  ASSERT_TRUE(line);
  ASSERT_FALSE(line->glyphs.empty());
  EXPECT_EQ(line->glyphs.front().font, fonts[1]);  // Arabic leftmost
  EXPECT_EQ(line->glyphs.back().font, fonts[0]);   // Hebrew rightmost
}

// A cluster set in the font of last resort takes its glyph and its advance from
// it, so measuring and drawing agree with shaping.
TEST(Shaping, TheLastResortGivesGlyphAndAdvance) {
  FontState state = load_default_fonts();
  const std::vector<FontRef> fonts = fonts_of(state, {});
  auto line = shape_text("\u2713", fonts, 2048);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->glyphs.size(), 1u);
  const FontRef& last = fallback_font();
  EXPECT_EQ(line->glyphs[0].font, last);
  hb_codepoint_t glyph = 0;
  ASSERT_TRUE(hb_font_get_nominal_glyph(last->shaping_font(), 0x2713, &glyph));
  EXPECT_EQ(line->glyphs[0].glyph_id, glyph);
  EXPECT_FLOAT_EQ(line->advance, static_cast<float>(hb_font_get_glyph_h_advance(last->shaping_font(), glyph)) *
                                     last->em_scale(2048));
  EXPECT_EQ(fonts[0]->glyph_for(0x2713), 0u);  // the default font has none
}

TEST(Shaping, AdvancesUseTheEmScale) {
  FontState state = load_default_fonts();
  const std::vector<FontRef> fonts = fonts_of(state, {});
  // At a size equal to the units per em, advances are the font's own units.
  auto line = shape_text("H", fonts, 1000);
  ASSERT_TRUE(line);
  unsigned hb_advance = 0;
  {
    hb_codepoint_t glyph = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(fonts[0]->shaping_font(), 'H', &glyph));
    hb_advance = static_cast<unsigned>(hb_font_get_glyph_h_advance(fonts[0]->shaping_font(), glyph));
  }
  EXPECT_EQ(line->advance, static_cast<float>(hb_advance));
  auto half = shape_text("H", fonts, 500);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->advance * 2, line->advance);
}

TEST(Shaping, EmptyTextAndEmptyFontList) {
  FontState state = load_default_fonts();
  auto empty = shape_text("", fonts_of(state, {}), 20);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->glyphs.empty());
  EXPECT_EQ(empty->advance, 0);

  auto no_fonts = shape_text("abc", {}, 20);
  ASSERT_FALSE(no_fonts);
  EXPECT_EQ(no_fonts.error(),
            (FontError{"<loaded font>", "Scene compositing error: no fonts available for shaping"}));
}

}  // namespace
}  // namespace orvane::scene
