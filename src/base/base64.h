// Strict base64 decoding (RFC 4648 section 4, the standard alphabet with "+" and
// "/"). Used for data URIs, where a payload that is not exactly canonical base64
// is refused rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

struct Base64Error {
  enum class Kind : std::uint8_t {
    InvalidByte,        // a byte outside the alphabet and "=" (white space included)
    InvalidLength,      // the symbols before the first "=" are 1 more than a multiple of 4
    InvalidPadding,     // the "=" signs are not the ones the symbols before them need
    NonCanonicalTail,   // the last symbol carries bits that padding discards
  };
  Kind kind;
  // InvalidByte, NonCanonicalTail: the offending byte's offset; InvalidLength:
  // the length of the text; InvalidPadding: the offset of the first "=", or the
  // length of the text when there is none (where the padding belongs).
  std::size_t offset;
  std::uint8_t byte;   // the offending character (InvalidByte, NonCanonicalTail)
};

// "invalid byte 0x0A at offset 4", "invalid length", "invalid padding at offset 2",
// "invalid last symbol 0x42 at offset 3".
[[nodiscard]] std::string base64_error_message(const Base64Error& error);

// Decodes `text`: padding with "=" is required, the bits dropped by padding must
// be zero, and no white space or line break is accepted. With s the symbols
// before the first "=" and p the "=" signs after them, the text decodes when
// nothing follows them and (s mod 4, p) is (0, 0), (2, 2) or (3, 1). Faults are
// named in this order: the first byte outside the alphabet (wherever it
// stands), then s mod 4 = 1 as InvalidLength, then every other layout as
// InvalidPadding (padding left out, too short or too long, or followed by
// anything), then a last symbol with stray bits.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(
    std::string_view text);

}  // namespace orvane::base
