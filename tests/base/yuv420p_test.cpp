#include "base/yuv420p.h"

#include <array>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Converts a frame of one colour and returns its (Y, Cb, Cr).
std::array<int, 3> convert_flat(Pixel pixel) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), pixel.begin(), pixel.end());
  std::vector<std::uint8_t> yuv(yuv420p_byte_count(2, 2));
  rgba_to_yuv420p(rgba, 2, 2, yuv);
  return {yuv[0], yuv[4], yuv[5]};
}

// Reference values: BT.601 limited range, 16 + 219/255 x luma weights and
// 128 + 224/255 x the colour differences, rounded to the nearest code.
TEST(Yuv420p, PrimariesAndGreysTakeTheLimitedRangeCodes) {
  struct Case {
    Pixel rgba;
    std::array<int, 3> yuv;
  } const kCases[] = {
      {{0, 0, 0, 255}, {16, 128, 128}},
      {{255, 255, 255, 255}, {235, 128, 128}},
      {{128, 128, 128, 255}, {126, 128, 128}},
      {{255, 0, 0, 255}, {81, 90, 240}},
      {{0, 255, 0, 255}, {145, 54, 34}},
      {{0, 0, 255, 255}, {41, 240, 110}},
      {{255, 0, 0, 0}, {81, 90, 240}},        // alpha is ignored
      {{100, 50, 25, 128}, {69, 110, 152}},   // premultiplied bytes taken as they are
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.rgba[0]) << "," << int(c.rgba[1]) << ","
                                    << int(c.rgba[2]) << "," << int(c.rgba[3]));
    EXPECT_EQ(convert_flat(c.rgba), c.yuv);
  }
}

TEST(Yuv420p, ByteCountRoundsChromaUp) {
  EXPECT_EQ(yuv420p_byte_count(1920, 1080), 1920u * 1080 * 3 / 2);
  EXPECT_EQ(yuv420p_byte_count(3, 3), 9u + 2 * 4);
  EXPECT_EQ(yuv420p_byte_count(1, 1), 3u);
  EXPECT_EQ(yuv420p_byte_count(0, 5), 0u);
}

// Identical rows: the column filter keeps each pixel pair's mean; an odd last
// column pairs with itself.
TEST(Yuv420p, ChromaAveragesPixelPairsAndPairsAnOddLastColumnWithItself) {
  const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  std::vector<std::uint8_t> rgba;
  for (int row = 0; row < 3; ++row)
    for (const Pixel& p : {red, blue, red}) rgba.insert(rgba.end(), p.begin(), p.end());
  std::vector<std::uint8_t> yuv(yuv420p_byte_count(3, 3), 0xEE);
  rgba_to_yuv420p(rgba, 3, 3, yuv);
  EXPECT_EQ(std::vector<std::uint8_t>(yuv.begin(), yuv.begin() + 9),
            (std::vector<std::uint8_t>{81, 41, 81, 81, 41, 81, 81, 41, 81}));
  EXPECT_EQ(std::vector<std::uint8_t>(yuv.begin() + 9, yuv.end()),
            (std::vector<std::uint8_t>{165, 90, 165, 90, 175, 240, 175, 240}));
}

// One blue row on black spreads down the chroma column as FFmpeg's bicubic
// kernel spreads it, negative lobes included; at the top edge the first row
// is repeated. Expected: FFmpeg's own values for these frames; its kernel
// coefficients are rounded differently, hence 1 code value of slack.
TEST(Yuv420p, ChromaColumnsFollowFfmpegsBicubicKernel) {
  auto cb_column = [](std::uint32_t blue_row) {
    std::vector<std::uint8_t> rgba(16 * 16 * 4, 0);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    for (std::uint32_t x = 0; x < 16; ++x) rgba[(blue_row * 16 + x) * 4 + 2] = 255;
    std::vector<std::uint8_t> yuv(yuv420p_byte_count(16, 16));
    rgba_to_yuv420p(rgba, 16, 16, yuv);
    std::vector<int> column;
    for (std::size_t cy = 0; cy < 8; ++cy) column.push_back(yuv[256 + cy * 8 + 5]);
    return column;
  };
  struct Case {
    std::uint32_t blue_row;
    std::vector<int> ffmpeg;
  } const kCases[] = {
      {6, {128, 127, 142, 177, 123, 128, 128, 128}},
      {7, {128, 128, 123, 177, 142, 127, 128, 128}},
      {0, {184, 122, 128, 128, 128, 128, 128, 128}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.blue_row);
    const std::vector<int> ours = cb_column(c.blue_row);
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], c.ffmpeg[i], 1) << i;
  }
}

// Rows are converted eight pixels at a time and their last pixels one by one.
// A noisy frame converted as it is and again moved right by two pixels (one
// chroma pair) puts every column in both kinds of step: the codes must move
// with it unchanged.
TEST(Yuv420p, EveryColumnConvertsAlikeWhereverItFallsInARow) {
  std::mt19937 rng(7);
  for (const std::uint32_t width : {1u, 7u, 8u, 15u, 17u, 22u, 33u}) {
    SCOPED_TRACE(width);
    const std::uint32_t height = 11, moved_width = width + 2;
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4), moved(std::size_t{moved_width} * height * 4);
    for (auto& byte : rgba) byte = rng() % 3 == 0 ? 255 : static_cast<std::uint8_t>(rng());
    for (auto& byte : moved) byte = static_cast<std::uint8_t>(rng());
    for (std::uint32_t y = 0; y < height; ++y)
      std::copy_n(rgba.begin() + std::size_t{y} * width * 4, width * 4,
                  moved.begin() + (std::size_t{y} * moved_width + 2) * 4);
    std::vector<std::uint8_t> yuv(yuv420p_byte_count(width, height)), moved_yuv(yuv420p_byte_count(moved_width, height));
    rgba_to_yuv420p(rgba, width, height, yuv);
    rgba_to_yuv420p(moved, moved_width, height, moved_yuv);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        ASSERT_EQ(yuv[y * width + x], moved_yuv[y * moved_width + x + 2]) << "luma " << x << "," << y;
    const std::uint32_t cw = (width + 1) / 2, moved_cw = cw + 1, ch = (height + 1) / 2;
    for (std::uint32_t plane = 0; plane < 2; ++plane)
      for (std::uint32_t y = 0; y < ch; ++y)
        for (std::uint32_t x = 0; x < cw; ++x)
          ASSERT_EQ(yuv[std::size_t{width} * height + plane * cw * ch + y * cw + x],
                    moved_yuv[std::size_t{moved_width} * height + plane * moved_cw * ch + y * moved_cw + x + 1])
              << "chroma plane " << plane << " at " << x << "," << y;
  }
}

// The vector kernels against the portable ones, value for value: widths 1 to 32
// end a row at every tail of the 8-pixel luma step combined with every tail of the
// 8-sample chroma step (half the width, rounded up); heights from 1 to past the
// column filter's eight taps reach both edges.
TEST(Yuv420p, VectorKernelsMatchThePortableOnesAtEveryTailLength) {
  std::mt19937 rng(19);
  for (std::uint32_t width = 1; width <= 32; ++width) {
    for (const std::uint32_t height : {1u, 2u, 3u, 8u, 13u}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
      // Noise with runs of full bytes, so that sums reach their largest values.
      for (auto& byte : rgba) byte = rng() % 4 == 0 ? 255 : static_cast<std::uint8_t>(rng());
      std::vector<std::uint8_t> vector(yuv420p_byte_count(width, height), 0xEE), portable(vector);
      rgba_to_yuv420p(rgba, width, height, vector, KernelPath::kVector);
      rgba_to_yuv420p(rgba, width, height, portable, KernelPath::kPortable);
      ASSERT_EQ(vector, portable);
    }
  }
}

// A span shorter than the frame is refused before anything is written, in every
// build: no out-of-bounds read or write.
TEST(Yuv420p, ShortSpansThrowAndWriteNothing) {
  const std::vector<std::uint8_t> rgba(5 * 3 * 4, 200);
  const std::size_t yuv_bytes = yuv420p_byte_count(5, 3);
  struct Case {
    const char* name;
    std::size_t rgba_bytes, yuv_bytes;
  } const kCases[] = {{"RGBA one byte short", rgba.size() - 1, yuv_bytes},
                      {"RGBA a row short", rgba.size() - 20, yuv_bytes},
                      {"yuv420p one byte short", rgba.size(), yuv_bytes - 1},
                      {"both empty", 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> yuv(c.yuv_bytes, 0xEE);
    EXPECT_THROW(rgba_to_yuv420p(std::span(rgba).first(c.rgba_bytes), 5, 3, yuv), std::invalid_argument);
    EXPECT_EQ(yuv, std::vector<std::uint8_t>(c.yuv_bytes, 0xEE));
  }
  EXPECT_EQ(yuv420p_byte_count(0xFFFFFFFF, 0xFFFFFFFF), SIZE_MAX);
}

}  // namespace
}  // namespace orvane::base
