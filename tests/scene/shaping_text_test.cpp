#include "scene/shaping_text.h"

#include "scene/text_layout.h"
#include "scene/text_unicode.h"
#include "font_test_support.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <string>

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

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Of a run of marks and invisible format characters, those after the 30th are left
// out; any other character or an ill-formed byte starts a new run. Text without
// such a run comes back as the very same view.
TEST(Shaping, MarkRunsAreCutAfterThirty) {
  const std::string acute = "\u0301";  // class 230
  const std::string below = "\u0316";  // class 220: classes are counted together
  struct Case {
    const char* name;
    std::string text;
    std::string shaped;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "Hello, world", "Hello, world"},
      {"30 marks", "a" + repeated(acute, 30), "a" + repeated(acute, 30)},
      {"31 marks", "a" + repeated(acute, 31), "a" + repeated(acute, 30)},
      {"100000 marks", "a" + repeated(acute, 100000) + "b", "a" + repeated(acute, 30) + "b"},
      {"mixed classes", "a" + repeated(acute + below, 20), "a" + repeated(acute + below, 15)},
      {"two runs", "a" + repeated(acute, 40) + "b" + repeated(below, 31),
       "a" + repeated(acute, 30) + "b" + repeated(below, 30)},
      {"marks alone", repeated(acute, 31) + "c", repeated(acute, 30) + "c"},
      // The stream-safe joiner, format characters and marks of class 0 count too:
      // the shaper looks past them all.
      {"joiner", "a" + repeated(acute, 30) + "\u034F" + repeated(acute, 30), "a" + repeated(acute, 30)},
      {"non-joiners", "a" + repeated(acute + "\u200C", 20), "a" + repeated(acute + "\u200C", 15)},
      {"soft hyphens", "a" + repeated(acute + "\u00AD", 20), "a" + repeated(acute + "\u00AD", 15)},
      {"enclosing", "a" + repeated("\u20DD", 31), "a" + repeated("\u20DD", 30)},
      {"spacing", "\u0915" + repeated("\u0903", 40), "\u0915" + repeated("\u0903", 30)},
      {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
      {"tag flag", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
      {"ill-formed byte", "a" + repeated(acute, 30) + "\xFF" + repeated(acute, 31),
       "a" + repeated(acute, 30) + "\xFF" + repeated(acute, 30)},
      {"Vietnamese", "Vi\u1EC7t Nam ti\u00EA\u0301ng", "Vi\u1EC7t Nam ti\u00EA\u0301ng"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string storage;
    const std::string_view shaped = without_excess_marks(c.text, storage);
    EXPECT_EQ(shaped.size(), c.shaped.size());  // a short message for long texts
    EXPECT_TRUE(shaped == c.shaped);
    if (c.text == c.shaped) {
      EXPECT_EQ(shaped.data(), c.text.data());
    }
  }
}

// A cluster of more than 30 marks shapes, draws and measures as its first 30: the
// same glyphs at the same places and the same advance, in linear time (100000
// marks shaped whole took about 38 s).
TEST(Shaping, AClusterShowsAtMostThirtyMarks) {
  FontState state = load_default_fonts();
  const std::vector<FontRef> fonts = fonts_of(state, {});
  const std::string acute = "\u0301";
  auto thirty = shape_text("a" + repeated(acute, 30) + "b", fonts, 40);
  auto fewer = shape_text("a" + repeated(acute, 29) + "b", fonts, 40);
  ASSERT_TRUE(thirty && fewer);
  // The first mark composes with the "a" into one glyph; each other is one more.
  ASSERT_EQ(thirty->glyphs.size(), 31u);
  EXPECT_EQ(fewer->glyphs.size(), 30u);
  for (const std::size_t marks : {31, 1000, 100000}) {
    SCOPED_TRACE(marks);
    const std::string text = "a" + repeated(acute, marks) + "b";
    auto line = shape_text(text, fonts, 40);
    ASSERT_TRUE(line);
    ASSERT_EQ(line->glyphs.size(), thirty->glyphs.size());
    for (std::size_t i = 0; i < line->glyphs.size(); ++i) {
      EXPECT_EQ(line->glyphs[i].glyph_id, thirty->glyphs[i].glyph_id);
      EXPECT_EQ(line->glyphs[i].x, thirty->glyphs[i].x);
      EXPECT_EQ(line->glyphs[i].y, thirty->glyphs[i].y);
    }
    EXPECT_EQ(line->advance, thirty->advance);
    auto measured = measure_text(text, {}, 40);
    ASSERT_TRUE(measured);
    EXPECT_EQ(*measured, thirty->advance);
  }
  // The marks stack: the 30th sits above the 29th.
  EXPECT_LT(thirty->glyphs[29].y, thirty->glyphs[28].y);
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
