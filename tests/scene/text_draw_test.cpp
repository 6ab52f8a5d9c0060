#include "scene/text_draw.h"

#include "base/utf8.h"

#include "scene/emoji_draw.h"
#include "scene/emoji_paint.h"
#include "scene/font_state.h"
#include "scene/shaping_text.h"
#include "scene/text_layout.h"
#include "scene/text_line_plan.h"
#include "scene/text_unicode.h"
#include "font_test_support.h"
#include "scene_test_support.h"
#include "../child_peak_memory.h"

#include <gtest/gtest.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <fstream>
#include <iterator>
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

// Noto Sans with the glyph of "W" replaced by two 500-unit squares side by side,
// wound in opposite directions: the outline's signed area is 0, so FreeType cannot
// tell which way it is wound and refuses to embolden it. Both squares fill under
// the non-zero rule.
std::vector<unsigned char> font_with_unwindable_w() {
  std::ifstream in(testing::kNotoSans, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes.at(at) << 8 | bytes.at(at + 1)); };
  auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  std::size_t head = 0, loca = 0, glyf = 0;
  for (std::uint32_t i = 0; i < u16(4); ++i) {
    const std::size_t record = 12 + 16 * std::size_t{i};
    const std::string tag(bytes.begin() + static_cast<std::ptrdiff_t>(record),
                          bytes.begin() + static_cast<std::ptrdiff_t>(record + 4));
    if (tag == "head") head = u32(record + 8);
    if (tag == "loca") loca = u32(record + 8);
    if (tag == "glyf") glyf = u32(record + 8);
  }
  auto parsed = LoadedFont::parse(bytes);
  const std::uint32_t glyph = parsed ? (*parsed)->glyph_for(U'W') : 0;
  const bool long_offsets = u16(head + 50) == 1;
  auto offset = [&](std::uint32_t g) { return long_offsets ? u32(loca + 4 * g) : 2 * u16(loca + 2 * g); };
  const std::uint16_t kGlyph[] = {
      2, 0, 0, 1100, 500,                     // contours, box
      3, 7, 0,                                // contour ends, no instructions
      0x0101, 0x0101, 0x0101, 0x0101,         // eight points on the curve, 16-bit deltas
      0, 0, 500, 0, 100, 500, 0, 0xFE0C,      // x: 0 0 500 500 | 600 1100 1100 600
      0, 500, 0, 0xFE0C, 0, 0, 500, 0,        // y: 0 500 500 0 | 0 0 500 500
  };
  if (glyph == 0 || glyf == 0 || offset(glyph + 1) - offset(glyph) < sizeof kGlyph) return {};
  std::size_t at = glyf + offset(glyph);
  for (const std::uint16_t word : kGlyph) {
    bytes.at(at++) = static_cast<unsigned char>(word >> 8);
    bytes.at(at++) = static_cast<unsigned char>(word & 0xFF);
  }
  return bytes;
}

// A glyph whose outline cannot be emboldened is drawn from its regular outline, as
// below weight 401, not dropped; the other glyphs of the line are still bold.
TEST(TextDraw, AGlyphThatCannotBeEmboldenedIsDrawnRegular) {
  const std::vector<unsigned char> bytes = font_with_unwindable_w();
  ASSERT_FALSE(bytes.empty());
  auto font = LoadedFont::parse(bytes);
  ASSERT_TRUE(font);
  const std::uint32_t w = (*font)->glyph_for(U'W');
  const std::optional<GlyphOutline> regular = (*font)->outline(static_cast<std::uint16_t>(w), 400);
  const std::optional<GlyphOutline> bold = (*font)->outline(static_cast<std::uint16_t>(w), 700);
  ASSERT_TRUE(regular && bold);
  EXPECT_EQ(bold->verbs, regular->verbs);
  EXPECT_EQ(bold->points, regular->points);
  // FreeType places the outline at the side bearing the font gives "W".
  EXPECT_EQ(bold->x_max - bold->x_min, 1100);
  EXPECT_EQ(bold->y_max - bold->y_min, 500);

  const std::string path = (testing::scratch_dir("unwindable") / "unwindable.ttf").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto drawn = [&](const char* text, std::uint16_t weight) {
    Canvas canvas;
    model::Text node = text_node(text, 20, 100, 100, weight);
    node.fonts = {path};
    EXPECT_TRUE(canvas.draw(node));
    return canvas;
  };
  // The two squares, 50 px each (500 units at 100 px per 1000), on the baseline.
  const Canvas squares = drawn("W", 700);
  const InkBox ink = ink_of(squares.pixmap);
  EXPECT_EQ(ink.right - ink.left, 110);
  EXPECT_EQ(ink.top, 50);
  EXPECT_EQ(ink.bottom, 99);
  EXPECT_TRUE(std::equal(squares.pixmap.bytes().begin(), squares.pixmap.bytes().end(),
                         drawn("W", 400).pixmap.bytes().begin()));
  // After an "l" (ink up to column 40 even when bold; the squares start at 47): the
  // "l" is bold, the squares are as drawn regular.
  const Canvas line = drawn("lW", 700);
  const Canvas thin = drawn("lW", 400);
  const InkBox bold_l = ink_of(line.pixmap, 0, 44);
  const InkBox thin_l = ink_of(thin.pixmap, 0, 44);
  EXPECT_GT(bold_l.right - bold_l.left, thin_l.right - thin_l.left);
  EXPECT_EQ(ink_of(line.pixmap, 44), ink_of(thin.pixmap, 44));
  // 110 px wide, or one less where both ends fall between pixels.
  EXPECT_NEAR(static_cast<double>(ink_of(line.pixmap, 44).right - ink_of(line.pixmap, 44).left), 110, 1);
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

  // Turned after a non-uniform scale, the x axis is stretched to 2: the text is
  // drawn at twice its size, painted under the turn and the squeeze left over.
  const Transform turned = Transform::translate(60, 40) * Transform::rotate_degrees(30) * Transform::scale(2, 1);
  Canvas scaled;
  ASSERT_TRUE(scaled.draw(text_node("Sharp WAVE", 10, 30, 20), turned));
  auto raster = build_text_raster("Sharp WAVE", default_fonts(), 40, 400);
  ASSERT_TRUE(raster);
  Pixmap direct = testing::blank(400, 300);
  paint_text_raster(direct, *raster, model::Color{0, 0, 0, 255}, 1.0f, 20, 60, unscaled(turned, 2));
  EXPECT_NE(ink_of(direct), InkBox{});
  EXPECT_TRUE(std::equal(scaled.pixmap.bytes().begin(), scaled.pixmap.bytes().end(), direct.bytes().begin()));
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

// Shown past the largest size measure_text takes (4096), the text pieces of emoji
// text are still spaced by their measured advances (at size 1, times the size), not
// by an estimate: the target after "WW" at 2,000 px in a group scaled 3 lands where
// the measured "WW" ends, as the same target drawn there on its own does.
TEST(TextDraw, EmojiTextShownPastTheMeasuringLimitIsSpacedByMeasuredAdvances) {
  const float size = 2000;
  const float scale = 3;
  auto unit = measure_text("WW", {}, 1.0f);
  ASSERT_TRUE(unit);
  ASSERT_GT(size * scale, kMaxMeasuredTextSize);
  // The target's box (6,000 px shown) centred on the frame: its left edge at -2800.
  const float x = (-2800.0f - *unit * size * scale) / scale;
  const float y = 750;
  Canvas in_text;
  ASSERT_TRUE(in_text.draw(text_node("WW🎯", x, y, size), Transform::scale(scale, scale)));
  // Where drawing puts the pen after "WW", in the node's own coordinates.
  const float pen = (x * scale + *unit * (size * scale)) / scale;
  Canvas alone;
  ASSERT_TRUE(draw_emoji_node(alone.pixmap, model::Emoji{"🎯", pen, y - 0.85f * size, size, 1.0f},
                              Transform::scale(scale, scale), alone.context, 1.0f));
  EXPECT_EQ(testing::at(alone.pixmap, 200, 150), (testing::Px{0xFF, 0xD6, 0x00, 0xFF}));  // the yellow centre
  EXPECT_NE(ink_of(alone.pixmap), InkBox{});
  EXPECT_TRUE(std::equal(in_text.pixmap.bytes().begin(), in_text.pixmap.bytes().end(), alone.pixmap.bytes().begin()));

  // Measured as drawn, at any size.
  auto drawn = measure_drawn_text("WW🎯", {}, size * scale);
  ASSERT_TRUE(drawn);
  EXPECT_FLOAT_EQ(*drawn, *unit * size * scale + kEmojiAdvancePerSize * size * scale);
}

// A line shown so large that its raster would pass the raster limit draws the part
// of it that falls on the frame: a block glyph covering the frame fills it, under a
// turn too; its edge lands where the outline puts it; a line wholly off the frame
// draws nothing. It never fails the render, and costs the frame's pixels, not the
// line's: in a child held to 256 MiB and 30 s.
TEST(TextDraw, TextBeyondTheRasterLimitDrawsWhatFallsOnTheFrame) {
  if (peak_memory::checked_in_child(256 * 1024, std::chrono::seconds(30))) return;
  const FontRef font = fallback_font();  // the block's font
  const auto glyph = static_cast<std::uint16_t>(font->glyph_for(U'\u2588'));
  const std::optional<GlyphOutline> outline = font->outline(glyph);
  ASSERT_TRUE(outline);
  const float size = 40;
  const float em = font->em_scale(size);
  // The block's middle at the node's (0, 0).
  const float x = -0.5f * (outline->x_min + outline->x_max) * em;
  const float y = 0.5f * (outline->y_min + outline->y_max) * em;
  const Transform centred = Transform::translate(200, 150);
  struct Case {
    const char* name;
    Transform transform;
    float x = 0, y = 0;  // the node's pen start
  };
  const Case kCovering[] = {
      {"1e6", centred * Transform::scale(1e6f, 1e6f), x, y},
      {"1e30", centred * Transform::scale(1e30f, 1e30f), x, y},
      {"3.4e38", centred * Transform::scale(3.4e38f, 3.4e38f), x, y},
      {"turned", centred * Transform::rotate_degrees(30) * Transform::scale(1e6f, 1e6f), x, y},
      {"squeezed", centred * Transform::scale(1e30f, 2e6f), x, y},
      // Where the frame falls elsewhere inside the block.
      {"5e5 nearer a corner", centred * Transform::scale(5e5f, 5e5f), -12, 12},
      {"1e6 nearer a corner", centred * Transform::scale(1e6f, 1e6f), -12, 12},
      {"1e6 lower", centred * Transform::scale(1e6f, 1e6f), -12, 2},
  };
  for (const Case& c : kCovering) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    EXPECT_TRUE(canvas.draw(text_node("\u2588", c.x, c.y, size), c.transform));
    std::size_t unfilled = 0;
    for (std::uint32_t py = 0; py < 300; ++py) {
      for (std::uint32_t px = 0; px < 400; ++px) unfilled += canvas.alpha(px, py) != 255;
    }
    EXPECT_EQ(unfilled, 0u);
  }

  // The block's left edge moved to the frame's middle column: full to its right,
  // empty to its left (the edge where the outline mapped in double precision puts it).
  const auto tx = static_cast<float>(200 - 1e6 * (x + outline->x_min * em));
  const double edge = tx + 1e6 * (x + outline->x_min * static_cast<double>(font->em_scale(1.0f)) * size);
  const Transform shifted = Transform::translate(tx, 150) * Transform::scale(1e6f, 1e6f);
  Canvas half;
  ASSERT_TRUE(half.draw(text_node("\u2588", x, y, size), shifted));
  const InkBox ink = ink_of(half.pixmap);
  EXPECT_EQ(ink.top, 0);
  EXPECT_EQ(ink.bottom, 299);
  EXPECT_NEAR(static_cast<double>(ink.left), edge, 1);
  EXPECT_NEAR(edge, 200, 2);
  EXPECT_EQ(ink.right, 399);
  EXPECT_EQ(half.alpha(205, 10), 255);

  // Off the frame, beside it or far beyond it, and text at 1e30 wherever it falls.
  const Case kOff[] = {
      {"beside", Transform::translate(-1e8f, 150) * Transform::scale(1e6f, 1e6f), x, y},
      {"far beyond", centred * Transform::scale(1e30f, 1e30f), x + 50, y + 50},
  };
  for (const Case& c : kOff) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    ASSERT_TRUE(canvas.draw(text_node("\u2588", c.x, c.y, size), c.transform));
    EXPECT_EQ(ink_of(canvas.pixmap), InkBox{});
  }
  for (const char* text : {"Hello, world", "Bold \u2588 and \U0001F680 too"}) {
    SCOPED_TRACE(text);
    Canvas canvas;
    EXPECT_TRUE(canvas.draw(text_node(text, 10, 100, 40, 700), Transform::scale(1e30f, 1e30f)));
  }
}

// A line that reaches further than a raster holds draws what falls on the frame,
// as a line shown past the size limit does, and never fails the render: a line of
// blocks at size 1e6 is longer than 32-bit counts, and 100000 marks on an "a" (of
// which 30 show, stacked) reached 2^32 rows. The frame is placed deep inside a
// block, and deep inside the topmost mark: every pixel is covered.
TEST(TextDraw, TextReachingPastTheRasterDrawsWhatFallsOnTheFrame) {
  Canvas fonts_only;
  auto fonts = load_font_source(fonts_only.fonts, {});
  ASSERT_TRUE(fonts);
  std::string blocks;
  for (int i = 0; i < 10000; ++i) blocks += "\u2588";
  std::string marks = "a";
  for (int i = 0; i < 100000; ++i) marks += "\u0301";

  // The middle of the 5000th block, at size 1.
  auto plan = plan_text_line(blocks, *fonts, 1.0f, 400);
  ASSERT_TRUE(plan);
  const PositionedGlyph& block = plan->glyphs[5000];
  const GlyphShape& box = plan->shapes[plan->shape_of[5000]];
  const float em = block.font->em_scale(1.0f);
  const float block_x = block.x + 0.5f * (box.x_min + box.x_max) * em;
  const float block_y = block.y - 0.5f * (box.y_min + box.y_max) * em;

  // A pixel covered with its eight neighbours in the marks' raster at size 100,
  // in the topmost such row: a 10000-pixel square of ink at size 1e6.
  auto at_100 = plan_text_line(marks, *fonts, 100.0f, 400);
  ASSERT_TRUE(at_100);
  ASSERT_EQ(at_100->glyphs.size(), 30u);  // an "a" with its first mark composed, and 29 more
  auto raster = rasterize_line(*at_100, whole_part(*at_100));
  ASSERT_TRUE(raster);
  auto covered = [&](std::uint32_t x, std::uint32_t y) { return raster->coverage[y * raster->width + x] == 255; };
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner;
  for (std::uint32_t y = 1; y + 1 < raster->height && !inner; ++y) {
    for (std::uint32_t x = 1; x + 1 < raster->width && !inner; ++x) {
      bool all = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) all = all && covered(x + dx, y + dy);
      }
      if (all) inner.emplace(x, y);
    }
  }
  ASSERT_TRUE(inner);
  const float mark_x = (static_cast<float>(inner->first) + 0.5f - at_100->shift_x) / 100;
  const float mark_y = (static_cast<float>(inner->second) + 0.5f - static_cast<float>(at_100->baseline)) / 100;
  ASSERT_LT(mark_y, -1.0f);  // above the "a": in the stack of marks

  // Which plans are drawn on the frame: 30 stacked marks reach about 6 em high, so
  // past 2^23 rows from a size of about 1.4e6.
  struct Fit {
    const std::string& text;
    float size;
    bool fits;
  };
  const std::string hello = "Hello";
  for (const Fit& f : {Fit{hello, 1e6f, true}, Fit{marks, 1e6f, true}, Fit{marks, 2e6f, false},
                       Fit{blocks, 1e6f, false}, Fit{blocks, 400.0f, true}}) {
    SCOPED_TRACE(std::to_string(f.text.size()) + " bytes at " + std::to_string(f.size));
    auto planned = plan_text_line(f.text, *fonts, f.size, 400);
    ASSERT_TRUE(planned);
    EXPECT_EQ(fits_raster(*planned), f.fits);
  }

  struct Case {
    const char* name;
    const std::string& text;
    float x, y;  // the point of the line at size 1 placed at the frame's middle
  };
  const Case cases[] = {{"blocks", blocks, block_x, block_y}, {"marks", marks, mark_x, mark_y}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    const Transform placed =
        Transform::translate(200 - 1e6f * c.x, 150 - 1e6f * c.y) * Transform::scale(1e6f, 1e6f);
    auto drawn = canvas.draw(text_node(c.text, 0, 0, 1), placed);
    ASSERT_TRUE(drawn) << model::message(drawn.error());
    std::size_t unfilled = 0;
    for (std::uint32_t py = 0; py < 300; ++py) {
      for (std::uint32_t px = 0; px < 400; ++px) unfilled += canvas.alpha(px, py) != 255;
    }
    EXPECT_EQ(unfilled, 0u);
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

// Characters beyond the emoji and symbol blocks follow the same rule: with a design
// of their own (the star) or emoji presentation (the rest, as the smiley), or asked
// for with U+FE0F, they are painted exactly as an emoji node in the box the text
// gives them, and what follows stands where measuring says. Letters, digits and
// ASCII before U+FE0F stay text in the text's colour.
TEST(TextDraw, PicturesBeyondTheSymbolBlocksArePaintedAndMeasuredAsDrawn) {
  struct Case {
    const char* text;
    bool picture;
  };
  const Case kCases[] = {
      {"\u2B50", true},         {"\u2B55", true},         {"\u231A", true},   {"\u2B1B", true},
      {"\u00A9\uFE0F", true},   {"\U0001F170\uFE0F", true}, {"\u2139\uFE0F", false}, {"#\uFE0F", false},
      {"1\uFE0F\u20E3", true},  {"\u00A9", false},
  };
  constexpr float kSize = 40, kX = 20, kBaseline = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string(c.text) + "I";
    Canvas drawn;
    ASSERT_TRUE(drawn.draw(text_node(text, kX, kBaseline, kSize)));
    EXPECT_EQ(has_colour(drawn.pixmap), c.picture);
    auto before = measure_drawn_text(c.text, {}, kSize);
    auto whole = measure_drawn_text(text, {}, kSize);
    ASSERT_TRUE(before && whole);
    // The I stands after the measured advance of what comes before it and ends
    // within the measured width of the whole line.
    const InkBox after = ink_of(drawn.pixmap, static_cast<std::uint32_t>(std::floor(kX + *before)));
    ASSERT_NE(after.left, -1);
    EXPECT_LE(after.right, std::ceil(kX + *whole));
    if (!c.picture) continue;
    EXPECT_FLOAT_EQ(*before, kEmojiAdvancePerSize * kSize);
    Canvas alone;
    ASSERT_TRUE(draw_emoji_node(alone.pixmap, model::Emoji{c.text, kX, kBaseline - 0.85f * kSize, kSize, 1.0f}, {},
                                alone.context, 1.0f));
    for (std::uint32_t y = 0; y < 300; ++y) {
      const auto width = static_cast<std::size_t>(kX + kSize) * 4;
      ASSERT_TRUE(std::equal(alone.pixmap.row(y), alone.pixmap.row(y) + width, drawn.pixmap.row(y))) << "row " << y;
    }
  }
  // The star has its own design, the others the smiley.
  EXPECT_NE(cached_emoji_raster("\u2B50", 40), cached_emoji_raster("\u231A", 40));
  EXPECT_EQ(cached_emoji_raster("\u2B55", 40), cached_emoji_raster("\u231A", 40));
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

// The emoji texts a user may write: every code point with the Unicode property
// Emoji, alone and before U+FE0F and U+FE0E, and the keycaps (# * 0-9 before
// U+20E3, with and without U+FE0F between).
std::vector<std::string> emoji_texts() {
  std::vector<std::string> texts;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI) == 0) continue;
    for (const char* follower : {"", "\uFE0F", "\uFE0E"}) {
      std::string text;
      base::append_utf8(text, c);
      texts.push_back(text + follower);
    }
  }
  for (const char base : std::string_view("#*0123456789")) {
    texts.push_back(std::string(1, base) + "\uFE0F\u20E3");
    texts.push_back(std::string(1, base) + "\u20E3");
  }
  return texts;
}

// Whether one font that shaping tries for a node without fonts of its own (the
// default font, then the font of last resort) has a glyph for every character of
// `text` that shows one (all but the variation selectors): the text is then set in
// that font, and no missing-glyph box is drawn.
bool one_font_has_glyphs(std::string_view text) {
  for (const FontRef& font : {embedded_font(), fallback_font()}) {
    bool all = true;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = next_code_point(text, i);
      if (c != 0xFE0E && c != 0xFE0F && font->glyph_for(c) == 0) all = false;
    }
    if (all) return true;
  }
  return false;
}

// No emoji text draws a missing-glyph box: it is either set in a font that has a
// glyph for each of its characters, or painted as one picture, exactly as an emoji
// node in the box the text gives it (its own design, else the smiley). A keycap
// asking for emoji (U+FE0F) is always one picture.
TEST(TextDraw, NoEmojiTextDrawsAMissingGlyphBox) {
  constexpr float kSize = 20, kX = 2, kBaseline = 20;
  Canvas canvas;
  std::size_t glyphs = 0, pictures = 0, failures = 0;
  for (const std::string& text : emoji_texts()) {
    canvas.pixmap = testing::blank(32, 28);
    const std::size_t lines_before = canvas.fonts.raster_cache.size();
    ASSERT_TRUE(canvas.draw(text_node(text, kX, kBaseline, kSize)));
    const bool set_in_a_font = canvas.fonts.raster_cache.size() != lines_before;
    const bool keycap = text.ends_with("\uFE0F\u20E3");
    bool sound = false;
    if (set_in_a_font) {
      sound = !keycap && one_font_has_glyphs(text);
      ++glyphs;
    } else {
      Pixmap alone = testing::blank(32, 28);
      ASSERT_TRUE(draw_emoji_node(alone, model::Emoji{text, kX, kBaseline - 0.85f * kSize, kSize, 1.0f}, {},
                                  canvas.context, 1.0f));
      sound = std::ranges::equal(alone.bytes(), canvas.pixmap.bytes());
      ++pictures;
    }
    if (!sound) {
      std::ostringstream code_points;
      for (std::size_t i = 0; i < text.size();) {
        code_points << " U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(next_code_point(text, i));
      }
      ADD_FAILURE() << code_points.str() << (set_in_a_font ? " is set in a font without its glyphs" : " is not one picture");
      if (++failures > 20) return;  // enough to see the pattern
    }
  }
  // ICU knows the emoji properties: about 1,400 code points, most of them pictures.
  EXPECT_GT(glyphs, 100u);
  EXPECT_GT(pictures, 3000u);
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
