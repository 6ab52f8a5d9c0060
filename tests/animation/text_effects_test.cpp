#include "animation/text_effects.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "scene/text_unicode.h"

namespace orvane::animation {
namespace {

TEST(ScrambleText, RevealsFromTheLeft) {
  const struct {
    const char* text;
    double progress;
    std::uint64_t seed;
    const char* expected;
  } kCases[] = {
      {"HELLO WORLD", 0.5, 42, "HELLO $CS8>"},
      {"HELLO WORLD", 0.99, 42, "HELLO WORLC"},
      {"HELLO WORLD", 1.0, 42, "HELLO WORLD"},
      {"HELLO WORLD", 7.0, 42, "HELLO WORLD"},
      {"HELLO WORLD", 0.0, 3, "O4+L1 IY&FV"},
      {"HELLO WORLD", -2.0, 3, "O4+L1 IY&FV"},
      {"HELLO WORLD", std::numeric_limits<double>::quiet_NaN(), 3, "O4+L1 IY&FV"},
      {"abc", 0.0, 0, "AQ6"},
      {"", 0.3, 42, ""},
      {"", 1.0, 42, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.progress));
    EXPECT_EQ(scramble_text(c.text, c.progress, c.seed), c.expected);
  }
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(scene::next_code_point(text, pos));
  return out;
}

TEST(ScrambleText, KeepsWhiteSpaceAndCountsCharacters) {
  // Tab, line feed, no-break space, ideographic space; an emoji and an accented
  // letter are one character each.
  const std::string text = "a\tb\nc\xC2\xA0" "d\xE3\x80\x80\xF0\x9F\x98\x80\xC3\xA9";
  const std::u32string out = code_points(scramble_text(text, 0.0, 7));
  const std::u32string in = code_points(text);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (scene::is_white_space(in[i])) {
      EXPECT_EQ(out[i], in[i]) << "index " << i;
    } else {
      EXPECT_LT(out[i], 0x80u) << "index " << i;
      EXPECT_FALSE(scene::is_white_space(out[i])) << "index " << i;
    }
  }
}

TEST(ScrambleText, ChangesOnlyInFiftySteps) {
  // 0.50 and 0.51 share step 25, and reveal the same 5 of 11 characters.
  EXPECT_EQ(scramble_text("HELLO WORLD", 0.50, 9), scramble_text("HELLO WORLD", 0.51, 9));
  EXPECT_NE(scramble_text("HELLO WORLD", 0.50, 9), scramble_text("HELLO WORLD", 0.52, 9));
}

TEST(TypewriterText, ShowsAGrowingPrefix) {
  const struct {
    const char* text;
    double progress;
    bool show_cursor;
    char32_t cursor;
    const char* expected;
  } kCases[] = {
      {"Hello", 0.0, true, U'|', "|"},
      {"Hello", 0.3, true, U'|', "He|"},  // 1.5 rounds up
      {"Hello", 0.5, true, U'|', "Hel|"},
      {"Hello", 0.5, false, U'|', "Hel"},
      {"Hello", 1.0, true, U'|', "Hello"},
      {"Hello", 3.0, true, U'|', "Hello"},
      {"Hello", -1.0, true, U'_', "_"},
      {"Hello", std::numeric_limits<double>::quiet_NaN(), true, U'|', "|"},
      {"", 0.0, true, U'|', ""},
      {"\xC3\xA9t\xC3\xA9!", 0.5, true, U'\u2588', "\xC3\xA9t\xE2\x96\x88"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 0.5, false, U'|', "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.progress));
    EXPECT_EQ(typewriter_text(c.text, c.progress, c.show_cursor, c.cursor), c.expected);
  }
}

}  // namespace
}  // namespace orvane::animation
