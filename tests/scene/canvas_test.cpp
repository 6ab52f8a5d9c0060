#include "scene/canvas.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/shape_paths.h"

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

// pixman's own radial gradient (centre c, radius r, stops of whole bytes) at every pixel
// centre of a w x h image seen through `to_gradient` (device pixel to gradient
// coordinates, a scale and a translation).
Pixmap pixman_radial(std::uint32_t w, std::uint32_t h, Point c, float r,
                     const std::vector<PaintStop>& stops, double scale, double dx, double dy) {
  std::vector<pixman_gradient_stop_t> pixman_stops;
  for (const PaintStop& s : stops) {
    auto channel = [](float v) { return static_cast<std::uint16_t>(std::lround(v * 255.0f) * 257); };
    pixman_stops.push_back({pixman_double_to_fixed(s.position),
                            {channel(s.color.r), channel(s.color.g), channel(s.color.b), channel(s.color.a)}});
  }
  const pixman_point_fixed_t centre{pixman_double_to_fixed(c.x), pixman_double_to_fixed(c.y)};
  pixman_image_t* gradient = pixman_image_create_radial_gradient(
      &centre, &centre, 0, pixman_double_to_fixed(r), pixman_stops.data(), int(pixman_stops.size()));
  pixman_image_set_repeat(gradient, PIXMAN_REPEAT_PAD);
  pixman_f_transform_t f;
  pixman_f_transform_init_scale(&f, 1.0 / scale, 1.0 / scale);
  pixman_f_transform_translate(&f, nullptr, -dx / scale, -dy / scale);
  pixman_transform_t t;
  pixman_transform_from_pixman_f_transform(&t, &f);
  pixman_image_set_transform(gradient, &t);
  Pixmap out = *Pixmap::create(w, h);
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8b8g8r8, int(w), int(h),
                                                    reinterpret_cast<std::uint32_t*>(out.bytes().data()), int(w * 4));
  pixman_image_composite32(PIXMAN_OP_SRC, gradient, nullptr, target, 0, 0, 0, 0, 0, 0, int(w), int(h));
  pixman_image_unref(target);
  pixman_image_unref(gradient);
  return out;
}

// A radial fill, drawn from the ramp, against pixman's own gradient inside the circle
// (where coverage is full, so the pixel is the paint itself): within 1 code value;
// gradients the ramp cannot follow are drawn by pixman and agree exactly.
TEST(FillPath, RadialGradientMatchesPixmansGradient) {
  const std::vector<PaintStop> two = {{0, rgba(1, 0.8f, 0, 1)}, {1, rgba(0, 0.2f, 1, 1)}};
  const std::vector<PaintStop> translucent = {{0, rgba(0.82f, 0.75f, 0.52f, 0.93f)},
                                              {0.1f, rgba(0.02f, 0.49f, 0.41f, 1)},
                                              {0.74f, rgba(0.64f, 0.58f, 0.76f, 1)},
                                              {1, rgba(0.23f, 0.25f, 0.65f, 0.78f)}};
  const std::vector<PaintStop> hard_edge = {
      {0, rgba(1, 0, 0, 1)}, {0.5f, rgba(1, 0, 0, 1)}, {0.5f, rgba(0, 0, 1, 1)}, {1, rgba(0, 0, 1, 1)}};
  struct Case {
    const char* name;
    Point centre;
    float radius;
    const std::vector<PaintStop>* stops;
    float scale, dx, dy;
    int tolerance;
  } const kCases[] = {
      {"two stops", {60, 40}, 70, &two, 1, 0, 0, 1},
      {"translucent stops", {30, 50}, 90, &translucent, 1, 0, 0, 1},
      {"small", {48, 32}, 6.5f, &two, 1, 0, 0, 1},
      {"scaled and moved", {20, 15}, 25, &translucent, 2, 8, 3, 1},
      {"hard edge through pixman", {48, 32}, 40, &hard_edge, 1, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Transform transform{c.scale, 0, 0, c.scale, c.dx, c.dy};
    Pixmap fast = *Pixmap::create(96, 64);
    fill_path(fast, *circle_path(c.centre.x, c.centre.y, c.radius),
              RadialGradientPaint{c.centre, c.radius, *c.stops}, transform);
    const Pixmap reference = pixman_radial(96, 64, c.centre, c.radius, *c.stops, c.scale, c.dx, c.dy);
    int worst = 0, inside = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 96; ++x) {
        const double gx = (x + 0.5 - c.dx) / c.scale - c.centre.x, gy = (y + 0.5 - c.dy) / c.scale - c.centre.y;
        if (std::hypot(gx, gy) > c.radius - 2.0 / c.scale) continue;  // the edge's coverage is partial
        ++inside;
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::abs(int{fast.row(y)[4 * x + k]} - int{reference.row(y)[4 * x + k]}));
      }
    }
    EXPECT_GT(inside, 0);
    EXPECT_LE(worst, c.tolerance);
  }
}

}  // namespace
}  // namespace orvane::scene
