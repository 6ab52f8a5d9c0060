#include "paths/path_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "paths/path_parser.h"

namespace orvane::paths {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double length_of(const char* d) {
  const auto path = parse_path_data(d);
  EXPECT_TRUE(path.has_value()) << d;
  return path ? path_length(*path) : -1.0;
}

TEST(PathLength, MeasuresAlongChords) {
  struct Case {
    const char* d;
    double length;
    double tolerance;
  };
  const Case kCases[] = {
      {"", 0.0, 0.0},
      {"M 0 0 L 3 4 Z", 10.0, 0.0},
      {"L 3 4", 5.0, 0.0},  // drawn from the origin
      {"M 0 0 L 10 0 M 100 100 L 110 100", 20.0, 0.0},  // a move has no length
      {"M 0 0 A 5 5 0 0 0 0 0", 0.0, 0.0},  // end equals start
      {"M 0 0 A 0 5 0 0 1 10 0", 10.0, 0.0},  // a zero radius is a straight line
      {"M 0 0 Q 5 0 10 0", 10.0, 1e-12},
      // A half circle of radius 5 through 64 chords: 64 * 10 * sin(pi / 128).
      {"M 0 0 A 5 5 0 0 1 10 0", 640.0 * std::sin(std::numbers::pi / 128.0), 1e-9},
      // Radii too small for the end point are scaled up: the same half circle.
      {"M 0 0 A 1 1 0 0 1 10 0", 640.0 * std::sin(std::numbers::pi / 128.0), 1e-9},
      // A quarter circle gets the minimum of 32 chords: 32 * 2 * 5 * sin(pi / 128).
      {"M 0 0 A 5 5 0 0 1 5 5", 320.0 * std::sin(std::numbers::pi / 128.0), 1e-9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    EXPECT_NEAR(length_of(c.d), c.length, c.tolerance);
  }
}

TEST(PointAtLength, WalksTheSegments) {
  struct Case {
    const char* d;
    double length;
    Point point;
  };
  const Case kCases[] = {
      {"M 0 0 L 10 0 L 10 10", 15, {10, 5}},
      {"M 0 0 L 10 0 L 10 10", 100, {10, 10}},
      {"M 0 0 L 10 0 L 10 10", -5, {0, 0}},
      {"M 0 0 L 10 0 L 10 10", kNaN, {0, 0}},
      {"M 0 0 L 10 0 M 100 100 L 110 100", 10.5, {100.5, 100}},
      {"M 0 0 L 10 0 Z", 15, {5, 0}},  // on the way back
      {"M 0 0 L 10 0 Z", 30, {0, 0}},  // past the end of a closed path: its start
      {"M 0 0 C 0 10 10 10 10 0", 0, {0, 0}},  // the curve's start, not its first sample
      {"M 0 0 C 0 10 10 10 10 0", 100, {10, 0}},
      {"M 3 4", 1, {3, 4}},
      {"", 5, {0, 0}},
      {"x", 5, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.d) + " at " + std::to_string(c.length));
    EXPECT_EQ(point_at_length(c.d, c.length), c.point);
  }
}

TEST(PointAtLength, InterpolatesInsideArcChords) {
  // Half way along a half circle from (0, 0) to (10, 0) bulging to negative y:
  // chord 32 ends exactly at the top.
  const double half = 320.0 * std::sin(std::numbers::pi / 128.0);
  const Point top = point_at_length("M 0 0 A 5 5 0 0 1 10 0", half);
  EXPECT_NEAR(top.x, 5.0, 1e-9);
  EXPECT_NEAR(top.y, -5.0, 1e-9);
}

TEST(PointAtLength, InterpolatesInsideCurveChords) {
  // Half way along the first chord, which ends at the first sample (t = 1/16).
  const Point first{0.1123046875, 1.7578125};
  const Point mid = point_at_length("M 0 0 C 0 10 10 10 10 0", std::hypot(first.x, first.y) / 2);
  EXPECT_NEAR(mid.x, first.x / 2, 1e-12);
  EXPECT_NEAR(mid.y, first.y / 2, 1e-12);
}

TEST(TangentAtLength, FollowsCurves) {
  // In the middle of each of the 16 chords the tangent is the chord's
  // direction, within a degree of the curve's exact tangent at the middle t
  // (a chord turns by at most about 11 degrees on these curves).
  struct Case {
    const char* d;
    Point (*at)(double t);          // B(t)
    Point (*derivative)(double t);  // B'(t)
  };
  const Case kCases[] = {
      {"M 0 0 C 0 10 10 10 10 0",
       [](double t) {
         return Point{30 * (1 - t) * t * t + 10 * t * t * t,
                      30 * (1 - t) * (1 - t) * t + 30 * (1 - t) * t * t};
       },
       [](double t) { return Point{60 * t * (1 - t), 30 * (1 - t) * (1 - t) - 30 * t * t}; }},
      {"M 0 0 Q 5 10 10 0", [](double t) { return Point{10 * t, 20 * (1 - t) * t}; },
       [](double t) { return Point{10.0, 20 * (1 - t) - 20 * t}; }},
  };
  const double one_degree = std::numbers::pi / 180;
  for (const Case& c : kCases) {
    double walked = 0;
    for (int k = 1; k <= 16; ++k) {
      SCOPED_TRACE(std::string(c.d) + " chord " + std::to_string(k));
      const Point a = c.at((k - 1) / 16.0), b = c.at(k / 16.0);
      const double chord = std::hypot(b.x - a.x, b.y - a.y);
      const std::optional<Point> tangent = tangent_at_length(c.d, walked + chord / 2);
      walked += chord;
      ASSERT_TRUE(tangent);
      EXPECT_NEAR(tangent->x, (b.x - a.x) / chord, 1e-9);
      EXPECT_NEAR(tangent->y, (b.y - a.y) / chord, 1e-9);
      const Point exact = c.derivative((k - 0.5) / 16.0);
      const double angle = std::atan2(exact.x * tangent->y - exact.y * tangent->x,
                                      exact.x * tangent->x + exact.y * tangent->y);
      EXPECT_LT(std::fabs(angle), one_degree);
    }
  }
}

TEST(TangentAtLength, GivesTheUnitDirection) {
  struct Case {
    const char* d;
    double length;
    std::optional<Point> tangent;
  };
  const Case kCases[] = {
      {"M 0 0 L 10 0", 5, Point{1, 0}},
      {"M 0 0 L 10 0", 0, Point{1, 0}},
      {"M 0 0 L 10 0", 10, Point{1, 0}},
      {"M 0 0 L 10 0", 500, Point{1, 0}},
      {"M 0 0 L 10 0 L 10 10", 15, Point{0, 1}},
      {"M 0 0 L 0 -4", 2, Point{0, -1}},
      {"M 5 5", 1, std::nullopt},
      {"M 0 0 L 1 0", kInf, std::nullopt},
      {"M 0 0 L 1 0", kNaN, std::nullopt},
      {"M inf 0 L inf 0", 1, std::nullopt},  // the total length is not a number
      {"M 0 0 L inf 0", 1, std::nullopt},     // the total length is infinite
      {"M 0 0 L 0.0000000001 0", 0, std::nullopt},
      {"x", 1, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.d) + " at " + std::to_string(c.length));
    const std::optional<Point> tangent = tangent_at_length(c.d, c.length);
    ASSERT_EQ(tangent.has_value(), c.tangent.has_value());
    if (!tangent) continue;
    EXPECT_NEAR(tangent->x, c.tangent->x, 1e-12);
    EXPECT_NEAR(tangent->y, c.tangent->y, 1e-12);
  }
}

TEST(BoundingBox, CoversEndPointsAndExtrema) {
  struct Case {
    const char* d;
    std::optional<BoundingBox> box;
  };
  const Case kCases[] = {
      {"M 0 0 C 0 10 10 10 10 0", BoundingBox{0, 0, 10, 7.5}},
      {"M 0 0 Q 10 20 20 0", BoundingBox{0, 0, 20, 10}},
      {"M 10 20 L 30 60", BoundingBox{10, 20, 20, 40}},
      {"L 10 10", BoundingBox{10, 10, 0, 0}},  // a first line does not include the origin
      {"M 5 5", BoundingBox{5, 5, 0, 0}},
      {"M 0 0 L inf 5 L 3 -2", BoundingBox{0, -2, 3, 2}},  // a non-finite point is left out
      {"M 0 0 C 10 0 -10 10 0 10", BoundingBox{-2.8867513459481287, 0, 5.773502691896257, 10}},
      {"", std::nullopt},
      {"Z", std::nullopt},
      {"x", std::nullopt},
      {"M inf inf", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    const std::optional<BoundingBox> box = bounding_box(c.d);
    ASSERT_EQ(box.has_value(), c.box.has_value());
    if (!box) continue;
    EXPECT_NEAR(box->x, c.box->x, 1e-12);
    EXPECT_NEAR(box->y, c.box->y, 1e-12);
    EXPECT_NEAR(box->width, c.box->width, 1e-12);
    EXPECT_NEAR(box->height, c.box->height, 1e-12);
  }
}

TEST(BoundingBox, SamplesArcsAsTheyReadBack) {
  // The half circle bulges towards negative y; its top is one of the seven samples.
  const std::optional<BoundingBox> box = bounding_box("M 0 0 A 5 5 0 0 1 10 0");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->x, 0.0);
  EXPECT_EQ(box->width, 10.0);
  EXPECT_NEAR(box->y, -5.0, 1e-4);
  EXPECT_NEAR(box->height, 5.0, 1e-4);
}

}  // namespace
}  // namespace orvane::paths
