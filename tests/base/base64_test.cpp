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

// Every layout of s symbols before the first "=" and p "=" signs after them,
// for each s mod 4 and p from 0 to 3: only (0, 0), (2, 2) and (3, 1) decode;
// s mod 4 = 1 is a length fault whatever follows; the rest is a padding fault
// at the first "=" (or where it belongs). Offsets are those the browser
// payload's texts print, so they are checked as well.
TEST(Base64, AcceptsOnlyCanonicalPaddingForEveryLayout) {
  struct Case {
    const char* encoded;
    const char* decoded;  // nullptr when it fails
    Base64Error::Kind kind;
    std::size_t offset;
  };
  using enum Base64Error::Kind;
  const Case kCases[] = {
      // s mod 4 = 0
      {"Zm9v", "foo", {}, 0},
      {"Zm9v=", nullptr, InvalidPadding, 4},
      {"Zm9v==", nullptr, InvalidPadding, 4},
      {"Zm9v===", nullptr, InvalidPadding, 4},
      {"=", nullptr, InvalidPadding, 0},
      // s mod 4 = 1: the length of the whole text
      {"Zm9vZ", nullptr, InvalidLength, 5},
      {"Zm9vZ=", nullptr, InvalidLength, 6},
      {"Zm9vZ==", nullptr, InvalidLength, 7},
      {"Zm9vZ===", nullptr, InvalidLength, 8},
      // s mod 4 = 2
      {"Zm9vZg", nullptr, InvalidPadding, 6},
      {"Zm9vZg=", nullptr, InvalidPadding, 6},
      {"Zm9vZg==", "foof", {}, 0},
      {"Zm9vZg===", nullptr, InvalidPadding, 6},
      {"AA", nullptr, InvalidPadding, 2},
      // s mod 4 = 3
      {"Zm9vZm8", nullptr, InvalidPadding, 7},
      {"Zm9vZm8=", "foofo", {}, 0},
      {"Zm9vZm8==", nullptr, InvalidPadding, 7},
      {"Zm9vZm8===", nullptr, InvalidPadding, 7},
      {"AAAAAA=", nullptr, InvalidPadding, 6},
      // "=" followed by symbols
      {"Zg==Zm9v", nullptr, InvalidPadding, 2},
      {"Zm=v", nullptr, InvalidPadding, 2},
      {"Zm9v=Zm9v", nullptr, InvalidPadding, 4},
      {"Z=AA", nullptr, InvalidLength, 4},  // s mod 4 = 1 comes first
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encoded);
    auto decoded = decode_base64(c.encoded);
    if (c.decoded != nullptr) {
      ASSERT_TRUE(decoded.has_value()) << base64_error_message(decoded.error());
      EXPECT_EQ(as_text(*decoded), c.decoded);
      continue;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_EQ(decoded.error().offset, c.offset);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    const char* encoded;
    const char* message;
  };
  const Case kCases[] = {
      // A byte outside the alphabet is named wherever it stands, before the layout.
      {"Zm9v\nYmFy", "invalid byte 0x0A at offset 4"},
      {"Zm9v YmFy", "invalid byte 0x20 at offset 4"},
      {"Zm9vYmE-", "invalid byte 0x2D at offset 7"},
      {"Zg=A\n", "invalid byte 0x0A at offset 4"},
      {"Zm9vZ\x80", "invalid byte 0x80 at offset 5"},
      // The layout.
      {"Zg", "invalid padding at offset 2"},  // padding left out
      {"Zg=", "invalid padding at offset 2"},
      {"Zm9vY", "invalid length"},
      {"Z===", "invalid length"},
      {"Zg==Zm9v", "invalid padding at offset 2"},
      {"Zm=v", "invalid padding at offset 2"},
      // Stray trailing bits: low bits set under padding; the layout comes first.
      {"Zh==", "invalid last symbol 0x68 at offset 1"},
      {"Zm9=", "invalid last symbol 0x39 at offset 2"},
      {"Zm9vYmFyZh==", "invalid last symbol 0x68 at offset 9"},
      {"Zh", "invalid padding at offset 2"},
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
