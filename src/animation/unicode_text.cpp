/*
 * Converts between UTF-8 and Unicode scalar values and trims white space by character. decode_at
 * does all the decoding: decode_utf8 and trim_white_space step through the text by the length it
 * reports. In the other direction encode_utf8 calls append_utf8 for each value. Malformed input
 * and unencodable values become U+FFFD instead of causing an error.
 */
#include "animation/unicode_text.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>

namespace orvane::animation {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t c;
  // Never 0, even for malformed input, so loops that add it to their position come to an end.
  std::size_t length;  // [in bytes], at least 1
};

// Decodes the scalar value at `pos` following RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t c = 0;
  // Smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and are
  // rejected as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte without a lead, or a byte from F8 up.
    return {kReplacement, 1};
  }
  if (text.size() - pos < length) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2 41
    // gives U+FFFD and then "A".
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kReplacement, 1};
  return {c, length};
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Enough for any input, since each value uses at least one byte.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    out.push_back(d.c);
    pos += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The result is a view into `text`, so it lives only as long as the caller's storage.
std::string_view trim_white_space(std::string_view text) {
  // A begin equal to the size means that nothing but white space has been seen.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!is_white_space(d.c)) {
      if (begin == text.size()) begin = pos;
      // Moves past each visible character, so inner spaces stay: two spaces, "a b" and one space
      // give begin 2 and end 5.
      end = pos + d.length;
    }
    pos += d.length;
  }
  // For blank text end is still 0, and end - begin below would wrap around.
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace orvane::animation
