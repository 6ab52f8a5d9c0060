#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::base {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    const char* encoded;
    const char* decoded;
  };
  // RFC 4648 section 10 test vectors, plus the two symbols outside letters and digits.
  const Case kCases[] = {
      {"", ""},           {"Zg==", "f"},         {"Zm8=", "fo"},
      {"Zm9v", "foo"},    {"Zm9vYg==", "foob"},  {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encoded);
    auto decoded = decode_base64(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << base64_error_message(decoded.error());
    EXPECT_EQ(as_text(*decoded), c.decoded);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    const char* encoded;
    const char* message;
  };
  const Case kCases[] = {
      {"Zm9v\nYmFy", "invalid byte 0x0A at offset 4"},
      {"Zm9v YmFy", "invalid byte 0x20 at offset 4"},
      {"Zm9vYmE-", "invalid byte 0x2D at offset 7"},
      {"Zg", "invalid length"},          // padding left out
      {"Zm9vY", "invalid length"},
      {"Zg=", "invalid length"},
      {"Z===", "invalid padding at offset 1"},
      {"Zg==Zm9v", "invalid padding at offset 2"},
      {"Zm=v", "invalid padding at offset 2"},
      {"Zh==", "invalid last symbol 0x68 at offset 1"},  // low bits set under padding
      {"Zm9=", "invalid last symbol 0x39 at offset 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encoded);
    auto decoded = decode_base64(c.encoded);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(base64_error_message(decoded.error()), c.message);
  }
}

}  // namespace
}  // namespace orvane::base
