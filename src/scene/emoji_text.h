// Emoji inside text: which characters of a Text node are handed to the emoji painter
// (emoji_paint.h) instead of being set in a font. Pure; any thread.
//
// A code point is drawn as an emoji when it is
// - a regional indicator (U+1F1E6..U+1F1FF) or in U+1F300..U+1F64F or
//   U+1F680..U+1FAFF;
// - in U+2600..U+27BF (miscellaneous symbols and dingbats) and the painter has a
//   design of its own for it (the heart, the stars, ...), or Unicode gives it emoji
//   presentation by default, or U+FE0F follows it. The other symbols there (check
//   marks, arrows, ...) are text by default in Unicode too, and the painter would
//   only have its smiley for them; the font of last resort has them.
// A zero-width joiner or U+FE0F is never an emoji of its own: one with no emoji
// beside it is text, as shaping treats it.
#pragma once

#include <string_view>

namespace orvane::scene {

// Whether `text` holds a code point drawn as an emoji. Applied to one grapheme
// cluster, whether that cluster is an emoji piece (U+FE0F always belongs to the
// cluster of the character it follows).
[[nodiscard]] bool has_emoji_code_point(std::string_view text);

}  // namespace orvane::scene
