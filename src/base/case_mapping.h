// Unicode case mapping that never depends on the process locale: the root
// locale's full mappings (Unicode's default case conversion), as scripts'
// to_upper and to_lower and the option readers that lower-case a word use them.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// `text` with every character replaced by its full lower-case or upper-case
// mapping: "ß" upper-cases to "SS", "İ" lower-cases to "i" and a combining dot
// above, a capital sigma at the end of a word lower-cases to "ς" and elsewhere
// to "σ"; no language's special rules (Turkish dotless i, Lithuanian dots)
// apply. Ill-formed UTF-8 reads as U+FFFD. Pure; any thread.
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] std::string unicode_upper(std::string_view text);

}  // namespace orvane::base
