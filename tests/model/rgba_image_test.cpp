/*
 * Checks that an RGBA image holds exactly four bytes per pixel in rows without padding, and that
 * impossible sizes and wrong byte counts come back as errors.
 */
#include "model/rgba_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvane::model {
namespace {

TEST(RgbaImage, CreatesZeroedPixelsOfEdgeSizes) {
  struct Case {
    std::uint32_t width, height;
  };
  // A side of zero is valid and gives an image with no bytes, not an error.
  const Case kCases[] = {{0, 0}, {0, 7}, {7, 0}, {1, 1}, {3, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto image = RgbaImage::create(c.width, c.height);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    EXPECT_EQ(image->stride_bytes(), std::size_t{c.width} * 4);
    EXPECT_EQ(image->bytes().size(), std::size_t{c.width} * c.height * 4);
    for (const std::uint8_t byte : image->bytes()) ASSERT_EQ(byte, 0);
  }
}

// The product of the two sides still fits in 64 bits; only the factor of 4 overflows, so that step
// must be checked too.
TEST(RgbaImage, ByteCountOverflowIsRefusedBeforeAllocating) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // 2^32-1 squared times 4 exceeds 64 bits.
  EXPECT_EQ(rgba_byte_count(kMax, kMax), std::nullopt);
  EXPECT_EQ(rgba_byte_count(kMax, 1), std::size_t{kMax} * 4);
  const auto image = RgbaImage::create(kMax, kMax);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(message(image.error()), "image size 4294967295x4294967295 is too large");
}

TEST(RgbaImage, FromBytesChecksTheCount) {
  const auto ok = RgbaImage::from_bytes(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->row(0)[4], 5);

  // One byte short of 2 * 1 * 4 = 8 is already refused.
  const auto short_buffer = RgbaImage::from_bytes(2, 1, {1, 2, 3, 4, 5, 6, 7});
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(message(short_buffer.error()), "image of 2x1 needs 8 bytes, got 7");
}

// A row of two pixels takes 8 bytes, so row 1 starts at byte 8 and three rows make 24.
TEST(RgbaImage, RowsAreTightlyPacked) {
  auto image = RgbaImage::create(2, 3);
  ASSERT_TRUE(image.has_value());
  image->row(1)[0] = 9;
  EXPECT_EQ(image->bytes()[8], 9);
  std::vector<std::uint8_t> taken = std::move(*image).take_bytes();
  EXPECT_EQ(taken.size(), 24u);
  EXPECT_EQ(taken[8], 9);
}

}  // namespace
}  // namespace orvane::model
