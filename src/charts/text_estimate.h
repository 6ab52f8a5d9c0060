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

// The y of a Text node: the rasterizer draws a Text node's y as its baseline,
// while the layouts place the top of each line; the baseline lies 0.8 x size
// below that top.
[[nodiscard]] constexpr float baseline_below(float top, float size) { return top + 0.8f * size; }

}  // namespace orvane::charts
