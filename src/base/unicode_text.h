// Walking UTF-8 text by Unicode scalar value and trimming the White_Space
// property (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000): the one set of
// these helpers, used by the text engine, the script engine and every reader
// that trims (colour text, props, sources). Pure functions; how ill-formed
// input reads is the caller's choice.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::base {

// How an ill-formed sequence reads: always as one U+FFFD, advancing past
// either its first byte only, or its maximal subpart (the longest start of a
// well-formed sequence, as the Unicode standard's "U+FFFD substitution of
// maximal subparts" describes; at least one byte).
enum class IllFormedUtf8 { kReplaceEachByte, kReplaceMaximalSubpart };

// The scalar value starting at byte `i` (i < text.size()), advancing `i` past
// it. Overlong forms, surrogates and values above U+10FFFF are ill-formed.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& i, IllFormedUtf8 ill_formed);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The byte length of the White_Space character starting at byte `i` of `text`
// (i < text.size()), or 0 when none starts there.
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t i);

// `text` without White_Space characters at the start, the end or both;
// ill-formed UTF-8 is never trimmed.
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::base
