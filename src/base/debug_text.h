// Text in the debug forms that error values print in their debug dumps: a
// string in double quotes with escapes, the way a derived debug dump reads.
// Callers: the debug forms of error values, script values and messages that
// quote a path.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// `text` in double quotes; backslash, double quote, \t, \r, \n and \0 are
// escaped with a backslash, other control characters as \u{hex}.
// debug_quoted("a\"b") -> "\"a\\\"b\"".
[[nodiscard]] std::string debug_quoted(std::string_view text);

// Appends `text` with the same escapes, escaping `quote` (the delimiter the
// caller writes around it, '"' or '\'') instead of the double quote.
void append_debug_escaped(std::string& out, std::string_view text, char quote);

}  // namespace orvane::base
