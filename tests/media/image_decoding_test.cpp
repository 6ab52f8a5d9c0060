#include "media/image_decoding.h"

#include <gtest/gtest.h>

#include "../child_peak_memory.h"
#include "image_fixtures.h"
#include "stb_format_fixtures.h"

namespace orvane::media {
namespace {

using testing::bmp;
using testing::hdr;
using testing::tga;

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

TEST(ImageDecoding, FallbackFormatsDecodeToRgba) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
  };
  const std::vector<std::uint8_t> red_blue = {255, 0, 0, 255, 0, 0, 255, 255};
  const std::string eight_reds =  // a run-length coded scanline: runs of 8 per channel
      std::string("\x02\x02\x00\x08", 4) + std::string("\x88\x80\x88\x00\x88\x00\x88\x81", 8);
  std::vector<std::uint8_t> reds;
  for (int i = 0; i < 8; ++i) reds.insert(reds.end(), {255, 0, 0, 255});
  const Case kCases[] = {
      {"bmp", testing::bmp_bytes(), 2, 1, red_blue},
      {"ppm", std::string("P6\n2 1\n255\n\xff\0\0\0\0\xff", 17), 2, 1, red_blue},
      // 16-bit samples keep their high byte (stb_image 2.27 read past its
      // buffer widening these to RGBA).
      {"16-bit ppm", std::string("P6 2 1 65535\n\xff\xff\0\0\0\0\0\0\0\0\xff\xff", 25), 2, 1,
       red_blue},
      // PNM samples are big-endian: the first byte of each pair is kept.
      {"16-bit pgm", std::string("P5 2 1 65535\n\x80\x01\x12\xff", 17), 2, 1,
       {128, 128, 128, 255, 18, 18, 18, 255}},
      {"pgm with a comment", "P5\n# c\n2 1\n255\n\x10\x20", 2, 1,
       {16, 16, 16, 255, 32, 32, 32, 255}},
      {"tga", tga(2, 2, 1, 24, std::string("\0\0\xff\xff\0\0", 6)), 2, 1, red_blue},
      {"tga with alpha", tga(2, 1, 1, 32, std::string("\0\0\xff\x80", 4)), 1, 1, {255, 0, 0, 128}},
      {"run-length tga", tga(10, 2, 1, 24, std::string("\x81\0\xff\0", 4)), 2, 1,
       {0, 255, 0, 255, 0, 255, 0, 255}},
      {"flat hdr", hdr(1, 1, std::string("\x80\0\0\x81", 4)), 1, 1, {255, 0, 0, 255}},
      {"run-length hdr", hdr(8, 1, eight_reds), 8, 1, reds},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_raster_by_content(as_bytes(c.bytes));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    EXPECT_EQ(std::vector<std::uint8_t>(image->bytes().begin(), image->bytes().end()), c.rgba);
  }
}

// A header that declares more pixels than its input holds is refused: before
// decoding when even the format's best compression could not hold them (a
// 19-byte TGA declaring 11585x11585 pixels decoded into 512 MiB twice over),
// else when decoding reads past the end (a run-length HDR scanline cut short
// never finished). Run in a process of its own, whose peak memory is measured
// and which is killed if it hangs.
TEST(ImageDecoding, FallbackDecoderRefusesPixelsTheInputCannotHold) {
  if (peak_memory::checked_in_child(64 * 1024, std::chrono::seconds(60))) return;
  struct Case {
    const char* name;
    std::string bytes;
    const char* size;
  };
  const Case kCases[] = {
      // Bombs: a header and next to no data.
      {"run-length tga", tga(10, 11585, 11585, 24, "\x80"), "11585x11585"},
      {"grey run-length tga", tga(11, 11585, 11585, 8, "\x80"), "11585x11585"},
      {"tga", tga(2, 11585, 11585, 24, "\x80"), "11585x11585"},
      {"ppm", "P6 8192 8192 255\n", "8192x8192"},
      {"16-bit pgm", "P5 16384 4096 65535\n", "16384x4096"},
      {"bmp", bmp(11585, 11585, ""), "11585x11585"},
      {"run-length hdr", hdr(8192, 4096, ""), "8192x4096"},
      {"flat hdr", hdr(7, 4000000, ""), "7x4000000"},
      // Data that ends part way.
      {"hdr scanline cut short", hdr(16, 4, std::string("\x02\x02\x00\x10\x90", 5)), "16x4"},
      {"ppm one byte short", std::string("P6 2 2 255\n") + std::string(11, '\x7f'), "2x2"},
      {"tga one byte short", tga(2, 2, 2, 24, std::string(11, '\x7f')), "2x2"},
      {"bmp one row short", bmp(2, 2, std::string(8, '\x7f')), "2x2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_raster_by_content(as_bytes(c.bytes));
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(),
              std::string("image data ends before the ") + c.size + " pixels its header declares");
  }
}

// Sizes a header gives beyond the int range the fallback decoder reads them
// into are refused, not wrapped round to a size the header never declared.
TEST(ImageDecoding, FallbackDecoderRefusesSizesOutOfRange) {
  std::string bmp_bottom_up = bmp(1, 1, std::string(4, '\x7f'));
  testing::put_le16(bmp_bottom_up, 22, 0);  // height -2^31, which has no absolute value as an int
  testing::put_le16(bmp_bottom_up, 24, 0x8000);
  const std::string kCases[] = {
      std::string("P6\n4294967297 1\n255\n") + std::string(3, '\x7f'),
      std::string("P5 1 2147483648 255\n") + std::string(4, '\x7f'),
      std::string("P5 1 1 # max\n99999999999999999999\n") + std::string(4, '\x7f'),
      bmp_bottom_up,
      hdr(1, 1, std::string(4, '\x7f')).replace(38, 1, "99999999999999999999"),  // the height
  };
  for (const std::string& bytes : kCases) {
    SCOPED_TRACE(bytes.substr(0, 48));
    const auto image = decode_raster_by_content(as_bytes(bytes));
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "image size in its header is out of range");
  }
  // The largest number an int holds is read as itself, and a BMP height of
  // one more than -2^31 as its magnitude.
  EXPECT_EQ(decode_raster_by_content(as_bytes("P5 1 2147483647 255\n\x7f")).error(),
            "image of 1x2147483647 pixels exceeds the decoder memory limit of 536870912 bytes");
  std::string tallest_top_down = bmp(1, 1, std::string(4, '\x7f'));
  tallest_top_down[25] = '\x80';  // height 0x80000001: -(2^31 - 1)
  EXPECT_EQ(decode_raster_by_content(as_bytes(tallest_top_down)).error(),
            "image of 1x2147483647 pixels exceeds the decoder memory limit of 536870912 bytes");
}

// A negative BMP height stores the rows top-down, as many writers do; the
// image is the height's magnitude, rows in the order the sign gives.
TEST(ImageDecoding, BmpRowsFollowTheSignOfTheHeight) {
  // Two one-pixel rows of 24-bit BGR, each padded to 4 bytes: red first, then blue.
  const std::string rows = std::string("\x00\x00\xff\x00", 4) + std::string("\xff\x00\x00\x00", 4);
  std::string top_down = bmp(1, 2, rows);
  testing::put_le16(top_down, 22, 0xFFFE);  // height -2
  testing::put_le16(top_down, 24, 0xFFFF);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint8_t top_red;  // the red channel of the top row
  };
  const Case kCases[] = {
      {"bottom-up: the first row stored is the bottom one", bmp(1, 2, rows), 0},
      {"top-down: the first row stored is the top one", top_down, 255},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_raster_by_content(as_bytes(c.bytes));
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->width(), 1u);
    ASSERT_EQ(image->height(), 2u);
    EXPECT_EQ(image->bytes()[0], c.top_red);
    EXPECT_EQ(image->bytes()[4], 255 - c.top_red);
  }
}

TEST(ImageDecoding, UnpremultipliesWithRounding) {
  std::vector<std::uint8_t> pixels = {64, 32, 16, 128, 10, 20, 30, 0, 255, 255, 255, 255, 1, 0, 0, 3};
  unpremultiply_rgba(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{128, 64, 32, 128, 0, 0, 0, 0, 255, 255, 255, 255, 85, 0, 0, 3}));
}

}  // namespace
}  // namespace orvane::media
