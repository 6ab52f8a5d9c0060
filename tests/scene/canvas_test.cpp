#include "scene/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::scene {
namespace {

// A backdrop with colour and partial transparency, so that source-over blending is seen.
Pixmap backdrop(std::uint32_t w, std::uint32_t h) {
  Pixmap p = *Pixmap::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.row(y) + 4 * x;
      const std::uint8_t a = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
      px[0] = static_cast<std::uint8_t>(a * (x % 5) / 4);
      px[1] = static_cast<std::uint8_t>(a / 2);
      px[2] = static_cast<std::uint8_t>(a * (y % 3) / 2);
      px[3] = a;
    }
  }
  return p;
}

int largest_difference(const Pixmap& a, const Pixmap& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.bytes().size(); ++i)
    worst = std::max(worst, std::abs(int{a.bytes()[i]} - int{b.bytes()[i]}));
  return worst;
}

PaintColor rgba(float r, float g, float b, float a) { return {r, g, b, a}; }

// fill_rect against filling the same rectangle as a path (coverage by the rasterizer,
// paint by pixman): identical where the fill goes through pixman (solid colours,
// unaligned boxes, hard gradient edges), within 1 code value where a gradient is drawn
// from its ramp.
TEST(FillRect, MatchesFillingTheRectanglePath) {
  const std::vector<PaintStop> two = {{0, rgba(1, 0, 0, 1)}, {1, rgba(0, 0.5f, 1, 1)}};
  const std::vector<PaintStop> three_translucent = {
      {0.1f, rgba(1, 1, 0, 0.5f)}, {0.2f, rgba(0, 1, 0, 0.8f)}, {0.9f, rgba(0, 0, 1, 0.25f)}};
  const std::vector<PaintStop> hard_edge = {
      {0, rgba(1, 0, 0, 1)}, {0.5f, rgba(1, 0, 0, 1)}, {0.5f, rgba(0, 0, 1, 1)}, {1, rgba(0, 0, 1, 1)}};
  struct Case {
    const char* name;
    RectEdges rect;
    Paint paint;
    Transform transform;
    int tolerance;
  } const kCases[] = {
      {"full frame diagonal", {0, 0, 96, 64}, LinearGradientPaint{{10, -20}, {80, 90}, two},
       Transform::identity(), 1},
      {"part, translated", {5, 7, 41, 30}, LinearGradientPaint{{0, 0}, {40, 0}, three_translucent},
       Transform::translate(12, 9), 1},
      {"scaled and mirrored", {-20, 2, 10, 20}, LinearGradientPaint{{0, 30}, {-15, 0}, two},
       Transform{-2, 0, 0, 1.5f, 50, 4}, 1},
      {"beyond the target", {-50, -50, 200, 200}, LinearGradientPaint{{0, 0}, {0, 64}, three_translucent},
       Transform::identity(), 1},
      {"hard edge through pixman", {0, 0, 96, 64}, LinearGradientPaint{{0, 0}, {96, 64}, hard_edge},
       Transform::identity(), 0},
      {"half-pixel edges", {0.5f, 0, 60.5f, 64}, LinearGradientPaint{{0, 0}, {96, 0}, two},
       Transform::identity(), 0},
      {"rotated", {10, 10, 50, 40}, LinearGradientPaint{{0, 0}, {96, 0}, two},
       Transform{0.8f, -0.6f, 0.6f, 0.8f, 20, 0}, 0},
      {"solid, aligned", {3, 4, 70, 50}, rgba(0.2f, 0.4f, 0.6f, 0.7f), Transform::identity(), 0},
      {"zero-length axis draws nothing", {0, 0, 96, 64}, LinearGradientPaint{{5, 5}, {5, 5}, two},
       Transform::identity(), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pixmap fast = backdrop(96, 64), reference = backdrop(96, 64);
    fill_rect(fast, c.rect, c.paint, c.transform);
    fill_path(reference, *rect_path(c.rect), c.paint, c.transform);
    EXPECT_LE(largest_difference(fast, reference), c.tolerance);
  }
}

}  // namespace
}  // namespace orvane::scene
