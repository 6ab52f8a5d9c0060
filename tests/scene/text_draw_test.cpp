#include "scene/text_draw.h"

#include "scene/emoji_draw.h"
#include "scene/emoji_paint.h"
#include "scene/font_state.h"
#include "scene/shaping_text.h"
#include "scene/text_layout.h"
#include "scene/text_line_plan.h"
#include "font_test_support.h"
#include "scene_test_support.h"
#include "../child_peak_memory.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace orvane::scene {
namespace {

// A renderer of its own (fonts and caches) and a transparent 400 x 300 pixmap.
struct Canvas {
  testing::TestRenderer test = testing::make_test_renderer();
  FontState& fonts = test.renderer.font_state;
  RenderContext context = make_render_context(test.renderer, 30.0);
  Pixmap pixmap = testing::blank(400, 300);

  std::expected<void, model::RenderError> draw(const model::Text& node, Transform t = {}, float opacity = 1.0f) {
    return draw_text_node(pixmap, node, t, context, opacity);
  }
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return pixmap.row(y)[x * 4 + 3]; }
};

model::Text text_node(std::string text, float x, float y, float size, std::uint16_t weight = 400) {
  return model::Text{std::move(text), {}, x, y, size, model::Color{0, 0, 0, 255}, weight};
}

struct InkBox {
  std::int64_t left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 = no ink
  friend bool operator==(const InkBox&, const InkBox&) = default;
};

InkBox ink_of(const Pixmap& p, std::uint32_t x0 = 0, std::uint32_t x1 = UINT32_MAX) {
  InkBox box;
  for (std::uint32_t y = 0; y < p.height(); ++y) {
    for (std::uint32_t x = x0; x < std::min(x1, p.width()); ++x) {
      if (p.row(y)[x * 4 + 3] == 0) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.right < 0 || x > box.right) box.right = x;
      if (box.top < 0) box.top = y;
      box.bottom = y;
    }
  }
  return box;
}

std::vector<FontRef> default_fonts() { return {embedded_font()}; }

TEST(TextDraw, BaselineRow) {
  auto raster = build_text_raster("Hello", default_fonts(), 48, 400);
  ASSERT_TRUE(raster);
  EXPECT_GE(raster->baseline, 52u);  // ceil(1069 x 48 / 1000)

  // Flat-bottomed capitals drawn at y = 100 sit on row 100: their ink ends on row 99.
  Canvas canvas;
  ASSERT_TRUE(canvas.draw(text_node("HE", 20, 100, 48)));
  const InkBox ink = ink_of(canvas.pixmap);
  EXPECT_EQ(ink.bottom, 99);
  EXPECT_NEAR(static_cast<double>(ink.top), 100 - 714 * 48.0 / 1000, 1.0);  // cap height 714 units
  EXPECT_NEAR(static_cast<double>(ink.left), 20, 4);
}

// A glyph is drawn at the scale its advance was shaped at (size / units per em), so
// the blank between two glyphs is exactly the font's own side bearings. The metrics
// come from the font through HarfBuzz; the ink from the drawn pixels.
TEST(TextDraw, GlyphsAreDrawnAtTheScaleTheyAreSpacedAt) {
  const FontRef font = embedded_font();
  hb_font_t* hb = font->shaping_font();
  ASSERT_NE(hb, nullptr);
  const float size = 100;
  const double scale = size / static_cast<double>(hb_face_get_upem(hb_font_get_face(hb)));
  auto extents_of = [&](char32_t c) {
    hb_codepoint_t glyph = 0;
    hb_glyph_extents_t extents{};
    EXPECT_TRUE(hb_font_get_nominal_glyph(hb, c, &glyph));
    EXPECT_TRUE(hb_font_get_glyph_extents(hb, glyph, &extents));
    return std::pair{glyph, extents};
  };

  // "mm": the right bearing of the first m and the left bearing of the second, with
  // no kerning between them (the shaper steps the pen by the plain advance).
  const auto [m, m_box] = extents_of('m');
  const double advance = hb_font_get_glyph_h_advance(hb, m);
  auto shaped = shape_text("mm", default_fonts(), size);
  ASSERT_TRUE(shaped);
  ASSERT_EQ(shaped->glyphs.size(), 2u);
  ASSERT_NEAR(shaped->glyphs[1].x - shaped->glyphs[0].x, advance * scale, 1e-3);
  const double right_bearing = advance - (m_box.x_bearing + m_box.width);
  const double expected_gap = (right_bearing + m_box.x_bearing) * scale;

  Canvas canvas;
  const float x = 50, baseline = 200;
  ASSERT_TRUE(canvas.draw(text_node("mm", x, baseline, size)));
  // Across the middle of the x-height the outer stems of m are vertical: walk out
  // from the second glyph's origin to the fully covered columns of the two stems
  // that face each other and add up the uncovered part of every column between.
  const auto row = static_cast<std::uint32_t>(baseline - 25);
  auto origin = static_cast<std::uint32_t>(x + advance * scale);
  std::uint32_t left = origin, right = origin;
  while (left > 0 && canvas.alpha(left, row) != 255) --left;
  while (right + 1 < canvas.pixmap.width() && canvas.alpha(right, row) != 255) ++right;
  ASSERT_LT(left, origin);
  ASSERT_GT(right, origin);
  double gap = 0;
  for (std::uint32_t c = left + 1; c < right; ++c) gap += 1.0 - canvas.alpha(c, row) / 255.0;
  EXPECT_NEAR(gap, expected_gap, 1.0);

  // Capitals stand the cap height at the em scale: 714 units of Noto Sans make about
  // 71 px at size 100, from the top ink row down to the baseline.
  const auto [h, h_box] = extents_of('H');
  (void)h;
  Canvas capitals;
  ASSERT_TRUE(capitals.draw(text_node("HE", 20, baseline, size)));
  const InkBox ink = ink_of(capitals.pixmap);
  const double cap_height = static_cast<double>(ink.bottom - ink.top + 1);
  EXPECT_EQ(ink.bottom, baseline - 1);
  EXPECT_NEAR(cap_height, h_box.y_bearing * scale, 1.0);
  EXPECT_NEAR(cap_height, 71.4, 1.0);
}

// The ink across one row of a raster: the stem width (the sum of coverage, in
// pixels, which antialiasing leaves exact to a fraction of a pixel) and the stem's
// centre.
struct RowInk {
  double width = 0, centre = 0;
};

RowInk row_ink(const TextRaster& r, std::uint32_t row) {
  double sum = 0, moment = 0;
  for (std::uint32_t x = 0; x < r.width; ++x) {
    const double c = r.coverage[std::size_t{row} * r.width + x] / 255.0;
    sum += c;
    moment += c * (x + 0.5);
  }
  return {sum, sum > 0 ? moment / sum : 0};
}

// The last raster row holding ink.
std::int64_t last_ink_row(const TextRaster& r) {
  for (std::int64_t y = std::int64_t{r.height} - 1; y >= 0; --y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      if (r.coverage[static_cast<std::size_t>(y) * r.width + x] != 0) return y;
    }
  }
  return -1;
}

// Bold thickens the outline by a share of the size, so weight 700 reads bold at
// every size: the stem of "l" halfway up the x-height is 1.3 to 2 times its regular
// width from 12 to 200 px. The stem grows on both sides (its centre stays, within
// the pixel grid's rounding) and stands on the same baseline row.
TEST(TextDraw, BoldStemsKeepTheirProportionAtEverySize) {
  const float kSizes[] = {12, 16, 48, 144, 200};
  for (float size : kSizes) {
    SCOPED_TRACE(size);
    auto regular = build_text_raster("l", default_fonts(), size, 400);
    auto bold = build_text_raster("l", default_fonts(), size, 700);
    ASSERT_TRUE(regular && bold);
    const auto half_x_height = static_cast<std::uint32_t>(std::lround(0.27 * size));
    const RowInk thin = row_ink(*regular, regular->baseline - half_x_height);
    const RowInk thick = row_ink(*bold, bold->baseline - half_x_height);
    const double ratio = thick.width / thin.width;
    EXPECT_GE(ratio, 1.3);
    EXPECT_LE(ratio, 2.0);
    // "l" stands clear of its pen start even when bold, so both rasters' column 0
    // is the line's x 0.
    EXPECT_NEAR(thick.centre, thin.centre, 0.1);
    EXPECT_EQ(last_ink_row(*bold) - bold->baseline, last_ink_row(*regular) - regular->baseline);
  }
}

// Weights of 400 and below draw the font's own outline; above, strokes thicken with
// the weight up to 900, and heavier weights draw as 900.
TEST(TextDraw, BoldGrowsWithTheWeightUpTo900) {
  auto stem = [](std::uint16_t weight) {
    auto raster = build_text_raster("Hl", default_fonts(), 48, weight);
    EXPECT_TRUE(raster);
    return raster ? std::optional<TextRaster>(std::move(*raster)) : std::nullopt;
  };
  const std::optional<TextRaster> regular = stem(400);
  ASSERT_TRUE(regular);
  for (std::uint16_t weight : {0, 100, 399}) {
    SCOPED_TRACE(weight);
    const std::optional<TextRaster> light = stem(weight);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->coverage, regular->coverage);
  }
  double previous = row_ink(*regular, regular->baseline - 13).width;
  for (std::uint16_t weight : {401, 500, 600, 700, 800, 900}) {
    SCOPED_TRACE(weight);
    const std::optional<TextRaster> bold = stem(weight);
    ASSERT_TRUE(bold);
    const double width = row_ink(*bold, bold->baseline - 13).width;
    EXPECT_GT(width, previous);
    previous = width;
  }
  const std::optional<TextRaster> heaviest = stem(900);
  const std::optional<TextRaster> beyond = stem(1000);
  ASSERT_TRUE(heaviest && beyond);
  EXPECT_EQ(beyond->coverage, heaviest->coverage);
}

// A part of a line's raster holds exactly the whole raster's bytes there, bold
// included.
TEST(TextDraw, RasterPartsMatchTheWholeRaster) {
  struct Case {
    const char* text;
    float size;
    std::uint16_t weight;
    RasterPart part;
  };
  const Case cases[] = {
      {"Hello WAVE", 48, 400, {0, 0, 5, 5}},       {"Hello WAVE", 48, 400, {37, 10, 120, 40}},
      {"Hello WAVE", 48, 700, {37, 10, 120, 40}},  {"Hello WAVE", 48, 900, {1, 2, 3, 4}},
      {"mm fjord", 33.5f, 900, {50, 0, 5000, 99}}, {"mm fjord", 33.5f, 400, {0, 0, 1, 1}},
      {"Ay", 200, 800, {20, 30, 90, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " weight " + std::to_string(c.weight) + " part " + std::to_string(c.part.x0) +
                 "," + std::to_string(c.part.y0));
    auto whole = build_text_raster(c.text, default_fonts(), c.size, c.weight);
    auto part = build_text_raster(c.text, default_fonts(), c.size, c.weight, c.part);
    ASSERT_TRUE(whole && part);
    EXPECT_EQ(part->baseline, whole->baseline);
    EXPECT_EQ(part->x0, std::min(c.part.x0, whole->width));
    EXPECT_EQ(part->y0, std::min(c.part.y0, whole->height));
    EXPECT_EQ(part->width, std::min(c.part.x1, whole->width) - part->x0);
    EXPECT_EQ(part->height, std::min(c.part.y1, whole->height) - part->y0);
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < part->height; ++y) {
      for (std::uint32_t x = 0; x < part->width; ++x) {
        differing += part->coverage[std::size_t{y} * part->width + x] !=
                     whole->coverage[std::size_t{y + part->y0} * whole->width + x + part->x0];
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

// A line whose raster is too large to keep whole is drawn from the part that can
// show: the same pixels as painting its whole raster, at any offset and under a
// turn. (Under a transform the whole raster is painted as one image, which the
// rasterizer takes up to 32767 pixels wide, so those lines are shorter and larger.)
// In a scaled group the part is found at the size the line is shown at: `shown` is
// the scale its raster is made at, `rest` what is left of the transform.
TEST(TextDraw, LongLinesDrawOnlyWhatCanShow) {
  auto repeat = [](std::size_t bytes) {
    std::string line;
    while (line.size() < bytes) line += "The quick WAVE mm fjord ";
    return line;
  };
  struct Case {
    std::string text;
    float x, y, size;
    std::uint16_t weight;
    Transform transform;
    float shown = 1.0f;
    Transform rest = transform;
  };
  const Transform squeezed = Transform::translate(100, 0) * Transform::scale(0.25f, 1.0f);
  const Case cases[] = {
      {repeat(12000), 10, 100, 40, 400, {}},
      {repeat(12000), -20000.5f, 150.25f, 40, 700, {}},
      {repeat(300), -3000, 160, 200, 400, Transform::translate(0.5f, 3)},
      {repeat(300), -1000, 100, 200, 700, Transform::translate(200, 50) * Transform::rotate_degrees(30)},
      {repeat(300), -15000, 150, 200, 400, squeezed},  // the longer axis keeps its length: shown as given
      {repeat(6000), -2000, 75, 50, 400, Transform::scale(2, 2), 2.0f, Transform::identity()},
      {repeat(300), -1500, 150, 400, 700, Transform::scale(0.5f, 0.5f), 0.5f, Transform::identity()},
      {repeat(300), -15000, 150, 400, 400, Transform::translate(100, 0) * Transform::scale(0.125f, 0.5f), 0.5f,
       squeezed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x " + std::to_string(c.x) + " size " + std::to_string(c.size));
    const model::Text node = text_node(c.text, c.x, c.y, c.size, c.weight);
    Canvas canvas;
    ASSERT_TRUE(canvas.draw(node, c.transform));
    auto whole = build_text_raster(c.text, default_fonts(), c.size * c.shown, c.weight);
    ASSERT_TRUE(whole);
    ASSERT_GT(std::uint64_t{whole->width} * whole->height, std::uint64_t{1} << 22);  // past the whole-raster limit
    Pixmap expected = testing::blank(400, 300);
    paint_text_raster(expected, *whole, node.color, 1.0f, c.x * c.shown, c.y * c.shown, c.rest);
    EXPECT_NE(ink_of(expected).left, -1);
    EXPECT_TRUE(std::equal(canvas.pixmap.bytes().begin(), canvas.pixmap.bytes().end(), expected.bytes().begin()));
  }

  // Too wide to paint as one image, a turned line still shows its part.
  Canvas turned;
  ASSERT_TRUE(turned.draw(text_node(repeat(12000), -5000, 100, 40), Transform::rotate_degrees(10)));
  EXPECT_NE(ink_of(turned.pixmap).left, -1);
}

TEST(TextDraw, RastersAreCachedByTextFontsSizeAndWeight) {
  Canvas canvas;
  model::Text node = text_node("Cached", 10, 50, 48);
  ASSERT_TRUE(canvas.draw(node));
  node.color = model::Color{255, 0, 0, 255};
  node.x = 100;
  ASSERT_TRUE(canvas.draw(node));  // another colour and place: the same raster
  EXPECT_EQ(canvas.fonts.raster_cache.size(), 1u);
  node.size = 48.5f;
  ASSERT_TRUE(canvas.draw(node));
  node.weight = 700;
  ASSERT_TRUE(canvas.draw(node));
  EXPECT_EQ(canvas.fonts.raster_cache.size(), 3u);
  EXPECT_EQ(canvas.fonts.atlas.inspect([](const AtlasBitmap& a) { return a.entries.size(); }), 3u);

  // An empty text and an invisible one still fill the caches, and paint nothing,
  // with or without a transform (a NaN opacity counts as 0).
  const float kInvisible[] = {0.0f, -1.0f, std::nanf("")};
  const Transform kTransforms[] = {Transform::identity(), Transform::scale(2, 2)};
  for (const Transform& t : kTransforms) {
    for (float opacity : kInvisible) {
      SCOPED_TRACE(opacity);
      Canvas quiet;
      ASSERT_TRUE(quiet.draw(text_node("", 10, 50, 20), t));
      ASSERT_TRUE(quiet.draw(text_node("Hidden", 10, 50, 20), t, opacity));
      EXPECT_EQ(quiet.fonts.raster_cache.size(), 2u);
      EXPECT_EQ(ink_of(quiet.pixmap), InkBox{});
    }
  }
}

TEST(TextDraw, BlendsTheColourThroughTheCoverage) {
  Canvas canvas;
  model::Text node = text_node("I", 10, 100, 60);
  node.color = model::Color{255, 0, 0, 255};
  ASSERT_TRUE(canvas.draw(node, {}, 0.5f));
  // The middle of the stem is fully covered: alpha trunc(255 x 0.5) = 127, and red
  // over transparent blends to (127, 0, 0, 127).
  const InkBox ink = ink_of(canvas.pixmap);
  const std::uint32_t x = static_cast<std::uint32_t>((ink.left + ink.right) / 2);
  const std::uint8_t* p = canvas.pixmap.row(80) + x * 4;
  EXPECT_EQ((testing::Px{p[0], p[1], p[2], p[3]}), (testing::Px{127, 0, 0, 127}));
}

TEST(TextDraw, FollowsTheGroupTransform) {
  Canvas direct;
  ASSERT_TRUE(direct.draw(text_node("HIE", 150, 200, 30)));
  Canvas moved;
  ASSERT_TRUE(moved.draw(text_node("HIE", 100, 200, 30), Transform::translate(50, 0)));
  EXPECT_EQ(ink_of(moved.pixmap), ink_of(direct.pixmap));
  EXPECT_EQ(ink_of(moved.pixmap).bottom, 199);

  Canvas scaled;
  ASSERT_TRUE(scaled.draw(text_node("HIE", 10, 50, 30), Transform::scale(2, 2)));
  const InkBox big = ink_of(scaled.pixmap);
  EXPECT_EQ(big.bottom, 99);  // the baseline at 50 maps to row 100
  EXPECT_NEAR(static_cast<double>(big.left), 20, 8);
}

// Text in a scaled group is shaped and rasterised at the size it is shown at: the
// same pixels as the text drawn at that size and place, emoji pieces and bold
// included (a label in a group scaled up to a 4K frame is as sharp as one drawn
// at 4K, not its small raster enlarged).
TEST(TextDraw, GroupScaledTextEqualsTextDrawnAtTheShownSize) {
  struct Case {
    model::Text node;
    float scale;
  };
  const Case kCases[] = {
      {text_node("Revenue 2024", 10, 30, 20), 3.0f},
      {text_node("Bold AVA fjord", 12.5f, 40.25f, 18, 700), 3.0f},
      {text_node("go \U0001F680 now \u2764!", 5, 25, 16), 3.0f},
      {text_node("Label", 20, 20, 16), 1.5f},
      {text_node("Shrunk ~ text", 100, 400, 40), 0.5f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.node.text);
    Canvas scaled;
    ASSERT_TRUE(scaled.draw(c.node, Transform::scale(c.scale, c.scale)));
    model::Text shown = c.node;
    shown.x *= c.scale;
    shown.y *= c.scale;
    shown.size *= c.scale;
    Canvas direct;
    ASSERT_TRUE(direct.draw(shown));
    EXPECT_NE(ink_of(direct.pixmap), InkBox{});
    EXPECT_TRUE(std::equal(scaled.pixmap.bytes().begin(), scaled.pixmap.bytes().end(), direct.pixmap.bytes().begin()));
    // Cached at the shown size: drawing the shown text again adds no raster.
    const std::size_t entries = scaled.fonts.raster_cache.size();
    ASSERT_TRUE(scaled.draw(shown));
    EXPECT_EQ(scaled.fonts.raster_cache.size(), entries);
  }
}

// A transform that does not scale (a translation, a turn, a scale within 1e-6 of 1)
// or whose scale is 0 or not finite draws the line's raster at the node's own size,
// painted under the transform as given.
TEST(TextDraw, UnscaledTransformsDrawAtTheNodeSize) {
  const float inf = std::numeric_limits<float>::infinity();
  const Transform kTransforms[] = {
      Transform::identity(),
      Transform::translate(13, -4),
      Transform::translate(0.25f, 0.75f),
      Transform::scale(1 + 5e-7f, 1 - 5e-7f),
      Transform::translate(150, -20) * Transform::rotate_degrees(33),
      Transform::scale(0, 0),
      Transform::scale(inf, inf),
      Transform::scale(std::nanf(""), 1),
  };
  for (std::uint16_t weight : {400, 700}) {
    for (const Transform& t : kTransforms) {
      SCOPED_TRACE(std::to_string(t.sx) + " " + std::to_string(t.tx) + " weight " + std::to_string(weight));
      const model::Text node = text_node("Hello, WAVE", 30, 120, 36, weight);
      Canvas canvas;
      ASSERT_TRUE(canvas.draw(node, t));
      auto raster = build_text_raster(node.text, default_fonts(), node.size, weight);
      ASSERT_TRUE(raster);
      Pixmap expected = testing::blank(400, 300);
      paint_text_raster(expected, *raster, node.color, 1.0f, node.x, node.y, t);
      EXPECT_TRUE(std::equal(canvas.pixmap.bytes().begin(), canvas.pixmap.bytes().end(), expected.bytes().begin()));
    }
  }
}

// Size 20,000 in a group scaled by 0.002 is a 40 px line: drawn as one, in little
// time and memory (made at its own size it would be 20,000 px glyphs).
TEST(TextDraw, HugeTextInATinyGroupIsDrawnAtItsShownSize) {
  if (peak_memory::checked_in_child(256 * 1024, std::chrono::seconds(30))) return;
  const float s = 0.002f;
  const model::Text node = text_node("SCALED DOWN HEADING", 5000, 50000, 20000);
  Canvas scaled;
  ASSERT_TRUE(scaled.draw(node, Transform::scale(s, s)));
  Canvas direct;
  ASSERT_TRUE(direct.draw(text_node(node.text, node.x * s, node.y * s, node.size * s)));
  const InkBox ink = ink_of(scaled.pixmap);
  EXPECT_NEAR(static_cast<double>(ink.bottom), 99, 1);  // capitals on the baseline at 100 (round ones overshoot)
  EXPECT_NEAR(static_cast<double>(ink.top), 100 - 714 * 40 / 1000.0, 2);  // cap height of the 40 px size
  EXPECT_GT(ink.right - ink.left, 300);
  EXPECT_TRUE(std::equal(scaled.pixmap.bytes().begin(), scaled.pixmap.bytes().end(), direct.pixmap.bytes().begin()));
}

// Emoji text reaching far outside the frame: the pieces that cannot reach it are
// only measured (no raster is made for them), and what shows is unchanged.
TEST(TextDraw, EmojiTextPiecesOutOfReachAreOnlyMeasured) {
  auto pieces = [](int count) {
    std::string line;
    for (int i = 0; i < count; ++i) line += "w" + std::to_string(i) + "\U0001F680";
    return line;
  };
  for (const Transform& t : {Transform::identity(), Transform::scale(2, 2), Transform::rotate_degrees(8)}) {
    SCOPED_TRACE(t.sx);
    Canvas far;
    ASSERT_TRUE(far.draw(text_node(pieces(300), 10, 100, 40), t));
    EXPECT_LE(far.fonts.raster_cache.size(), 6u);  // of 300 text pieces
    Canvas near;
    ASSERT_TRUE(near.draw(text_node(pieces(8), 10, 100, 40), t));
    EXPECT_NE(ink_of(near.pixmap), InkBox{});
    EXPECT_TRUE(std::equal(far.pixmap.bytes().begin(), far.pixmap.bytes().end(), near.pixmap.bytes().begin()));
  }
}

// A zoom makes a raster per shown size: the cache keeps the most recently used
// within its byte budget.
TEST(TextDraw, RasterCacheKeepsTheRecentlyUsedWithinItsBudget) {
  FontRasterCache cache(1000);
  TextAtlas atlas;
  auto key = [](int i) { return TextRasterKey{"line", {}, static_cast<std::uint32_t>(i), 400}; };
  auto raster = std::make_shared<const TextRaster>();
  for (int i = 0; i < 3; ++i) cache.store(key(i), raster, 300);
  EXPECT_NE(cache.find_and_record(key(0), atlas, "0"), nullptr);  // now the most recent
  cache.store(key(3), raster, 300);
  EXPECT_EQ(cache.find_and_record(key(1), atlas, "1"), nullptr);  // the least recent left
  for (int i : {0, 2, 3}) EXPECT_NE(cache.find_and_record(key(i), atlas, std::to_string(i)), nullptr);
  EXPECT_EQ(cache.bytes(), 900u);
  cache.store(key(4), raster, 1001);  // larger than the whole budget: not kept
  EXPECT_EQ(cache.find_and_record(key(4), atlas, "4"), nullptr);
  EXPECT_EQ(cache.size(), 3u);
}

// Frame jobs draw through one font state at once: every thread gets the same pixels
// and the caches end with one raster per distinct text.
TEST(TextDraw, ThreadsShareOneFontState) {
  Canvas shared;
  const std::vector<std::string> texts = {"alpha", "beta", "gamma", "\u05D0\u05D1", "delta \u2764"};
  auto draw_all = [&](Pixmap& target) {
    for (const std::string& t : texts) {
      model::Text node = text_node(t, 10, 60, 32, 600);
      node.fonts = {testing::kNotoHebrew};
      ASSERT_TRUE(draw_text_node(target, node, {}, shared.context, 1.0f));
    }
  };
  std::vector<Pixmap> results;
  for (int i = 0; i < 4; ++i) results.push_back(testing::blank(300, 100));
  std::vector<std::thread> threads;
  for (Pixmap& target : results) threads.emplace_back([&] { draw_all(target); });
  for (std::thread& t : threads) t.join();

  Canvas alone;
  Pixmap expected = testing::blank(300, 100);
  for (const std::string& t : texts) {
    model::Text node = text_node(t, 10, 60, 32, 600);
    node.fonts = {testing::kNotoHebrew};
    ASSERT_TRUE(draw_text_node(expected, node, {}, alone.context, 1.0f));
  }
  for (const Pixmap& result : results) {
    EXPECT_TRUE(std::equal(result.bytes().begin(), result.bytes().end(), expected.bytes().begin()));
  }
  // "delta \u2764" is drawn as two pieces: "delta " and the heart.
  EXPECT_EQ(shared.fonts.raster_cache.size(), texts.size());
  EXPECT_EQ(shared.fonts.font_cache.size(), 1u);
}

TEST(TextDraw, FontErrorsEndTheDrawing) {
  Canvas canvas;
  model::Text node = text_node("x", 10, 50, 20);
  node.fonts = {"ftp://fonts/a.ttf"};
  auto drawn = canvas.draw(node);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(model::message(drawn.error()),
            "Font asset error for ftp://fonts/a.ttf: remote font sources are not supported by native rendering");
}

TEST(TextDraw, EmojiClustersArePaintedAlongThePenLine) {
  EXPECT_TRUE(has_emoji_code_point("hi \U0001F44B"));
  EXPECT_TRUE(has_emoji_code_point("\u2764"));
  EXPECT_FALSE(has_emoji_code_point("plain \u00e9"));

  Canvas canvas;
  const float size = 40;
  ASSERT_TRUE(canvas.draw(text_node("ab \U0001F44B", 10, 100, size)));
  // The letters and the space are one piece, advanced by their measured width; the
  // hand's box starts there, 0.85 x size above the baseline.
  auto measured = measure_text("ab ", {}, size);
  ASSERT_TRUE(measured);
  const auto emoji_left = static_cast<std::uint32_t>(std::lround(10 + *measured));
  const InkBox emoji = ink_of(canvas.pixmap, emoji_left);
  // The box top is at 100 - 34 = 66; the smiley's face, circle(50, 50, 42), starts
  // 8 design units (3.2 px) lower.
  EXPECT_EQ(emoji.top, 69);
  const std::uint8_t* face = canvas.pixmap.row(static_cast<std::uint32_t>(100 - 0.85 * size + 20)) + (emoji_left + 20) * 4;
  EXPECT_EQ(face[0], 0xFF);
  EXPECT_EQ(face[1], 0xD6);
  EXPECT_EQ(face[3], 255);
}

// Whether any drawn pixel has a colour other than grey: black text never does, the
// painter's emoji always do.
bool has_colour(const Pixmap& p) {
  const auto bytes = p.bytes();
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    if (bytes[i] != bytes[i + 1] || bytes[i + 1] != bytes[i + 2]) return true;
  }
  return false;
}

// Check marks, arrows and block elements are text: set in the font of last resort
// where the node's fonts lack them (a real glyph, no missing-glyph box), in the
// text's colour (no painter's smiley), measured as drawn; a block is solid.
TEST(TextDraw, SymbolsAreDrawnAsGlyphs) {
  const std::size_t emoji_before = emoji_cache_size();
  const char* kTexts[] = {"\u2713", "\u279C", "\u258B", "\u2713 done \u279C next \u258B"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    auto shaped = shape_text(text, default_fonts(), 40);
    ASSERT_TRUE(shaped);
    for (const PositionedGlyph& g : shaped->glyphs) EXPECT_NE(g.glyph_id, 0u);
    auto measured = measure_text(text, {}, 40);
    ASSERT_TRUE(measured);
    EXPECT_FLOAT_EQ(*measured, shaped->advance);

    Canvas canvas;
    ASSERT_TRUE(canvas.draw(text_node(text, 20, 100, 40)));
    EXPECT_NE(ink_of(canvas.pixmap).left, -1);
    EXPECT_FALSE(has_colour(canvas.pixmap));
    EXPECT_EQ(canvas.fonts.raster_cache.size(), 1u);  // one line, no pieces
  }
  EXPECT_EQ(emoji_cache_size(), emoji_before);

  // The block element U+258B fills five eighths of its advance from the font's
  // descender to its ascender: every pixel inside its ink is fully covered.
  Canvas block;
  ASSERT_TRUE(block.draw(text_node("\u258B", 20, 100, 40)));
  const InkBox ink = ink_of(block.pixmap);
  ASSERT_GT(ink.right - ink.left, 15);
  ASSERT_GT(ink.bottom - ink.top, 35);
  std::size_t holes = 0;
  for (std::int64_t y = ink.top + 1; y < ink.bottom; ++y) {
    for (std::int64_t x = ink.left + 1; x < ink.right; ++x) {
      holes += block.alpha(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != 255;
    }
  }
  EXPECT_EQ(holes, 0u);
}

// Emoji stay pictures in colour: those of the emoji ranges, the symbols with a design
// of their own and a symbol asking for emoji with U+FE0F.
TEST(TextDraw, EmojiAreStillPaintedInColour) {
  const char* kTexts[] = {"go \U0001F680", "\u2600\uFE0F", "\u2764", "\u2605", "\u2713\uFE0F"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    Canvas canvas;
    ASSERT_TRUE(canvas.draw(text_node(text, 20, 100, 40)));
    EXPECT_TRUE(has_colour(canvas.pixmap));
  }
}

// A zero-width joiner or U+FE0F with no emoji beside it is text: the line is drawn
// whole in the text's colour, with no picture for the joiner or the selector.
TEST(TextDraw, ALoneJoinerOrSelectorIsText) {
  const std::size_t emoji_before = emoji_cache_size();
  const char* kTexts[] = {"a\u200Db", "\u200D", "x\uFE0F", "\uFE0F", "ok\uFE0F\u200D!"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    Canvas canvas;
    ASSERT_TRUE(canvas.draw(text_node(text, 20, 100, 40)));
    EXPECT_FALSE(has_colour(canvas.pixmap));
    EXPECT_EQ(canvas.fonts.raster_cache.size(), 1u);
  }
  EXPECT_EQ(emoji_cache_size(), emoji_before);
}

// The cache holds one raster per design and size: texts drawn alike share it, so
// no stream of distinct texts grows it.
TEST(EmojiDraw, PaintsOncePerDesignAndSize) {
  const EmojiRaster first = cached_emoji_raster("\U0001F48E", 33);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(cached_emoji_raster("\U0001F48E", 33), first);
  EXPECT_NE(cached_emoji_raster("\U0001F48E", 34), first);
  EXPECT_EQ(cached_emoji_raster("\U0001F48E\uFE0F", 33), first);  // the same gem
  EXPECT_EQ(cached_emoji_raster("\u2605", 33), cached_emoji_raster("\u2B50", 33));  // the two stars

  // Every unknown text draws the smiley: one entry for all of them.
  const EmojiRaster smiley = cached_emoji_raster("unknown 0", 41);
  const std::size_t entries = emoji_cache_size();
  for (int i = 1; i < 300; ++i) EXPECT_EQ(cached_emoji_raster("unknown " + std::to_string(i), 41), smiley);
  EXPECT_EQ(cached_emoji_raster("\U0001F44D\U0001F3FD", 41), smiley);
  EXPECT_EQ(emoji_cache_size(), entries);
}

// A zoom paints a raster per size; the least recently used go beyond the budget.
TEST(EmojiDraw, CacheStaysWithinItsBudget) {
  const std::uint64_t raster_bytes = std::uint64_t{1000} * 1000 * 4;
  for (std::uint32_t px = 1000; px < 1004 + kEmojiRasterCacheBytes / raster_bytes; ++px) {
    ASSERT_NE(cached_emoji_raster("\U0001F525", px), nullptr);
    EXPECT_LE(emoji_cache_bytes(), kEmojiRasterCacheBytes);
  }
  EXPECT_GE(emoji_cache_bytes(), kEmojiRasterCacheBytes - 2 * raster_bytes);
}

// Inside a scaled group an emoji is painted at the size it is shown at: the same
// pixels as the emoji drawn at that size and place; beyond the largest painted size
// the rest is enlarged, with no error where the box alone would be refused.
TEST(EmojiDraw, ScaledGroupsPaintAtTheShownSize) {
  struct Case {
    model::Emoji node;
    Transform transform;
    model::Emoji shown;
    Transform rest;  // the transform with the shown scale taken out
  };
  const Case kCases[] = {
      {{"\U0001F3AF", 10, 20, 30, 1.0f}, Transform::scale(3, 3), {"\U0001F3AF", 30, 60, 90, 1.0f}, {}},
      {{"\u2764", 100, 40, 120, 1.0f}, Transform::scale(0.5f, 0.5f), {"\u2764", 50, 20, 60, 1.0f}, {}},
      {{"\U0001F680", 25, 10, 50, 1.0f},
       Transform::scale(2, 3),
       {"\U0001F680", 75, 30, 150, 1.0f},
       Transform::scale(2 * (1 / 3.0f), 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.node.size);
    Canvas scaled;
    ASSERT_TRUE(draw_emoji_node(scaled.pixmap, c.node, c.transform, scaled.context, 1.0f));
    Canvas direct;
    ASSERT_TRUE(draw_emoji_node(direct.pixmap, c.shown, c.rest, direct.context, 1.0f));
    EXPECT_NE(ink_of(direct.pixmap), InkBox{});
    EXPECT_TRUE(std::equal(scaled.pixmap.bytes().begin(), scaled.pixmap.bytes().end(),
                           direct.pixmap.bytes().begin()));
  }

  // 100 px shown 50 times larger: painted at 1024 and enlarged, not refused as a
  // 5000 x 5000 box would be. The target's yellow centre lands on the frame's corner.
  Canvas zoomed;
  ASSERT_TRUE(draw_emoji_node(zoomed.pixmap, model::Emoji{"\U0001F3AF", -50, -50, 100, 1.0f},
                              Transform::scale(50, 50), zoomed.context, 1.0f));
  EXPECT_EQ(testing::at(zoomed.pixmap, 5, 5), (testing::Px{0xFF, 0xD6, 0x00, 0xFF}));
  // The same target as a piece of text (its box top 0.85 x size above the baseline).
  Canvas in_text;
  ASSERT_TRUE(in_text.draw(text_node("\U0001F3AF", -50, 35, 100), Transform::scale(50, 50)));
  EXPECT_EQ(testing::at(in_text.pixmap, 5, 5), (testing::Px{0xFF, 0xD6, 0x00, 0xFF}));
}

TEST(EmojiDraw, BoxSizes) {
  struct Case {
    float size;
    InkBox ink;  // of the direct-hit target drawn at (10, 20)
  };
  const Case kCases[] = {
      {64, {10 + 5, 20 + 5, 10 + 58, 20 + 58}},
      {5, {10, 20, 14, 24}},  // painted at 8 x 8, scaled down into the 5 x 5 box
      {0, {}},
      {-5, {}},
      {std::nanf(""), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    Canvas canvas;
    ASSERT_TRUE(draw_emoji_node(canvas.pixmap, model::Emoji{"\U0001F3AF", 10, 20, c.size, 1.0f}, {}, canvas.context,
                                1.0f));
    EXPECT_EQ(ink_of(canvas.pixmap), c.ink);
  }
  Canvas canvas;
  auto too_big = draw_emoji_node(canvas.pixmap, model::Emoji{"\U0001F3AF", 0, 0, 5000, 1.0f}, {}, canvas.context, 1.0f);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(model::message(too_big.error()),
            "Media asset error for \U0001F3AF: destination 5000x5000 exceeds the 16777216 pixel safety limit");
}

}  // namespace
}  // namespace orvane::scene
