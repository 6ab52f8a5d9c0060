// A process locale whose decimal separator is a comma, for tests that show a
// reader or writer of numbers ignores the process locale.
#pragma once

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/process.h"

namespace orvane::locale_testing {

inline bool has_comma_decimal(const std::string& name) {
  const locale_t locale = newlocale(LC_NUMERIC_MASK, name.c_str(), locale_t{});
  if (!locale) return false;
  const bool comma = std::string(nl_langinfo_l(RADIXCHAR, locale)) == ",";
  freelocale(locale);
  return comma;
}

// A locale whose decimal separator is a comma: an installed one, else de_DE
// compiled with localedef into the test directory and found through LOCPATH
// (which the C library reads at every setlocale, but it remembers a locale it
// failed to find: the files must exist before the first look). nullopt when
// neither can be had.
inline std::optional<std::string> comma_decimal_locale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "es_ES.UTF-8", "it_IT.UTF-8"})
    if (has_comma_decimal(name)) return name;
  const std::string name = "de_DE.UTF-8";
  const std::filesystem::path dir = std::filesystem::path(ORVANE_TEST_TMP) / "locales";
  std::error_code ignored;
  if (!std::filesystem::exists(dir / name / "LC_NUMERIC", ignored)) {
    // Compiled aside and renamed into place, so a test running at the same
    // time never reads a half-written locale.
    const std::filesystem::path staging = dir / ("staging-" + std::to_string(::getpid()));
    std::filesystem::create_directories(staging, ignored);
    const std::string argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", (staging / name).string()};
    (void)base::run_to_completion(argv);  // warnings give a non-zero status; the check below decides
    std::filesystem::rename(staging / name, dir / name, ignored);
    std::filesystem::remove_all(staging, ignored);
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  if (has_comma_decimal(name)) return name;
  ::unsetenv("LOCPATH");
  return std::nullopt;
}

// Sets one category of the process locale for a scope.
class ScopedLocale {
 public:
  ScopedLocale(int category, const std::string& name) : category_(category) {
    saved_ = std::setlocale(category, nullptr);
    set_ = std::setlocale(category, name.c_str()) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(category_, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool set() const { return set_; }

 private:
  int category_;
  std::string saved_;
  bool set_ = false;
};

}  // namespace orvane::locale_testing
