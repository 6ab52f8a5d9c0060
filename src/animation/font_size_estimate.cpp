#include "animation/font_size_estimate.h"

#include <algorithm>
#include <cmath>

namespace orvane::animation {

std::optional<float> estimate_font_size(std::size_t characters, float max_width, float max_height,
                                        float min_size, float max_size) {
  if (std::isnan(min_size) || std::isnan(max_size) || min_size > max_size) return std::nullopt;
  const float n = static_cast<float>(characters < 1 ? 1 : characters);
  const float by_width = max_width / (n * 0.55f);  // average glyph width: 0.55 em
  const float by_height = max_height / 1.25f;      // line height: 1.25 em
  float estimate = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  // Written as comparisons so that a NaN estimate stays NaN.
  if (estimate < min_size) estimate = min_size;
  if (estimate > max_size) estimate = max_size;
  return estimate;
}

}  // namespace orvane::animation
