/*
 * Builds the outlines of rectangles, rounded rectangles and circles by feeding lines and cubic
 * curves to a PathBuilder. Each function returns an empty optional when no valid path results, and
 * rounded_rect_path() falls back to checked_rect() and rect_path() when its curved outline is
 * refused.
 */
#include "scene/shape_paths.h"

#include <cmath>
#include <limits>

namespace orvane::scene {

std::optional<RectEdges> checked_rect(float x, float y, float width, float height) {
  const RectEdges r{x, y, x + width, y + height};
  if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) ||
      !std::isfinite(r.bottom)) {
    return std::nullopt;
  }
  if (r.left > r.right || r.top > r.bottom) return std::nullopt;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Subtracting in double keeps the side finite even where a float difference would overflow.
  // Zero-sized sides pass all these checks.
  if (double{r.right} - r.left >= kMax || double{r.bottom} - r.top >= kMax) return std::nullopt;
  return r;
}

std::optional<Path> rect_path(const RectEdges& rect) {
  PathBuilder b;
  b.move_to(rect.left, rect.top);
  b.line_to(rect.right, rect.top);
  b.line_to(rect.right, rect.bottom);
  b.line_to(rect.left, rect.bottom);
  b.close();
  return std::move(b).finish();
}

namespace {

// min() that ignores a NaN operand.
float min_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

}  // namespace

std::optional<Path> rounded_rect_path(float x, float y, float w, float h, float radius) {
  // A radius of 30 on a 100x40 box becomes 20.
  const float r = min_ignoring_nan(min_ignoring_nan(radius, w / 2.0f), h / 2.0f);
  const float k = r * kCircleKappa;
  const float right = x + w;
  const float bottom = y + h;
  PathBuilder b;
  b.move_to(x + r, y);
  b.line_to(right - r, y);
  // Control points sit r - k from the corner. For a 100-wide box at the origin with r = 10, k is
  // about 5.52 and the curve runs from (90, 0) through controls (95.52, 0) and (100, 4.48) to
  // (100, 10).
  b.cubic_to(right - r + k, y, right, y + r - k, right, y + r);
  b.line_to(right, bottom - r);
  b.cubic_to(right, bottom - r + k, right - r + k, bottom, right - r, bottom);
  b.line_to(x + r, bottom);
  b.cubic_to(x + r - k, bottom, x, bottom - r + k, x, bottom - r);
  b.line_to(x, y + r);
  b.cubic_to(x, y + r - k, x + r - k, y, x + r, y);
  b.close();
  if (auto path = std::move(b).finish()) return path;
  const auto box = checked_rect(x, y, w, h);
  if (!box) return std::nullopt;
  return rect_path(*box);
}

std::optional<Path> circle_path(float cx, float cy, float r) {
  const float k = r * kCircleKappa;
  PathBuilder b;
  // The last arc ends on this same point, so closing adds no visible edge.
  b.move_to(cx, cy - r);
  b.cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  b.cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  b.cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  b.cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  b.close();
  return std::move(b).finish();
}

}  // namespace orvane::scene
