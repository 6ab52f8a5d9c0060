// Character-level text handling for the text effects and colour reading.
//
// The effects count and replace Unicode scalar values, never bytes; these
// helpers convert between UTF-8 and scalar values and answer the Unicode
// White_Space property (through ICU).
#pragma once

#include <string>
#include <string_view>

namespace orvane::animation {

// The scalar values of a UTF-8 text. A malformed byte sequence decodes to one
// U+FFFD per offending byte, so nothing is dropped silently.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 form of `c` (a surrogate or out-of-range value as U+FFFD).
void append_utf8(std::string& out, char32_t c);

std::string encode_utf8(std::u32string_view text);

// The Unicode White_Space property: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::animation
