/*
 * Converts between byte offsets and character positions in UTF-8 text, and searches by byte.
 */
#include "script/rhai/text.h"

#include <cstring>

#include "base/unicode_text.h"

namespace orvane::script::rhai {

char32_t decode_utf8(std::string_view s, std::size_t& i) {
  return base::next_code_point(s, i, base::IllFormedUtf8::kReplaceEachByte);
}

// Counts the bytes that are not continuation bytes (10xxxxxx), without decoding: "é", C3 A9,
// counts as 1.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s) {
    if ((b & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Walks from the start, so the cost grows with `n`.
std::size_t char_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    decode_utf8(s, i);
    --n;
  }
  return i;
}

std::size_t find_text(std::string_view s, std::string_view needle, std::size_t from) {
  // Also keeps s.size() - from below from wrapping around.
  if (from > s.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // glibc's memmem switches to the two-way algorithm where the needle would
  // otherwise be compared again and again.
  const void* at = memmem(s.data() + from, s.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : std::string_view::npos;
}

}  // namespace orvane::script::rhai
