/*
 * Folds inherited opacity into alpha alone, and passes gradient stops through the same conversion
 * as solid colours so both round alike.
 */
#include "scene/paint.h"

#include <algorithm>
#include <cmath>

namespace orvane::scene {

PaintColor paint_color(model::Color color, float opacity) {
  // std::clamp keeps a NaN opacity NaN; the product then counts as 0.
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  const float product = o * static_cast<float>(color.a);
  // Opacity 0.5 on alpha 255 gives 127.5, cut to 127 before the division.
  const float alpha = std::isnan(product) ? 0.0f : std::trunc(std::clamp(product, 0.0f, 255.0f));
  return {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, alpha / 255.0f};
}

std::vector<PaintStop> gradient_stops(std::span<const model::GradientStop> stops, float opacity) {
  std::vector<PaintStop> out;
  out.reserve(stops.size());
  for (const model::GradientStop& stop : stops) {
    // Finiteness is tested first, as clamping alone would turn +infinity into 1.
    const float position = std::isfinite(stop.offset) ? std::clamp(stop.offset, 0.0f, 1.0f) : 0.0f;
    out.push_back({position, paint_color(stop.color, opacity)});
  }
  return out;
}

}  // namespace orvane::scene
