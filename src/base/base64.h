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
    InvalidByte,        // a byte outside the alphabet (white space included)
    InvalidLength,      // the text is not a whole number of 4-character groups
    InvalidPadding,     // "=" anywhere but the last one or two places
    NonCanonicalTail,   // the last symbol carries bits that padding discards
  };
  Kind kind;
  std::size_t offset;  // byte offset of the offending character
  std::uint8_t byte;   // the offending character (InvalidByte, NonCanonicalTail)
};

// "invalid byte 0x0A at offset 4", "invalid length", "invalid padding at offset 2",
// "invalid last symbol 0x42 at offset 3".
[[nodiscard]] std::string base64_error_message(const Base64Error& error);

// Decodes `text`: padding with "=" is required, the bits dropped by padding must
// be zero, and no white space or line break is accepted.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(
    std::string_view text);

}  // namespace orvane::base
