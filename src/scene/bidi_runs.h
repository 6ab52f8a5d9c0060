// Cuts one text into directional runs in visual order (Unicode Bidirectional
// Algorithm, UAX #9, through ICU). Text without Hebrew, Arabic, Syriac or Thaana
// characters skips the analysis and is one left-to-right run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::scene {

struct DirectionalRun {
  std::size_t start = 0;   // first byte of the run
  std::size_t end = 0;     // one past the last byte
  std::uint8_t level = 0;  // embedding level of the run's first character
  bool rtl = false;        // level is odd
  friend bool operator==(const DirectionalRun&, const DirectionalRun&) = default;
};

// Paragraphs (split at paragraph separators) come in text order, each with its own
// level from its first strong character; the runs of a paragraph in visual order.
[[nodiscard]] std::vector<DirectionalRun> split_bidi_runs(std::string_view text);

}  // namespace orvane::scene
