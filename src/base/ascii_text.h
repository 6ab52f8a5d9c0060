// ASCII-only text helpers that must not depend on the C locale: names of
// codecs, backends and settings compared without regard to case, hex digits.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// `c` lower-cased when it is A-Z; every other byte, non-ASCII UTF-8 included,
// unchanged.
[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z lower-cased, byte by byte as ascii_lower(char).
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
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
