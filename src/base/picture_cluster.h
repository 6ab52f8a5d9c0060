// Emoji that text draws as one picture, found without fonts: what estimates of
// drawn widths count as one picture. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::base {

// The byte length of the emoji drawn as one picture that starts at byte `i` of
// UTF-8 `text` (a keycap, a flag's two regional indicators, an emoji character
// with what joins it: U+FE0F, U+20E3, skin-tone modifiers, tags, U+200D and the
// emoji after it), or 0 where none starts there. An emoji character that Unicode
// shows as text unless U+FE0F follows it (a check mark, an arrow, the copyright
// sign) is no picture on its own.
[[nodiscard]] std::size_t picture_length(std::string_view text, std::size_t i);

}  // namespace orvane::base
