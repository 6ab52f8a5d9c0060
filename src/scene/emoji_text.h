// Emoji inside text: which characters of a Text node are handed to the emoji painter
// (emoji_paint.h) instead of being set in a font. Pure; any thread.
//
// A code point is drawn as an emoji (its design, else the painter's smiley) when
// - it lies in an emoji block: a regional indicator (U+1F1E6..U+1F1FF), or
//   U+1F300..U+1F64F or U+1F680..U+1FAFF, whatever follows it;
// - the painter has a design of its own for it (the heart, the stars, ...);
// - Unicode gives it emoji presentation by default (Emoji_Presentation: ⌚ ⭕ ⬛ ☔ ✅
//   🀄 ...), wherever it lies;
// - U+FE0F follows it and it is a character outside ASCII with the Unicode property
//   Emoji that is neither a letter nor a digit (©️ ▶️ ⬅️ ☀️ 🅰️): the selector asks for
//   the picture. ASCII (# * 0-9 are Emoji too, for keycaps) and letters (ℹ) stay text
//   with it;
// - U+FE0F follows it and it lies in U+2600..U+27BF (miscellaneous symbols and
//   dingbats), where every symbol has always taken the selector as a request for
//   the picture ("✓️" too).
// - it is a keycap asking for the picture: # * or 0-9, then U+FE0F and U+20E3 (the
//   painter's smiley, as for every sequence).
// The other symbols (check marks, arrows, block elements, ...) are text: Unicode
// shows them as text by default, the painter would only have its smiley for them,
// and the font of last resort has most of them. Those that no font has (〰 ㊗ 🅰
// alone, a keycap without U+FE0F) are emoji characters: pictures where the text's
// fonts and the font of last resort have no glyph for them, so that no character
// the Unicode emoji data names is drawn as the missing-glyph box. A zero-width
// joiner or U+FE0F is never an emoji of its own: one with no emoji beside it is
// text, as shaping treats it.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::scene {

// Whether `text` holds a code point drawn as an emoji whatever the fonts. Applied to
// one grapheme cluster, whether that cluster is an emoji piece (U+FE0F always
// belongs to the cluster of the character it follows).
[[nodiscard]] bool has_emoji_code_point(std::string_view text);

// Whether `text` holds an emoji character that shows a glyph: a code point outside
// ASCII with the Unicode property Emoji or Emoji_Component (the keycap's U+20E3)
// that is not invisible (Default_Ignorable_Code_Point: joiners, selectors, tags).
// Such a grapheme cluster is a picture where no font has its glyphs
// (is_drawn_as_picture in text_layout.h decides with the fonts).
[[nodiscard]] bool has_emoji_character(std::string_view text);

// The bytes a grapheme cluster drawn as a picture starts with before its first
// emoji code point (one of the Unicode property Emoji or Emoji_Component, or in
// an emoji block, or with a design): a letter, with its marks, that an emoji
// modifier or U+20E3 follows ("a🏻", "a⃣") is set as text, so that the picture
// does not swallow it. 0 where the cluster starts with one (a keycap's digit
// does), or holds none.
[[nodiscard]] std::size_t text_before_emoji(std::string_view cluster);

}  // namespace orvane::scene
