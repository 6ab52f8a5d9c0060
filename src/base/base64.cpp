#include "base/base64.h"

#include <algorithm>
#include <array>

namespace orvane::base {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::string hex_byte(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{"0x"} + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

}  // namespace

std::string base64_error_message(const Base64Error& error) {
  switch (error.kind) {
    case Base64Error::Kind::InvalidByte:
      return "invalid byte " + hex_byte(error.byte) + " at offset " + std::to_string(error.offset);
    case Base64Error::Kind::InvalidLength:
      return "invalid length";
    case Base64Error::Kind::InvalidPadding:
      return "invalid padding at offset " + std::to_string(error.offset);
    case Base64Error::Kind::NonCanonicalTail:
      return "invalid last symbol " + hex_byte(error.byte) + " at offset " +
             std::to_string(error.offset);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text) {
  // Bytes are checked before the layout so that a stray line break is named as
  // such, wherever it stands.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c != '=' && kTable[c] == kInvalid) {
      return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i, c});
    }
  }
  // The text must be `symbols` symbols and then `padding` "=" signs, nothing after.
  const std::size_t symbols = std::min(text.find('='), text.size());
  const std::size_t padding_end = std::min(text.find_first_not_of('=', symbols), text.size());
  const std::size_t padding = padding_end - symbols;
  // One symbol over whole groups holds 6 bits, less than a byte: no padding mends it.
  if (symbols % 4 == 1) {
    return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, text.size(), 0});
  }
  // Canonical padding fills the last group to 4: none after whole groups, "=="
  // after 2 symbols, "=" after 3.
  if (padding_end != text.size() || (symbols + padding) % 4 != 0 || padding > 2) {
    return std::unexpected(Base64Error{Base64Error::Kind::InvalidPadding, symbols, '='});
  }

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t at = g * 4;
    const bool last = g + 1 == groups;
    const std::size_t in_group = last ? 4 - padding : 4;
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t value = k < in_group ? kTable[static_cast<unsigned char>(text[at + k])] : 0;
      bits = (bits << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (in_group >= 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (in_group == 4) out.push_back(static_cast<std::uint8_t>(bits));
    // Canonical form: the bits that padding drops must be zero (RFC 4648 section 3.5).
    const std::uint32_t dropped = in_group == 2 ? (bits & 0xFFFF) : in_group == 3 ? (bits & 0xFF) : 0;
    if (dropped != 0) {
      const std::size_t where = at + in_group - 1;
      return std::unexpected(Base64Error{Base64Error::Kind::NonCanonicalTail, where,
                                         static_cast<std::uint8_t>(text[where])});
    }
  }
  return out;
}

}  // namespace orvane::base
