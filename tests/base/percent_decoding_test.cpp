#include "base/percent_decoding.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(PercentDecoding, DecodesOnlyWellFormedEscapes) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  const Case kCases[] = {
      {"%3Csvg%20width%3D%221%22%2F%3e", "<svg width=\"1\"/>"},
      {"a+b", "a+b"},              // a plus sign is not a blank here
      {"100%", "100%"},            // "%" at the end
      {"%4", "%4"},                // one digit short
      {"%zz%41", "%zzA"},          // not hexadecimal, then a valid escape
      {"%%41", "%A"},
      {"%00", std::string(1, '\0')},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xFF"},             // bytes need not form UTF-8
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.decoded);
  }
}

}  // namespace
}  // namespace orvane::base
