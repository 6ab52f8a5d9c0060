#include "base/source_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::base {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A data URI longer than 48 characters keeps its first 48 characters and names
// the byte length of its trimmed text; a shorter one, and anything that is not
// a data URI, is kept whole as given. A character is a scalar value: the cut
// never falls inside a UTF-8 sequence.
TEST(SourceInMessage, ShortensOnlyLongDataUris) {
  const std::string prefix = "data:image/png;base64,";  // 22 characters
  const std::string at_limit = prefix + std::string(26, 'A');
  const std::string over_limit = prefix + std::string(27, 'A');
  const std::string first_48 = prefix + std::string(26, 'A');
  struct Case {
    const char* name;
    std::string source;
    std::string named;
  };
  const Case kCases[] = {
      {"48 characters", at_limit, at_limit},
      {"49 characters", over_limit, first_48 + "... (49 bytes)"},
      {"7 KB", prefix + std::string(7000, 'A'), first_48 + "... (7022 bytes)"},
      {"white space is not counted", " \n" + over_limit + "\t", first_48 + "... (49 bytes)"},
      {"short, with white space", " data:,x ", " data:,x "},
      {"empty payload", "data:,", "data:,"},
      // "é" is 2 bytes: 6 + 42 characters, 6 + 84 bytes kept of 6 + 100.
      {"two-byte characters", "data:," + repeat("é", 50), "data:," + repeat("é", 42) + "... (106 bytes)"},
      {"four-byte characters", "data:," + repeat("😀", 43), "data:," + repeat("😀", 42) + "... (178 bytes)"},
      {"a sequence across the cut", "data:," + std::string(41, 'A') + "€BB",
       "data:," + std::string(41, 'A') + "€... (52 bytes)"},
      // A truncated four-byte sequence is one character, kept or cut whole.
      {"ill-formed bytes across the cut", "data:," + std::string(41, 'A') + "\xF0\x9F\x98" + "BB",
       "data:," + std::string(41, 'A') + "\xF0\x9F\x98" + "... (52 bytes)"},
      {"absolute path", "/tmp/" + std::string(200, 'a') + ".png", "/tmp/" + std::string(200, 'a') + ".png"},
      {"file URI", "file:///tmp/" + std::string(200, 'a'), "file:///tmp/" + std::string(200, 'a')},
      {"remote URI", "https://example.com/" + std::string(200, 'a'), "https://example.com/" + std::string(200, 'a')},
      {"capital scheme", "DATA:image/png;base64," + std::string(200, 'A'), "DATA:image/png;base64," + std::string(200, 'A')},
      {"data URI inside a path", "./data:" + std::string(200, 'a'), "./data:" + std::string(200, 'a')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source_in_message(c.source), c.named);
  }
}

}  // namespace
}  // namespace orvane::base
