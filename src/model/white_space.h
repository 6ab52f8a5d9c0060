// Trimming of the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) from UTF-8 text. Callers: colour parsing and prop readers, which
// trim the way a user of CSS colour text expects.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::model {

// `text` without White_Space characters at either end; ill-formed UTF-8 is
// never trimmed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The byte length of the White_Space character starting at byte `i` of `text`
// (i < text.size()), or 0 when none starts there.
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t i);

}  // namespace orvane::model
