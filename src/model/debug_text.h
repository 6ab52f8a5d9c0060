// Text in the debug forms that error values print in their debug dumps: a
// string in double quotes with escapes, the way a derived debug dump reads.
// Callers: the debug_form() functions of the error types.
#pragma once

#include <string>
#include <string_view>

namespace orvane::model {

// `text` in double quotes; backslash, double quote, \t, \r, \n and \0 are
// escaped with a backslash, other control characters as \u{hex}.
// debug_quoted("a\"b") -> "\"a\\\"b\"".
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace orvane::model
