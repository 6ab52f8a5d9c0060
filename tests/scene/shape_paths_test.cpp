/*
 * Checks the geometry of rounded rectangles, rectangles and circles, then the conversion of
 * colours and gradient stops to paint values. Path tests read points and verbs by index, so they
 * fix the order in which an outline is built as well as its shape. Invalid input is expected to
 * give an empty result, while out-of-range radii, opacities and offsets are brought into range.
 */
#include "scene/shape_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/paint.h"

namespace orvane::scene {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ShapePaths, RoundedRectRadiusIsLimitedToHalfTheShorterSide) {
  const auto path = rounded_rect_path(0, 0, 100, 40, 50);
  ASSERT_TRUE(path);
  // The radius 50 is cut to 40 / 2 = 20, so the top edge runs from x = 20 to 100 - 20 = 80.
  EXPECT_EQ(path->points()[0], (Point{20, 0}));
  EXPECT_EQ(path->points()[1], (Point{80, 0}));
  // A NaN radius is ignored by the limit, giving the same path.
  const auto nan_radius = rounded_rect_path(0, 0, 100, 40, kNaN);
  ASSERT_TRUE(nan_radius);
  ASSERT_EQ(nan_radius->points().size(), path->points().size());
  for (std::size_t i = 0; i < path->points().size(); ++i) {
    // A NaN that leaked into a point would fail here, since NaN equals nothing.
    EXPECT_EQ(nan_radius->points()[i], path->points()[i]) << i;
  }
}

TEST(ShapePaths, RoundedRectFirstCurve) {
  const auto path = rounded_rect_path(0, 0, 100, 100, 10);
  ASSERT_TRUE(path);
  // Points 0 and 1 belong to the move and the top edge, so this curve owns points 2 to 4: two
  // controls, then its end.
  ASSERT_EQ(path->verbs()[2], PathVerb::kCubic);
  const float k = 10.0f * kCircleKappa;  // 5.522848
  EXPECT_EQ(path->points()[2], (Point{90 + k, 0}));
  EXPECT_EQ(path->points()[3], (Point{100, 10 - k}));
  EXPECT_EQ(path->points()[4], (Point{100, 10}));
  EXPECT_EQ(path->verbs().back(), PathVerb::kClose);
}

TEST(ShapePaths, RoundedRectOfInvalidBoxIsNoPath) {
  EXPECT_FALSE(rounded_rect_path(0, 0, kInf, 10, 5));
  EXPECT_FALSE(rounded_rect_path(kNaN, 0, 10, 10, 5));
}

TEST(ShapePaths, CheckedRect) {
  struct Case {
    const char* name;
    float x, y, w, h;
    bool valid;
  };
  // In the last case -1e30 is too small to change the float maximum when added, so the right edge
  // stays finite, yet the box is refused.
  const Case kCases[] = {
      {"plain", 1, 2, 3, 4, true},
      {"zero size", 5, 5, 0, 0, true},
      {"negative width", 0, 0, -1, 5, false},
      {"infinite", 0, 0, kInf, 5, false},
      {"NaN", kNaN, 0, 5, 5, false},
      {"side at the float limit", -1e30f, 0, std::numeric_limits<float>::max(), 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked_rect(c.x, c.y, c.w, c.h).has_value(), c.valid);
  }
}

TEST(ShapePaths, CircleOutlines) {
  const auto dot = circle_path(50, 50, 0);
  ASSERT_TRUE(dot);
  // One starting point and four curves of three points each: 1 + 4 * 3 = 13, even at radius 0.
  EXPECT_EQ(dot->points().size(), 13u);
  for (Point p : dot->points()) EXPECT_EQ(p, (Point{50, 50}));
  EXPECT_FALSE(circle_path(0, 0, kInf));
  EXPECT_FALSE(circle_path(kNaN, 0, 5));
  const auto negative = circle_path(0, 0, -10);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->points()[0], (Point{0, 10}));  // starts at the bottom
  // The bounds stay in order, left below right, despite the negative radius.
  EXPECT_EQ(negative->bounds().left, -10);
  EXPECT_EQ(negative->bounds().right, 10);
}

TEST(Paint, ColourPaintScalesOnlyAlpha) {
  struct Case {
    float opacity;
    float alpha;  // in 255ths
  };
  // Alpha is truncated, not rounded: 255 * 0.5 = 127.5 gives 127. Opacity is held to 0..1, and NaN
  // counts as 0.
  const Case kCases[] = {{1.0f, 255}, {0.5f, 127}, {2.0f, 255}, {-1.0f, 0}, {kNaN, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.opacity);
    const PaintColor p = paint_color(model::Color{10, 20, 30, 255}, c.opacity);
    EXPECT_EQ(p, (PaintColor{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, c.alpha / 255.0f}));
  }
}

TEST(Paint, GradientStopsClampOffsetsAndKeepOrder) {
  // Red numbers the stops 1 to 4, so the colour check below shows that none was moved or dropped.
  const model::GradientStop stops[] = {{-0.5f, {1, 0, 0, 255}},
                                       {0.3f, {2, 0, 0, 255}},
                                       {1.5f, {3, 0, 0, 255}},
                                       {kInf, {4, 0, 0, 255}}};
  const auto out = gradient_stops(stops, 1.0f);
  ASSERT_EQ(out.size(), 4u);
  // 1.5 is clamped to 1 but infinity becomes 0, and that last stop is not sorted to the front.
  const float positions[] = {0.0f, 0.3f, 1.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].position, positions[i]);
    EXPECT_EQ(out[i].color.r, (i + 1) / 255.0f);
  }
  EXPECT_TRUE(gradient_stops({}, 1.0f).empty());
}

}  // namespace
}  // namespace orvane::scene
