#include "paths/path_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "paths/path_parser.h"

namespace orvane::paths {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SerializePathData, WritesAbsoluteCommandsWithFourDecimals) {
  struct Case {
    const char* name;
    Path segments;
    std::string text;
  };
  const Case kCases[] = {
      {"nothing", {}, ""},
      {"move and line", {MoveTo{0, 0}, LineTo{10, -5}}, "M 0.0000 0.0000 L 10.0000 -5.0000"},
      {"close", {MoveTo{0, 0}, Close{}}, "M 0.0000 0.0000 Z"},
      {"arc flags as integers", {ArcTo{5, 5, 30, false, true, 10, 0}},
       "A 5.0000 5.0000 30.0000 0 1 10.0000 0.0000"},
      {"quad", {QuadTo{1, 2, 3, 4}}, "Q 1.0000 2.0000 3.0000 4.0000"},
      {"cubic", {CubicTo{1, 2, 3, 4, 5, 6}}, "C 1.0000 2.0000 3.0000 4.0000 5.0000 6.0000"},
      {"exact ties go to the even digit", {LineTo{0.03125, 0.09375}}, "L 0.0312 0.0938"},
      {"negative values that round to zero keep the sign", {LineTo{-0.00001, -0.0}},
       "L -0.0000 -0.0000"},
      {"large values keep every digit", {LineTo{1e20, 0}}, "L 100000000000000000000.0000 0.0000"},
      {"non-finite values", {LineTo{kInf, -kInf}, LineTo{std::nan(""), 0}},
       "L inf -inf L NaN 0.0000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_path_data(c.segments), c.text);
  }
}

// Every coordinate reads back within half of the last written decimal. The values
// come from a fixed pseudo-random sequence, so none is an exact tie, where the
// re-read double may land a fraction of an ulp beyond that bound.
TEST(SerializePathData, ReadsBackWithinHalfTheLastDecimal) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    return (unit - 0.5) * 20000.0;
  };
  Path path;
  for (int i = 0; i < 50; ++i) {
    path.push_back(MoveTo{next(), next()});
    path.push_back(LineTo{next(), next()});
    path.push_back(CubicTo{next(), next(), next(), next(), next(), next()});
    path.push_back(QuadTo{next(), next(), next(), next()});
    path.push_back(ArcTo{std::fabs(next()), std::fabs(next()), next(), i % 2 == 0, i % 3 == 0, next(),
                         next()});
    path.push_back(Close{});
  }
  const auto back = parse_path_data(serialize_path_data(path));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), path.size());
  const auto coordinates = [](const PathSegment& s) {
    return std::visit(
        [](const auto& k) -> std::vector<double> {
          using Kind = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<Kind, CubicTo>) return {k.x1, k.y1, k.x2, k.y2, k.x, k.y};
          if constexpr (std::is_same_v<Kind, QuadTo>) return {k.x1, k.y1, k.x, k.y};
          if constexpr (std::is_same_v<Kind, ArcTo>)
            return {k.rx, k.ry, k.x_axis_rotation, double(k.large_arc), double(k.sweep), k.x, k.y};
          if constexpr (std::is_same_v<Kind, Close>) return {};
          else return {k.x, k.y};
        },
        s);
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ((*back)[i].index(), path[i].index());
    const std::vector<double> written = coordinates(path[i]);
    const std::vector<double> read = coordinates((*back)[i]);
    for (std::size_t k = 0; k < written.size(); ++k) EXPECT_NEAR(read[k], written[k], 0.00005);
  }
}

TEST(EllipsePathData, WritesShortestNumbers) {
  struct Case {
    double rx, ry;
    const char* text;
  };
  const Case kCases[] = {
      {50, 30, "M 50 0 A 50 30 0 1 0 50 60 A 50 30 0 1 0 50 0 Z"},
      {0.1, 12.5, "M 0.1 0 A 0.1 12.5 0 1 0 0.1 25 A 0.1 12.5 0 1 0 0.1 0 Z"},
      {-5, std::nan(""), "M 0 0 A 0 0 0 1 0 0 0 A 0 0 0 1 0 0 0 Z"},
      {-0.0, 1e21, "M 0 0 A 0 1000000000000000000000 0 1 0 0 2000000000000000000000 "
                   "A 0 1000000000000000000000 0 1 0 0 0 Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ellipse_path_data(c.rx, c.ry), c.text);
  }
}

}  // namespace
}  // namespace orvane::paths
