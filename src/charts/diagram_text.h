// Line and word splitting shared by the Mermaid readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::charts {

// The lines of `text` split at each line feed, one carriage return removed
// from the end of each, each trimmed of Unicode white space.
[[nodiscard]] std::vector<std::string_view> diagram_lines(std::string_view text);

// The words of `text` separated by runs of Unicode white space.
[[nodiscard]] std::vector<std::string_view> white_space_words(std::string_view text);

// `text` with ASCII letters upper-cased.
[[nodiscard]] std::string ascii_upper(std::string_view text);

// "{:.1}": fixed notation with one decimal, the exact value rounded half to even.
[[nodiscard]] std::string one_decimal(float value);

}  // namespace orvane::charts
