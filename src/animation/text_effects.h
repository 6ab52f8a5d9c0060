// Text reveal effects for animated titles: a scrambled decode and a typewriter.
//
// Both work on Unicode scalar values (an emoji is one unit), are pure functions
// of their arguments and never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::animation {

// Reveals `text` from the left as `progress` goes 0 -> 1; unrevealed
// characters other than white space show characters of a fixed 51-character
// alphabet picked by `seed`, changing in 50 steps over the progress range. The
// result has as many characters as `text`; at progress 1 or above it is `text`.
std::string scramble_text(std::string_view text, double progress, std::uint64_t seed);

// The first round(n * progress) characters (halves away from zero), followed
// by `cursor` while `show_cursor` is set and progress is below 1. An empty text
// gives an empty result, without cursor.
std::string typewriter_text(std::string_view text, double progress, bool show_cursor,
                            char32_t cursor);

}  // namespace orvane::animation
