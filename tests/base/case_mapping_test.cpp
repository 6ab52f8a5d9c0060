#include "base/case_mapping.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "comma_locale.h"

namespace orvane::base {
namespace {

TEST(CaseMapping, FullMappingsByTheRootRules) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view lower;
    std::string_view upper;
  };
  const Case kCases[] = {
      {"empty", "", "", ""},
      {"ascii", "Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
      {"latin letters", "Éclair à Ñandú", "éclair à ñandú", "ÉCLAIR À ÑANDÚ"},
      {"sharp s grows to two letters", "straße", "straße", "STRASSE"},
      {"dotted capital I keeps its dot as a combining mark", "İ", "i\xCC\x87", "İ"},
      {"no Turkish rules: i and I map to each other", "iI", "ii", "II"},
      {"final sigma at the end of a word only", "ΟΔΟΣ ΣΑ", "οδος σα", "ΟΔΟΣ ΣΑ"},
      {"cyrillic", "Привет", "привет", "ПРИВЕТ"},
      {"ill-formed UTF-8 reads as U+FFFD", "A\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode_lower(c.input), c.lower);
    EXPECT_EQ(unicode_upper(c.input), c.upper);
  }
}

// The C library's "C" locale maps no letter outside ASCII; the mapping must
// not follow it.
TEST(CaseMapping, IgnoresTheProcessLocale) {
  locale_testing::ScopedLocale locale(LC_ALL, "C");
  ASSERT_TRUE(locale.set());
  EXPECT_EQ(unicode_upper("é"), "É");
  EXPECT_EQ(unicode_lower("Σ"), "σ");
}

// Text longer than one piece is mapped in pieces cut between words, so the
// final form of sigma is chosen as in the whole text.
TEST(CaseMapping, LongTextKeepsWordContextAcrossPieces) {
  std::string text, lower;
  while (text.size() < 3u << 20) {
    text += "ΟΔΟΣ ΣΑ ";
    lower += "οδος σα ";
  }
  EXPECT_EQ(unicode_lower(text), lower);
  EXPECT_EQ(unicode_upper(lower), text);
}

}  // namespace
}  // namespace orvane::base
