#include "base/unicode_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(TrimWhiteSpace, RemovesTheWhiteSpacePropertyAtBothEnds) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"only spaces", " \t\n\v\f\r ", ""},
      {"ascii", "  a b  ", "a b"},
      {"next line U+0085", "\xC2\x85x\xC2\x85", "x"},
      {"no-break space U+00A0", "\xC2\xA0x", "x"},
      {"em space U+2003 and ideographic U+3000", "\xE2\x80\x83x\xE3\x80\x80", "x"},
      {"line separator U+2028", "x\xE2\x80\xA8", "x"},
      {"zero-width space U+200B is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"byte-order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"a lone continuation byte stays", "\x85x\x85", "\x85x\x85"},
      {"a truncated sequence stays", "x\xE3\x80", "x\xE3\x80"},
      {"an overlong space stays", "\xC0\xA0x", "\xC0\xA0x"},
      {"inner white space stays",
       "\xC2\xA0"
       "a\xC2\xA0"
       "b\xC2\xA0",
       "a\xC2\xA0"
       "b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.input), c.expected);
  }
}

TEST(NextCodePoint, IllFormedInputReadsAsTheCallerChooses) {
  struct Case {
    const char* name;
    std::string_view input;
    std::vector<char32_t> each_byte;
    std::vector<char32_t> maximal_subpart;
  };
  const Case kCases[] = {
      {"well-formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600},
       {U'a', 0xE9, 0x20AC, 0x1F600}},
      {"truncated three-byte sequence", "\xE2\x82x", {0xFFFD, 0xFFFD, U'x'}, {0xFFFD, U'x'}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {0xFFFD, 0xFFFD, 0xFFFD}},
      {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}, {0xFFFD, 0xFFFD}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
       {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"truncated four-byte sequence", "\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}, {0xFFFD}},
  };
  const auto decode = [](std::string_view text, IllFormedUtf8 mode) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i, mode));
    return out;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.input, IllFormedUtf8::kReplaceEachByte), c.each_byte);
    EXPECT_EQ(decode(c.input, IllFormedUtf8::kReplaceMaximalSubpart), c.maximal_subpart);
  }
}

}  // namespace
}  // namespace orvane::base
