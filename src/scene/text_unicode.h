// Unicode helpers of the text engine: UTF-8 walking, white-space trimming and the
// ICU segmentations (extended grapheme clusters, UAX #29; line-break opportunities,
// UAX #14) expressed as byte offsets into UTF-8 text.
//
// Callers: font source resolution, shaping, text-box layout and text drawing. Every
// function is pure; ICU iterators are kept per thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::scene {

// The code point starting at byte `i`, advancing `i` past it. Ill-formed bytes
// decode one at a time as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Number of code points (ill-formed bytes count one each).
[[nodiscard]] std::size_t count_code_points(std::string_view text);

// Unicode White_Space property. (Trimming both ends: model/white_space.h.)
[[nodiscard]] bool is_white_space(char32_t c);

[[nodiscard]] std::string_view trim_start_white_space(std::string_view text);
[[nodiscard]] std::string_view trim_end_white_space(std::string_view text);

// The most combining marks shown in a row: the bound of Unicode's stream-safe text
// format (UAX #15), which no real writing comes near. The shaper attaches each mark
// by looking back past the marks before it, so a longer run costs time quadratic
// in its length.
inline constexpr std::size_t kMaxMarksInARow = 30;

// `text` as it is shaped. A run of characters that attach to the character before
// them (combining marks: general category M or a non-zero canonical combining
// class; and invisible format characters, Default_Ignorable_Code_Point, which the
// shaper looks past as it does marks) keeps its first kMaxMarksInARow; the rest is
// left out. So a character shows at most that many stacked marks, and shaping costs
// linear time. Returns `text` itself when no run is that long (every ordinary text);
// otherwise writes the shortened text to `storage` and returns a view of it.
[[nodiscard]] std::string_view without_excess_marks(std::string_view text, std::string& storage);

// Byte offsets of the extended grapheme cluster boundaries, from 0 to text.size()
// inclusive; an empty text gives {0}.
[[nodiscard]] std::vector<std::size_t> grapheme_boundaries(std::string_view text);

struct LineBreakOpportunity {
  std::size_t offset;  // byte offset; the text before it may end a line
  bool mandatory;      // a hard break (line feed, paragraph separator, end of text)
};

// The line-break opportunities after position 0, in text order; the end of a
// non-empty text is always the last one and is mandatory.
[[nodiscard]] std::vector<LineBreakOpportunity> line_break_opportunities(std::string_view text);

}  // namespace orvane::scene
