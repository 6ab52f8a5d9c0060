// Scripts read and write numbers and map letter case the same way whatever the
// process locale says: a comma as LC_NUMERIC's decimal separator, or the "C"
// LC_CTYPE that maps no letter outside ASCII, changes no result.
#include <clocale>
#include <optional>
#include <string>

#include "../../base/comma_locale.h"
#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using locale_testing::comma_decimal_locale;
using locale_testing::ScopedLocale;

TEST(ProcessLocale, CommaDecimalSeparatorChangesNoNumber) {
  const std::optional<std::string> name = comma_decimal_locale();
  if (!name) GTEST_SKIP() << "no comma-decimal locale: neither installed nor buildable with localedef "
                             "(Debian: the locales package provides the de_DE source)";
  ScopedLocale numeric(LC_NUMERIC, *name);
  ASSERT_TRUE(numeric.set());
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  const testing::Case kCases[] = {
      {"1.5 + 0.25", "1.75"},
      {"let x = 2.5e-3; x * 1_000.0", "2.5"},
      {"1. + 2.5", "3.5"},
      {"1.5.to_string() + \" \" + `${0.25}`", "\"1.5 0.25\""},
      {"parse_float(\"3.75\") + parse_float(\"-1e2\")", "-96.25"},
      {"[1.0e20, 1e-7, 0.1 + 0.2]", "[1e20, 0.0000001, 0.30000000000000004]"},
  };
  CHECK_TABLE(kCases);
}

TEST(ProcessLocale, CaseMappingIsTheSameInEveryLocale) {
  for (const char* name : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(name);
    ScopedLocale ctype(LC_CTYPE, name);
    ASSERT_TRUE(ctype.set());
    const testing::Case kCases[] = {
        {"\"héllo Wörld\".to_upper()", "\"HÉLLO WÖRLD\""},
        {"let s = \"ÀÉÎ\"; s.make_lower(); s", "\"àéî\""},
        {"\"straße\".to_upper()", "\"STRASSE\""},
        {"\"ΟΔΟΣ\".to_lower()", "\"οδος\""},
        {"['é'.to_upper(), 'Ω'.to_lower(), 'ß'.to_upper(), 'i'.to_upper()]", "['É', 'ω', 'ß', 'I']"},
        {"['\\u00a0'.is_whitespace(), '\\u3000'.is_whitespace(), 'x'.is_whitespace()]", "[true, true, false]"},
    };
    CHECK_TABLE(kCases);
  }
}

}  // namespace
}  // namespace orvane::script::rhai
