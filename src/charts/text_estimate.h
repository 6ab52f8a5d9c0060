// Charts and diagrams never measure text: widths are estimated from the number
// of characters (Unicode scalar values) or of UTF-8 bytes times the font size
// times a fixed factor, and a line's baseline from the top of its line. These
// are the estimates they share.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::charts {

// Characters of UTF-8 text: every byte that does not continue a sequence counts
// once, so an ill-formed byte counts as one character.
[[nodiscard]] constexpr std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// An upper estimate of the width of one line of `text` in the default font at
// weight 600 and `size`, from its characters: 0.3 x size for a space and the
// narrow . , : ; ' ! | i j l I; 1.0 for m w M W; 0.72 for the other capitals and
// for characters of two UTF-8 bytes (accented Latin, Greek, Cyrillic); 1.1 for
// characters of three or four (CJK, emoji); 0.62 for the rest; plus 0.15 for the
// line's antialiased ends. Taken from the font's advances, so that a short word
// of wide letters ("Gym", "WWW") fits it as well as a long one.
[[nodiscard]] constexpr float semibold_text_width(std::string_view text, float size) {
  constexpr std::string_view kNarrow = " .,:;'!|ijlI";
  constexpr std::string_view kWide = "mwMW";
  float em = 0.15f;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // continues a character
    if (b >= 0xE0) {
      em += 1.1f;
    } else if (b >= 0x80) {
      em += 0.72f;
    } else if (kNarrow.find(c) != std::string_view::npos) {
      em += 0.3f;
    } else if (kWide.find(c) != std::string_view::npos) {
      em += 1.0f;
    } else if (c >= 'A' && c <= 'Z') {
      em += 0.72f;
    } else {
      em += 0.62f;
    }
  }
  return em * size;
}

// The y of a Text node: the rasterizer draws a Text node's y as its baseline,
// while the layouts place the top of each line; the baseline lies 0.8 x size
// below that top.
[[nodiscard]] constexpr float baseline_below(float top, float size) { return top + 0.8f * size; }

}  // namespace orvane::charts
