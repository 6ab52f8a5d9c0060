/*
 * Checks the emoji painter through its output: the raster size chosen for a font size, then the
 * colours of single pixels in painted images. A helper paints a text at a given side length, and
 * another reads one pixel back as four bytes for an exact comparison. Probes sit inside flat areas
 * of a design or in its clear surroundings, so most expected values are plain fill colours.
 */
#include "scene/emoji_paint.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace orvane::scene {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Pixels are four bytes each, so x = 2 reads bytes 8 to 11 of the row. Nothing here checks bounds:
// x and y must lie inside the image.
Rgba pixel(const model::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto row = image.row(y);
  return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
}

// EXPECT rather than ASSERT, because a fatal assertion can only return from a void function. After
// a failure the caller gets a default-constructed image.
model::RgbaImage paint(std::string_view text, std::uint32_t px) {
  auto image = paint_emoji(text, px);
  EXPECT_TRUE(image);
  return image ? std::move(*image) : model::RgbaImage{};
}

TEST(EmojiPaint, PixelSize) {
  // Sizes round to the nearest pixel and are held to 8..1024: 63.5 gives 64, 1023.4 gives 1023, 5
  // gives 8. NaN takes the lower bound.
  const std::pair<float, std::uint32_t> kCases[] = {
      {64, 64},   {63.6f, 64},  {63.5f, 64}, {5, 8},      {0, 8},        {-3, 8},
      {std::numeric_limits<float>::quiet_NaN(), 8}, {1023.4f, 1023}, {1023.5f, 1024}, {1500, 1024},
      {std::numeric_limits<float>::infinity(), 1024},
  };
  for (const auto& [size, px] : kCases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(emoji_pixel_size(size), px);
  }
}

// At 100 px every design coordinate is a pixel coordinate.
TEST(EmojiPaint, ProbesAt100Pixels) {
  struct Probe {
    const char* name;
    const char* text;
    std::uint32_t x, y;
    Rgba rgba;
  };
  const Rgba kClear = {0, 0, 0, 0};
  // A sequence without a design falls back to the smiley, so the skin-toned thumb expects FFD600
  // where the plain thumb has FFCA28.
  const Probe kProbes[] = {
      {"smiley face", "?", 50, 50, {0xFF, 0xD6, 0x00, 255}},
      {"smiley corner", "?", 0, 0, kClear},
      {"smiley corner, far", "?", 99, 99, kClear},
      {"smiley eye", "?", 36, 42, {0x42, 0x42, 0x42, 255}},
      {"empty text is the smiley", "", 50, 50, {0xFF, 0xD6, 0x00, 255}},
      {"direct hit centre", "\U0001F3AF", 50, 50, {0xFF, 0xD6, 0x00, 255}},
      {"direct hit at distance 25", "\U0001F3AF", 75, 50, {255, 255, 255, 255}},
      {"direct hit outer ring", "\U0001F3AF", 50, 12, {0xE5, 0x1C, 0x23, 255}},
      {"direct hit corner", "\U0001F3AF", 2, 2, kClear},
      {"heart", "\u2764", 50, 50, {0xE5, 0x1C, 0x23, 255}},
      {"heart with selector", "\u2764\uFE0F", 50, 50, {0xE5, 0x1C, 0x23, 255}},
      {"heart with leading selector", "\uFE0F\u2764", 50, 50, {0xE5, 0x1C, 0x23, 255}},
      {"star", "\u2B50", 50, 50, {0xFF, 0xD7, 0x00, 255}},
      {"black star", "\u2605", 50, 50, {0xFF, 0xD7, 0x00, 255}},
      {"high voltage", "\u26A1", 50, 47, {0xFF, 0xEB, 0x3B, 255}},
      {"fire core", "\U0001F525", 50, 75, {0xFF, 0xEB, 0x3B, 255}},
      {"robot head", "\U0001F916", 25, 75, {0x90, 0xA4, 0xAE, 255}},
      {"clapper board", "\U0001F3AC", 50, 60, {0x26, 0x32, 0x38, 255}},
      {"thumbs up", "\U0001F44D", 60, 60, {0xFF, 0xCA, 0x28, 255}},
      {"thumbs up with selector", "\U0001F44D\uFE0F", 60, 60, {0xFF, 0xCA, 0x28, 255}},
      {"thumbs up with skin tone is unknown", "\U0001F44D\U0001F3FD", 60, 60, {0xFF, 0xD6, 0x00, 255}},
      {"space then fire is unknown", " \U0001F525", 50, 50, {0xFF, 0xD6, 0x00, 255}},
      {"flag is unknown", "\U0001F1EB\U0001F1F7", 50, 50, {0xFF, 0xD6, 0x00, 255}},
  };
  for (const Probe& p : kProbes) {
    SCOPED_TRACE(p.name);
    const model::RgbaImage image = paint(p.text, 100);
    // Fatal, so that a failed paint ends the test before pixels are read outside the image.
    ASSERT_EQ(image.width(), 100u);
    ASSERT_EQ(image.height(), 100u);
    EXPECT_EQ(pixel(image, p.x, p.y), p.rgba);
  }
}

TEST(EmojiPaint, TranslucentStrokesComeOutStraight) {
  // The heart's highlight is white at alpha 160 over red: straight alpha keeps the
  // blend, and the raster stays opaque where the heart is.
  const model::RgbaImage heart = paint("\u2764", 100);
  const Rgba on_highlight = pixel(heart, 35, 12);
  EXPECT_EQ(on_highlight[3], 255);
  // 1C is the green of the bare heart; full highlight coverage would give about 28 + 227 x 160 /
  // 255 = 170. Any rise passes, so partial coverage is enough.
  EXPECT_GT(on_highlight[1], 0x1C);
}

TEST(EmojiPaint, ShadowsScaleWithTheRaster) {
  // At 200 px the bolt's shadow lies 4 px right of and below the bolt: the bolt's
  // left wing ends at row 104 (design y 52), its shadow at row 108.
  const model::RgbaImage bolt = paint("\u26A1", 200);
  const model::RgbaImage same = paint("\u26A1", 200);
  EXPECT_EQ(bolt, same);
  // Column 64 is probed on each side of both edges: row 102 is bolt, 106 shadow only, 109 past
  // both.
  EXPECT_EQ(pixel(bolt, 64, 102), (Rgba{0xFF, 0xEB, 0x3B, 255}));
  EXPECT_EQ(pixel(bolt, 64, 106), (Rgba{0xEF, 0x6C, 0x00, 255}));
  EXPECT_EQ(pixel(bolt, 64, 109), (Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvane::scene
