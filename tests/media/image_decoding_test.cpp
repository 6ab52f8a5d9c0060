#include "media/image_decoding.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"

namespace orvane::media {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A valid PNG whose header claims another size (IHDR and its CRC rewritten).
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png = testing::png_bytes(1, 1, {1, 2, 3, 4});
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}

TEST(ImageDecoding, SniffsFormatsByLeadingBytes) {
  struct Case {
    std::string bytes;
    std::optional<RasterFormat> format;
  };
  const Case kCases[] = {
      {testing::png_bytes(1, 1, {0, 0, 0, 0}), RasterFormat::Png},
      {"\xff\xd8\xff\xe0", RasterFormat::Jpeg},
      {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), RasterFormat::Webp},
      {"GIF89a", RasterFormat::Gif},
      {"GIF87a", RasterFormat::Gif},
      {std::string("II*\0", 4), RasterFormat::Tiff},
      {std::string("MM\0*", 4), RasterFormat::Tiff},
      {testing::bmp_bytes(), RasterFormat::Bmp},
      {"P6\n1 1\n255\n", RasterFormat::Pnm},
      {"#?RADIANCE\n", RasterFormat::Hdr},
      {std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\0", 18), RasterFormat::Tga},
      {"<svg/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes.substr(0, 6));
    EXPECT_EQ(sniff_raster_format(as_bytes(c.bytes)), c.format);
  }
}

TEST(ImageDecoding, RefusesImagesOverTheMemoryLimitBeforeDecoding) {
  // 16384 x 8192 x 4 is exactly 512 MiB; one more row is over it.
  EXPECT_EQ(decode_raster_by_content(as_bytes(png_claiming(16384, 8193))).error(),
            "image of 16384x8193 pixels exceeds the decoder memory limit of 536870912 bytes");
  EXPECT_EQ(decode_raster_by_content(as_bytes(png_claiming(4294967295u / 2, 1))).error(),
            "Invalid IHDR data");  // libpng's own bound on a side
}

TEST(ImageDecoding, UnpremultipliesWithRounding) {
  std::vector<std::uint8_t> pixels = {64, 32, 16, 128, 10, 20, 30, 0, 255, 255, 255, 255, 1, 0, 0, 3};
  unpremultiply_rgba(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{128, 64, 32, 128, 0, 0, 0, 0, 255, 255, 255, 255, 85, 0, 0, 3}));
}

}  // namespace
}  // namespace orvane::media
