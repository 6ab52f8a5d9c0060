#include "model/white_space.h"

#include <gtest/gtest.h>

namespace orvane::model {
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

}  // namespace
}  // namespace orvane::model
