// UTF-8 helpers for script strings: scripts index and count strings by
// character (Unicode scalar value), not by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::script::rhai {

void append_utf8(std::string& out, char32_t c);
// Decodes the character at byte offset i and advances i; an invalid byte reads
// as U+FFFD and advances by one.
char32_t decode_utf8(std::string_view s, std::size_t& i);
std::size_t char_count(std::string_view s);
// Byte offset of the character with index n (s.size() when n is the count or more).
std::size_t char_offset(std::string_view s, std::size_t n);

}  // namespace orvane::script::rhai
