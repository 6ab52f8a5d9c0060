// Solid colours and gradient stops as the compositor takes them, made from scene
// colours and the opacity inherited down the tree.
#pragma once

#include <span>
#include <vector>

#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::scene {

// Four channels in 0..1, straight (not premultiplied) alpha.
struct PaintColor {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  friend constexpr bool operator==(const PaintColor&, const PaintColor&) = default;
};

// Red, green and blue unchanged; alpha = trunc(clamp(clamp(opacity, 0, 1) x a, 0, 255)),
// a NaN product giving 0. Every channel divided by 255.
[[nodiscard]] PaintColor paint_color(model::Color color, float opacity);

struct PaintStop {
  float position = 0.0f;  // 0..1
  PaintColor color;
  friend constexpr bool operator==(const PaintStop&, const PaintStop&) = default;
};

// One stop per scene stop, in list order (neither sorted nor merged): the offset
// clamped to 0..1 (a non-finite one gives 0), the colour as paint_color makes it.
[[nodiscard]] std::vector<PaintStop> gradient_stops(std::span<const model::GradientStop> stops,
                                                    float opacity);

}  // namespace orvane::scene
