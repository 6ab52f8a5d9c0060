// Colours from text: the hexadecimal form that the built-in compositions read
// from their props, and the CSS-like forms that script colour arguments and
// imported SVG paints use. Neither says why text was refused; each caller
// supplies its own default or error. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/color.h"

namespace orvane::model {

// Six or eight hexadecimal digits (RRGGBB or RRGGBBAA, either case) after any
// number of leading '#'. No white space is trimmed; the short forms #RGB and
// #RGBA are not accepted. Six digits give alpha 255.
[[nodiscard]] std::optional<Color> parse_hex_rgba(std::string_view text);

// The full form, after trimming white space: parse_hex_rgba's form, one of
// fifteen colour names in any letter case (black, white, red, green, blue,
// yellow, orange, purple, magenta, fuchsia, cyan, aqua, gray, grey,
// transparent), or "rgb(r, g, b)" / "rgba(r, g, b, a)" in lower case with
// comma-separated numbers or percentages (alpha as a 0..1 fraction or a
// percentage).
[[nodiscard]] std::optional<Color> parse_color(std::string_view text);

// One red, green or blue argument of rgb()/rgba(): a number clamped to 0..255,
// or a percentage clamped to 0..100 and scaled by 2.55; rounded half away from
// zero; NaN gives 0.
[[nodiscard]] std::optional<std::uint8_t> parse_color_channel(std::string_view text);

}  // namespace orvane::model
