#include "base/path_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvane::base {

void PrintTo(const PathError& error, std::ostream* out) {
  *out << (error.kind == PathError::Kind::InvalidToken ? "InvalidToken(" : "UnexpectedEnd(")
       << error.token << ")";
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct ParseCase {
  const char* name;
  std::string d;
  PathSegments segments;
};

TEST(ParsePathData, ReadsSegments) {
  const ParseCase kCases[] = {
      {"empty", "", {}},
      {"separators only", "  , ,\t\n ", {}},
      {"packed", "M0,0L10-5", {MoveTo{0, 0}, LineTo{10, -5}}},
      {"relative move repeats as relative lines", "m 1 2 3 4", {MoveTo{1, 2}, LineTo{4, 6}}},
      {"absolute move repeats as lines", "M 1 2 3 4", {MoveTo{1, 2}, LineTo{3, 4}}},
      {"line without a move", "L 10 10", {LineTo{10, 10}}},
      {"horizontal and vertical", "M 0 0 h 5 v 5 H 0",
       {MoveTo{0, 0}, LineTo{5, 0}, LineTo{5, 5}, LineTo{0, 5}}},
      {"relative line groups chain", "M 1 1 l 1 0 0 1", {MoveTo{1, 1}, LineTo{2, 1}, LineTo{2, 2}}},
      {"relative cubic", "M 1 1 c 1 1 2 2 3 3", {MoveTo{1, 1}, CubicTo{2, 2, 3, 3, 4, 4}}},
      {"smooth cubic reflects", "M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0",
       {MoveTo{0, 0}, CubicTo{0, 10, 10, 10, 10, 0}, CubicTo{10, -10, 20, -10, 20, 0}}},
      {"a bare L clears the reflection", "M 0 0 C 0 10 10 10 10 0 L S 20 -10 20 0",
       {MoveTo{0, 0}, CubicTo{0, 10, 10, 10, 10, 0}, CubicTo{10, 0, 20, -10, 20, 0}}},
      {"smooth cubic after a quad does not reflect", "M 0 0 Q 5 5 10 0 S 15 5 20 0",
       {MoveTo{0, 0}, QuadTo{5, 5, 10, 0}, CubicTo{10, 0, 15, 5, 20, 0}}},
      {"relative smooth cubic", "M 0 0 C 0 10 10 10 10 0 s 10 -10 10 0",
       {MoveTo{0, 0}, CubicTo{0, 10, 10, 10, 10, 0}, CubicTo{10, -10, 20, -10, 20, 0}}},
      {"smooth quad reflects", "M 0 0 Q 5 10 10 0 T 20 0",
       {MoveTo{0, 0}, QuadTo{5, 10, 10, 0}, QuadTo{15, -10, 20, 0}}},
      {"a run of T keeps reflecting", "M 0 0 Q 5 10 10 0 T 20 0 t 10 0",
       {MoveTo{0, 0}, QuadTo{5, 10, 10, 0}, QuadTo{15, -10, 20, 0}, QuadTo{25, 10, 30, 0}}},
      {"T without a quad before it", "M 0 0 T 10 0", {MoveTo{0, 0}, QuadTo{0, 0, 10, 0}}},
      {"relative arc with negative radii", "M 0 0 a -5 -5 30 0 1 10 0",
       {MoveTo{0, 0}, ArcTo{5, 5, 30, false, true, 10, 0}}},
      {"a flag is any non-zero number", "M 0 0 A 5 5 0 0.5 0 10 0",
       {MoveTo{0, 0}, ArcTo{5, 5, 0, true, false, 10, 0}}},
      {"relative arc moves only its end", "M 1 1 a 5 5 0 0 0 10 0",
       {MoveTo{1, 1}, ArcTo{5, 5, 0, false, false, 11, 1}}},
      {"second point starts a number", "M 0.5.5", {MoveTo{0.5, 0.5}}},
      {"exponents", "M 1e2 -1E-1", {MoveTo{100, -0.1}}},
      {"sign after an exponent mark stays", "M10-5.5.5e-3,7",
       {MoveTo{10, -5.5}, LineTo{0.0005, 7}}},
      {"two closes", "M 0 0 L 10 0 Z Z", {MoveTo{0, 0}, LineTo{10, 0}, Close{}, Close{}}},
      {"close returns to the subpath start", "M 5 5 L 10 5 z l 1 1",
       {MoveTo{5, 5}, LineTo{10, 5}, Close{}, LineTo{6, 6}}},
      {"letter without numbers emits nothing", "M 0 0 L", {MoveTo{0, 0}}},
      {"L before M is ignored", "L M 0 0", {MoveTo{0, 0}}},
      {"inf in any case", "M inf -INF", {MoveTo{kInf, -kInf}}},
      {"overflow is infinite", "M 1e999 0", {MoveTo{kInf, 0}}},
      {"no-break space separates", "M 1\u00A02", {MoveTo{1, 2}}},
      {"ideographic space separates", "M 1\u30002", {MoveTo{1, 2}}},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_path_data(c.d);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().token;
    EXPECT_EQ(*parsed, c.segments);
  }
}

TEST(ParsePathData, ReportsTheFirstFailure) {
  struct Case {
    const char* d;
    PathError error;
  };
  const PathError kEnd{PathError::Kind::UnexpectedEnd, ""};
  const auto token = [](const char* t) { return PathError{PathError::Kind::InvalidToken, t}; };
  const Case kCases[] = {
      {"10 20", token("10")},
      {"M 0 0 Z 5 5", token("5")},
      {"M 0 0 L 1 2 x", token("x")},
      {"M 0 0 L 10 Z", token("Z")},
      {"M 0 0 L 2x 3", token("2x")},  // L emits nothing; 2x then stands where a command must
      {"M 0 0 L 1 2x", token("2x")},
      {"M 1e 0", token("1e")},
      {"M . 0", token(".")},
      {"M 0x10 0", token("0x10")},
      {"M nan 0", token("n")},             // the a of nan is a command letter
      {"M infinity 0", token("infini")},   // and so is the t of infinity
      {"M 0 0 A 5 5 0 1110 0", kEnd},  // "1110" is one flag: the numbers after it shift
      {"M", kEnd},
      {"M 10", kEnd},
      {"M 0 0 C 1 2 3", kEnd},
      {"M 0 0 L 10", kEnd},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    const auto parsed = parse_path_data(c.d);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(NextPathNumber, AdvancesOnlyPastANumber) {
  const std::vector<std::string> tokens{"1.5", "+.5e1", "-inf", "x"};
  std::size_t index = 0;
  EXPECT_EQ(next_path_number(tokens, index), 1.5);
  EXPECT_EQ(next_path_number(tokens, index), 5.0);
  EXPECT_EQ(next_path_number(tokens, index), -kInf);
  EXPECT_EQ(index, 3u);
  const auto refused = next_path_number(tokens, index);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (PathError{PathError::Kind::InvalidToken, "x"}));
  EXPECT_EQ(index, 3u);
  index = 4;
  EXPECT_EQ(next_path_number(tokens, index).error().kind, PathError::Kind::UnexpectedEnd);
}

}  // namespace
}  // namespace orvane::base
