// UTF-8 helpers for script strings: scripts index and count strings by
// character (Unicode scalar value), not by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace orvane::script::rhai {

using base::append_utf8;
// Decodes the character at byte offset i and advances i; an ill-formed byte
// (overlong forms and surrogates included) reads as U+FFFD and advances by one.
char32_t decode_utf8(std::string_view s, std::size_t& i);
std::size_t char_count(std::string_view s);
// Byte offset of the character with index n (s.size() when n is the count or more).
std::size_t char_offset(std::string_view s, std::size_t n);
// Byte offset of the first occurrence of `needle` in `s` at or after byte
// `from`, or npos. Takes time linear in the sizes: a plain search compares
// the needle again at every position, so a long needle that almost matches
// everywhere costs the product of the sizes.
std::size_t find_text(std::string_view s, std::string_view needle, std::size_t from = 0);

}  // namespace orvane::script::rhai
