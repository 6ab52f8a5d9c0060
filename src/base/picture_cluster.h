// Emoji that text draws as one picture, found without fonts: what estimates of
// drawn widths count as one picture. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::base {

// Whether `c` is what a keycap picture is drawn on: # * or 0-9.
[[nodiscard]] constexpr bool is_keycap_base(char32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }

// Whether `c` is a regional indicator, two of which make a flag.
[[nodiscard]] constexpr bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Whether `c` lies in the emoji blocks (pictographs, emoticons, transport, the
// supplemental symbols), whose characters are all pictures.
[[nodiscard]] constexpr bool in_emoji_blocks(char32_t c) {
  return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF);
}

// The byte length of the emoji drawn as one picture that starts at byte `i` of
// UTF-8 `text` (a keycap, a flag's two regional indicators, an emoji character
// with what joins it: U+FE0F, U+20E3, skin-tone modifiers, tags, U+200D and the
// emoji after it), or 0 where none starts there. An emoji character that Unicode
// shows as text unless U+FE0F follows it (a check mark, an arrow, the copyright
// sign) is no picture on its own.
[[nodiscard]] std::size_t picture_length(std::string_view text, std::size_t i);

}  // namespace orvane::base
