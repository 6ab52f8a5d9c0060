// Outlines shared by node drawing, layer clips and the audio visualiser: the checked
// rectangle, the rounded rectangle and the circle, in node coordinates (pixels).
#pragma once

#include <optional>

#include "scene/path.h"

namespace orvane::scene {

struct RectEdges {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

// The rectangle (x, y, x + width, y + height) with 32-bit sums, or nothing when an edge
// is not finite, an edge pair is inverted, or a side (in double precision) is not below
// the largest finite float.
[[nodiscard]] std::optional<RectEdges> checked_rect(float x, float y, float width, float height);

// The closed rectangle (left, top), (right, top), (right, bottom), (left, bottom).
[[nodiscard]] std::optional<Path> rect_path(const RectEdges& rect);

// A clockwise rounded rectangle starting just right of the top-left corner, with the
// radius limited to half the smaller side (a NaN radius counts as that limit). Falls
// back to the plain rectangle when the rounded one is refused, and gives nothing when
// the box itself is not a valid rectangle. Callers pass a radius above 0.
[[nodiscard]] std::optional<Path> rounded_rect_path(float x, float y, float width, float height,
                                                    float radius);

// Four cubic quarter arcs starting at the top, clockwise; nothing for a non-finite centre
// or radius. A negative radius gives the circle of the absolute radius.
[[nodiscard]] std::optional<Path> circle_path(float cx, float cy, float radius);

// The circle constant: the inner control points of a cubic quarter arc of radius 1.
inline constexpr float kCircleKappa = 0.5522848f;

}  // namespace orvane::scene
