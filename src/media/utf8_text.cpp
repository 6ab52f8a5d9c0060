/*
 * Walks a string with ICU's U8_NEXT to find where its UTF-8 breaks, and builds an error text or a
 * repaired copy from that.
 */
#include "media/utf8_text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace orvane::media {

std::string lossy_text(std::string_view bytes) {
  // Valid input is returned unchanged; only broken input pays for the decoding loop.
  if (!first_invalid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto size = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < size) {
    const std::int32_t begin = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past the sequence and sets `c` negative when it is ill-formed, so the
    // bytes 'a', 0xFF, 'b' give 'a', U+FFFD, 'b'.
    U8_NEXT(data, at, size, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
    }
  }
  return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto size = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < size) {
    const std::int32_t begin = at;
    UChar32 c = 0;
    U8_NEXT(data, at, size, c);
    // `at` has already moved on, so the sequence's start is reported.
    if (c < 0) return static_cast<std::size_t>(begin);
  }
  return std::nullopt;
}

std::optional<std::string> describe_invalid_utf8(std::string_view bytes) {
  const auto invalid = first_invalid_utf8(bytes);
  if (!invalid) return std::nullopt;
  return "invalid utf-8 sequence from index " + std::to_string(*invalid);
}

}  // namespace orvane::media
