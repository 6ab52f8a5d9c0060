#include "paths/path_transform.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

namespace orvane::paths {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(RotatePathData, TurnsEveryPoint) {
  struct Case {
    const char* d;
    double angle, cx, cy;
    const char* text;
  };
  const Case kCases[] = {
      {"M 10 0 L 20 0", kPi / 2, 0, 0, "M 0.0000 10.0000 L 0.0000 20.0000"},
      {"M 0 10", kPi, 0, 0, "M -0.0000 -10.0000"},  // a tiny negative x keeps its sign
      {"M 10 10", kPi / 2, 5, 5, "M 0.0000 10.0000"},
      {"M 0 0 L 10 0", 0, 0, 0, "M 0.0000 0.0000 L 10.0000 0.0000"},
      {"M 0 0 A 5 5 -90 0 1 10 0", 0, 0, 0, "M 0.0000 0.0000 A 5.0000 5.0000 270.0000 0 1 10.0000 0.0000"},
      {"M 0 0 A 5 5 270 0 1 10 0", kPi, 0, 0, "M 0.0000 0.0000 A 5.0000 5.0000 90.0000 0 1 -10.0000 0.0000"},
      {"M 0 0 A 5 5 350 1 0 10 0", kPi, 0, 0, "M 0.0000 0.0000 A 5.0000 5.0000 170.0000 1 0 -10.0000 0.0000"},
      {"M 1 0 C 1 0 2 0 3 0 Q 4 0 5 0 Z", kPi / 2, 0, 0,
       "M 0.0000 1.0000 C 0.0000 1.0000 0.0000 2.0000 0.0000 3.0000 Q 0.0000 4.0000 0.0000 5.0000 Z"},
      {"m 1 0 h 1", kPi / 2, 0, 0, "M 0.0000 1.0000 L 0.0000 2.0000"},  // written absolute
      {"M 0 0 L x", kPi, 0, 0, "M 0 0 L x"},  // unparsable: unchanged
      {"   ", kPi, 0, 0, ""},                 // an empty path: the empty text
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(rotate_path_data(c.d, c.angle, c.cx, c.cy), c.text);
  }
}

TEST(ReversePathData, DrawsEverySubpathBackwards) {
  struct Case {
    const char* d;
    const char* text;
  };
  const Case kCases[] = {
      {"M 0 0 L 10 0 L 10 10", "M 10.0000 10.0000 L 10.0000 0.0000 L 0.0000 0.0000"},
      {"M 0 0 L 10 0 L 10 10 Z", "M 10.0000 10.0000 L 10.0000 0.0000 L 0.0000 0.0000 Z"},
      {"M 0 0 C 1 2 3 4 5 6", "M 5.0000 6.0000 C 3.0000 4.0000 1.0000 2.0000 0.0000 0.0000"},
      {"M 0 0 Q 5 5 10 0", "M 10.0000 0.0000 Q 5.0000 5.0000 0.0000 0.0000"},
      {"M 0 0 A 5 5 30 1 0 10 0", "M 10.0000 0.0000 A 5.0000 5.0000 30.0000 1 1 0.0000 0.0000"},
      {"M 0 0 L 1 0 M 5 5 L 6 5",
       "M 1.0000 0.0000 L 0.0000 0.0000 M 6.0000 5.0000 L 5.0000 5.0000"},
      {"M 3 4", "M 3.0000 4.0000"},
      {"M 0 0 Z", "M 0.0000 0.0000 Z"},
      {"M 0 0 L 5 0 Z Z", "M 5.0000 0.0000 L 0.0000 0.0000 Z"},
      // Drawing after a Close starts at the subpath start: the closed part and the
      // line after it are reversed apart, and every edge survives.
      {"M 0 0 L 10 0 Z L 5 5",
       "M 10.0000 0.0000 L 0.0000 0.0000 Z M 5.0000 5.0000 L 0.0000 0.0000"},
      {"M 1 1 L 4 1 L 4 4 z l 0 5 l 5 0",
       "M 4.0000 4.0000 L 4.0000 1.0000 L 1.0000 1.0000 Z "
       "M 6.0000 6.0000 L 1.0000 6.0000 L 1.0000 1.0000"},
      // Without an opening move the first subpath starts at the origin.
      {"L 10 10", "M 10.0000 10.0000 L 0.0000 0.0000"},
      {"Z", ""},
      {"M 0 0 L x", "M 0 0 L x"},
      {"   ", "   "},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(reverse_path_data(c.d), c.text);
  }
}

}  // namespace
}  // namespace orvane::paths
