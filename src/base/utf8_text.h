// Byte texts (file paths, decoder output) turned into UTF-8 text for messages
// and cache keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// `bytes` with every ill-formed UTF-8 sequence (each maximal subpart, as the
// Unicode standard's "U+FFFD substitution of maximal subparts" describes)
// replaced by U+FFFD.
[[nodiscard]] std::string lossy_text(std::string_view bytes);

// The byte offset of the first ill-formed sequence, or nothing for valid UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// "invalid utf-8 sequence from index {}" for the first ill-formed sequence, or
// nothing for valid UTF-8: how messages describe text that is not UTF-8.
[[nodiscard]] std::optional<std::string> describe_invalid_utf8(std::string_view bytes);

}  // namespace orvane::base
