#include "scene/path_data.h"

#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace orvane::scene {
namespace {

// A path as text, one command per letter with its points: "M0,0 L10,0 Z".
std::string describe(const std::optional<Path>& path) {
  if (!path) return "none";
  std::string out;
  std::size_t p = 0;
  for (PathVerb verb : path->verbs()) {
    if (!out.empty()) out += ' ';
    const char* letters = "MLQCZ";
    out += letters[static_cast<int>(verb)];
    for (int i = 0; i < point_count(verb); ++i, ++p) {
      if (i > 0) out += ';';
      // Three decimals are enough and hide the float noise of the arc maths.
      auto num = [](float v) {
        const double r = std::round(double{v} * 1000.0) / 1000.0;
        return base::shortest(r == 0.0 ? 0.0 : r);
      };
      const std::string x = num(path->points()[p].x);
      const std::string y = num(path->points()[p].y);
      out += x + "," + y;
    }
  }
  return out;
}

struct Case {
  const char* d;
  const char* expected;
};

const Case kCases[] = {
    {"M 0 0 L 10 0 L 10 10 Z", "M0,0 L10,0 L10,10 Z"},
    {"M0,0L10,0L10,10z", "M0,0 L10,0 L10,10 Z"},
    {"M 0 0 H 5 V 7", "M0,0 L5,0 L5,7"},
    {"M 1 2 C 3 4 5 6 7 8 Q 9 10 11 12", "M1,2 C3,4;5,6;7,8 Q9,10;11,12"},
    {"M .5 1. L -2 +3", "M0.5,1 L-2,3"},
    {"M\u00a00\u20030,L10\t0\n", "M0,0 L10,0"},
    // Implicit repetition, relative lines, exponents and glued numbers are refused.
    {"M 0 0 L 10 0 10 10", "none"},
    {"M 0 0 l 10 0", "none"},
    {"M 0 0 L 1e2 0", "none"},
    {"M-5-5", "none"},
    {"M 0 0 L . 1", "none"},
    {"M 0 0 L 10 0 \u00e9", "none"},
    {"M 0 0 L 10 0 5", "none"},
    {"M 0 0 S 1 1 2 2", "none"},
    {"10 10", "none"},
    // Fewer than two commands, or a point too large for a float.
    {"", "none"},
    {"M 10 10", "none"},
    {"M 0 0 L 1000000000000000000000000000000000000000 0", "none"},
    // Builder rules.
    {"L 10 10", "M0,0 L10,10"},
    {"M 0 0 M 5 5 L 10 10", "M5,5 L10,10"},
    {"M 0 0 L 10 0 Z L 10 10", "M0,0 L10,0 Z M0,0 L10,10"},
    {"M 0 0 L 10 0 Z Z", "M0,0 L10,0 Z"},
    {"Z M 1 1 L 2 2", "M1,1 L2,2"},
    // Arcs: a zero radius is a line, a zero-length arc adds nothing.
    {"M 0 0 A 0 5 0 0 1 10 0", "M0,0 L10,0"},
    {"M 0 0 A 5 5 0 0 1 0 0", "none"},
    {"M 0 0 A 5 5 0 0 1 0 0 L 1 1", "M0,0 L1,1"},
};

TEST(PathData, ReadsTheSmallLanguage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(describe(build_path_from_data(c.d)), c.expected);
  }
}

TEST(PathData, HalfCircleArcIsTwoCubicsAboveTheChord) {
  // Sweep 1 turns clockwise on screen: from (0, 0) through (5, -5) to (10, 0).
  const char* kEquivalent[] = {"M 0 0 A 5 5 0 0 1 10 0", "M 0 0 a 5 5 0 0 1 10 0",
                               "M 0 0 A 1 1 0 0 1 10 0",  // radii scaled up to 5
                               "M 0 0 A 5 5 0 1 1 10 0", "M 0 0 A 5 5 0 0.5 2 10 0"};
  for (const char* d : kEquivalent) {
    SCOPED_TRACE(d);
    const auto path = build_path_from_data(d);
    ASSERT_TRUE(path);
    ASSERT_EQ(path->verbs().size(), 3u);
    EXPECT_EQ(path->verbs()[1], PathVerb::kCubic);
    EXPECT_EQ(path->verbs()[2], PathVerb::kCubic);
    const auto pts = path->points();
    EXPECT_NEAR(pts[3].x, 5.0f, 1e-4f);
    EXPECT_NEAR(pts[3].y, -5.0f, 1e-4f);
    EXPECT_NEAR(pts[6].x, 10.0f, 1e-4f);
    EXPECT_NEAR(pts[6].y, 0.0f, 1e-4f);
    // Quarter-circle control points lie kappa x r along the tangents.
    EXPECT_NEAR(pts[1].x, 0.0f, 1e-4f);
    EXPECT_NEAR(pts[1].y, -5.0f * 0.5522848f, 1e-3f);
  }
}

TEST(PathData, SweepZeroGoesBelowAndRelativeArcEndsRelative) {
  const auto below = build_path_from_data("M 0 0 A 5 5 0 0 0 10 0");
  ASSERT_TRUE(below);
  EXPECT_NEAR(below->points()[3].y, 5.0f, 1e-4f);
  // Only the end point of a is relative; the current point then follows it.
  const auto relative = build_path_from_data("M 10 10 a 5 5 0 0 1 10 0 L 0 0");
  ASSERT_TRUE(relative);
  EXPECT_NEAR(relative->points()[6].x, 20.0f, 1e-4f);
  EXPECT_NEAR(relative->points()[6].y, 10.0f, 1e-4f);
}

TEST(PathData, AlmostFullSweepUsesFourCubics) {
  const auto path = build_path_from_data("M 10 0 A 10 10 0 1 1 9.99 -0.5");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->verbs().size(), 5u);
}

}  // namespace
}  // namespace orvane::scene
