// What this system's stb_image does with the inputs the fallback decoder
// (media/fallback_decoding.cpp) guards against or relies on, through its public
// interface. Each case shows a fault a guard there exists for: when stb_image
// changes, the case fails, and the guard is to be looked at again.
//
// Built with wrapping integer arithmetic and without the undefined-behaviour
// sanitizer: the header numbers below overflow stb_image's int, which is the
// fault shown; the decoder itself never hands stb_image such a header.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "media/stb_image_setup.h"
#include "stb_format_fixtures.h"

namespace orvane::media {
namespace {

using testing::bmp;
using testing::hdr;

const stbi_uc* as_stb(const std::string& bytes) {
  return reinterpret_cast<const stbi_uc*>(bytes.data());
}

std::string bmp_of_height(std::uint32_t low, std::uint32_t high) {
  std::string bytes = bmp(1, 1, std::string(4, '\x7f'));
  testing::put_le16(bytes, 22, low);
  testing::put_le16(bytes, 24, high);
  return bytes;
}

// The sizes stb_image reports for headers whose numbers are past the int range,
// or negative: the decoder refuses the first kind before stb_image reads them
// and takes the magnitude of a negative BMP height itself.
TEST(StbImageFaults, HeaderSizesAreReadIntoAnIntUnchecked) {
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;
  };
  const Case kCases[] = {
      // PNM numbers are read digit by digit into an int without a bound.
      {"ppm width 2^32 + 1 wraps to 1", "P6\n4294967297 1\n255\n", 1, 1},
      {"pgm height 2^31 wraps negative", "P5 1 2147483648 255\n", 1, INT_MIN},
      // A BMP height is its stored signed value: the loader takes its absolute
      // value as an int, which -2^31 has none of.
      {"bmp height -2", bmp_of_height(0xFFFE, 0xFFFF), 1, -2},
      {"bmp height -2^31", bmp_of_height(0, 0x8000), 1, INT_MIN},
      // An HDR size is read as a long and cut to an int.
      {"hdr height past long", hdr(1, 1, "").replace(38, 1, "99999999999999999999"), 1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int width = 0;
    int height = 0;
    int channels = 0;
    ASSERT_EQ(stbi_info_from_memory(as_stb(c.bytes), static_cast<int>(c.bytes.size()), &width,
                                    &height, &channels),
              1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// 16-bit PNM samples come out as the file's byte pairs, most significant byte
// first, not as numbers in this machine's order, and the 8-bit loader keeps
// the other byte of each: the decoder loads 16-bit and keeps each pair's
// first byte.
TEST(StbImageFaults, SixteenBitPnmSamplesKeepTheFileByteOrder) {
  const std::string pgm("P5 1 1 65535\n\x80\x01", 15);  // one sample, 0x8001
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_us* wide = stbi_load_16_from_memory(as_stb(pgm), static_cast<int>(pgm.size()), &width,
                                           &height, &channels, 0);
  ASSERT_NE(wide, nullptr) << stbi_failure_reason();
  unsigned char pair[2];
  std::memcpy(pair, wide, 2);
  stbi_image_free(wide);
  EXPECT_EQ(pair[0], 0x80);
  EXPECT_EQ(pair[1], 0x01);

  stbi_uc* narrow = stbi_load_from_memory(as_stb(pgm), static_cast<int>(pgm.size()), &width,
                                          &height, &channels, 0);
  ASSERT_NE(narrow, nullptr) << stbi_failure_reason();
  const unsigned char kept = narrow[0];
  stbi_image_free(narrow);
  EXPECT_EQ(kept, 0x01);
}

}  // namespace
}  // namespace orvane::media
