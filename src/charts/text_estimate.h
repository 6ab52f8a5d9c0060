// Charts and diagrams never measure text: widths are estimated from the number
// of characters (Unicode scalar values) or of UTF-8 bytes times the font size
// times a fixed factor, and a line's baseline from the top of its line. An emoji
// (an emoji character, a keycap, a flag, a sequence joined by U+200D, with its
// selectors and modifiers) is drawn as one picture 1.08 x size wide, so it
// counts as one picture rather than by its characters or bytes. These are the
// estimates they share.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::charts {

// The width of a picture drawn in text, as a multiple of the font size.
constexpr float kPictureEm = 1.08f;

// What an estimate counts in UTF-8 text: the pictures, and the characters (or
// bytes) outside them. Every byte that does not continue a sequence counts as a
// character, so an ill-formed byte counts as one.
struct DrawnCount {
  std::size_t characters = 0;
  std::size_t bytes = 0;
  std::size_t pictures = 0;
};
[[nodiscard]] DrawnCount count_drawn(std::string_view text);

// The estimated width of `text` at `size` where each character outside a
// picture is `em` x size wide and each picture kPictureEm x size: for text
// without pictures exactly characters x size x em.
[[nodiscard]] float estimated_width(std::string_view text, float size, float em);

// The estimated width of `text` where each byte outside a picture is `per_byte`
// pixels wide and each picture `per_picture` pixels: for text without pictures
// exactly per_byte x bytes.
[[nodiscard]] float byte_width_estimate(std::string_view text, float per_byte, float per_picture);

// An upper estimate of the width of one line of `text` in the default font at
// weight 600 and `size`, from its characters: 0.3 x size for a space and the
// narrow . , : ; ' ! | i j l I; 1.0 for m w M W; 0.72 for the other capitals and
// for characters of two UTF-8 bytes (accented Latin, Greek, Cyrillic); 1.1 for
// characters of three or four (CJK) and for a picture (picture_length: an emoji,
// a keycap, a flag, a joined sequence); 0.62 for the rest; plus 0.15 for the
// line's antialiased ends. Taken from the font's advances, so that a short word
// of wide letters ("Gym", "WWW") fits it as well as a long one.
[[nodiscard]] float semibold_text_width(std::string_view text, float size);

// The y of a Text node: the rasterizer draws a Text node's y as its baseline,
// while the layouts place the top of each line; the baseline lies 0.8 x size
// below that top.
[[nodiscard]] constexpr float baseline_below(float top, float size) { return top + 0.8f * size; }

}  // namespace orvane::charts
