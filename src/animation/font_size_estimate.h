// A closed-form font-size estimate that reads no font: the size at which a
// line of `characters` characters fits a box, taking an average glyph width of
// 0.55 em and a line height of 1.25 em. Used by the module function fit_text
// and the script function of the same name. Pure.
#pragma once

#include <cstddef>
#include <optional>

namespace orvane::animation {

// All arithmetic in 32-bit floats. The smaller of the width and height
// estimates (the other one when one is NaN), clamped to min_size..max_size; a
// NaN estimate stays NaN. Fewer than one character counts as one. Nothing when
// a bound is NaN or min_size > max_size.
[[nodiscard]] std::optional<float> estimate_font_size(std::size_t characters, float max_width, float max_height,
                                                      float min_size, float max_size);

}  // namespace orvane::animation
