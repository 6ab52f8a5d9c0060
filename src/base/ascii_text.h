// ASCII-only text helpers that must not depend on the C locale: names of
// codecs, backends and settings compared without regard to case, hex digits.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// `text` with A-Z lower-cased; every other byte, non-ASCII UTF-8 included,
// unchanged.
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether `c` is an ASCII letter or digit (0-9, A-Z, a-z).
[[nodiscard]] constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace orvane::base
