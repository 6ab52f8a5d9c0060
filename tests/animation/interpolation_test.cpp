#include "animation/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvane::animation {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct MapCase {
  const char* name;
  double input;
  std::vector<double> in;
  std::vector<double> out;
  Extrapolate left;
  Extrapolate right;
  double expected;  // NaN: the result must be NaN
};

TEST(Interpolate, MapsThroughSegmentsAndModes) {
  using E = Extrapolate;
  const MapCase kCases[] = {
      {"inside", 5, {0, 10}, {0, 100}, E::Extend, E::Extend, 50},
      {"right extend", 15, {0, 10}, {0, 100}, E::Extend, E::Extend, 150},
      {"right clamp", 15, {0, 10}, {0, 100}, E::Extend, E::Clamp, 100},
      {"right identity", 15, {0, 10}, {0, 100}, E::Extend, E::Identity, 15},
      {"left clamp", -5, {0, 10}, {0, 100}, E::Clamp, E::Identity, 0},
      {"left identity", -5, {0, 10}, {0, 100}, E::Identity, E::Clamp, -5},
      {"left extend", -5, {0, 10}, {0, 100}, E::Extend, E::Clamp, -50},
      {"first breakpoint", 0, {0, 10}, {3, 100}, E::Identity, E::Identity, 3},
      {"last breakpoint", 10, {0, 10}, {3, 100}, E::Identity, E::Identity, 100},
      {"peak", 10, {0, 10, 20}, {0, 100, 0}, E::Extend, E::Extend, 100},
      {"falling segment", 15, {0, 10, 20}, {0, 100, 0}, E::Extend, E::Extend, 50},
      {"beyond falling segment", 25, {0, 10, 20}, {0, 100, 0}, E::Extend, E::Extend, -50},
      {"jump takes later value", 10, {0, 10, 10, 20}, {0, 1, 5, 6}, E::Extend, E::Extend, 5},
      {"before jump", 9, {0, 10, 10, 20}, {0, 1, 5, 6}, E::Extend, E::Extend, 0.9},
      {"after jump", 15, {0, 10, 10, 20}, {0, 1, 5, 6}, E::Extend, E::Extend, 5.5},
      {"zero width", 1, {0, 0}, {3, 7}, E::Extend, E::Extend, 3},
      {"zero width below", -4, {5, 5}, {3, 7}, E::Identity, E::Identity, 3},
      {"zero width above", 9, {5, 5}, {3, 7}, E::Identity, E::Identity, 3},
      {"descending continues line", 15, {10, 0}, {0, 100}, E::Clamp, E::Clamp, -50},
      {"NaN uses first segment", kNaN, {0, 10, 20}, {0, 1, 2}, E::Clamp, E::Clamp, kNaN},
      {"NaN zero-width first segment", kNaN, {0, 0, 20}, {4, 1, 2}, E::Clamp, E::Clamp, 4},
      {"+inf clamp", kInf, {0, 10}, {0, 100}, E::Extend, E::Clamp, 100},
      {"-inf clamp", -kInf, {0, 10}, {0, 100}, E::Clamp, E::Extend, 0},
      {"+inf extend", kInf, {0, 10}, {0, 100}, E::Extend, E::Extend, kInf},
      {"-inf identity", -kInf, {0, 10}, {0, 100}, E::Identity, E::Extend, -kInf},
  };
  for (const MapCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = interpolate(c.input, c.in, c.out, c.left, c.right);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(*result)) << *result;
    } else {
      EXPECT_DOUBLE_EQ(*result, c.expected);
    }
  }
}

TEST(Interpolate, RejectsBadRanges) {
  struct Case {
    const char* name;
    std::vector<double> in;
    std::vector<double> out;
    const char* message;
  };
  const Case kCases[] = {
      {"one breakpoint, three values", {1}, {1, 2, 3}, "input_range and output_range must have the same length"},
      {"lengths 1 and 2", {1}, {1, 2}, "input_range and output_range must have the same length"},
      {"one of each", {1}, {2}, "input_range must have at least 2 elements"},
      {"both empty", {}, {}, "input_range must have at least 2 elements"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = interpolate(0, c.in, c.out, Extrapolate::Extend, Extrapolate::Extend);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(ParseExtrapolate, AcceptsAnyAsciiCaseOfTheThreeWords) {
  const struct {
    const char* text;
    Extrapolate expected;
  } kCases[] = {
      {"extend", Extrapolate::Extend},     {"Extend", Extrapolate::Extend},
      {"EXTEND", Extrapolate::Extend},     {"clamp", Extrapolate::Clamp},
      {"CLAMP", Extrapolate::Clamp},       {"identity", Extrapolate::Identity},
      {"IdEnTiTy", Extrapolate::Identity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto mode = parse_extrapolate(c.text);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(*mode, c.expected);
  }
}

TEST(ParseExtrapolate, QuotesTheLowerCasedTextOnFailure) {
  const struct {
    const char* text;
    const char* message;
  } kCases[] = {
      {" Clamp", "Unsupported extrapolate ' clamp'. Supported: extend, identity, clamp"},
      {"extend ", "Unsupported extrapolate 'extend '. Supported: extend, identity, clamp"},
      {"", "Unsupported extrapolate ''. Supported: extend, identity, clamp"},
      {"WRAP", "Unsupported extrapolate 'wrap'. Supported: extend, identity, clamp"},
      // Only A-Z are lower-cased.
      {"\xC3\x89tendre", "Unsupported extrapolate '\xC3\x89tendre'. Supported: extend, identity, clamp"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto mode = parse_extrapolate(c.text);
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error().message(), c.message);
  }
}

TEST(InterpolateClamped, HoldsTheResultBetweenTheOutputs) {
  const struct {
    double v, a, b, c, d, expected;
  } kCases[] = {
      {5, 0, 10, 0, 100, 50},
      {20, 0, 10, 0, 100, 100},
      {-3, 0, 10, 0, 100, 0},
      {3, 2, 2, 7, 9, 9},  // empty input range gives the output end
      {5, 10, 0, 0, 100, 50},
  };
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(interpolate_clamped(c.v, c.a, c.b, c.c, c.d), c.expected)
        << c.v << " in [" << c.a << ", " << c.b << "]";
  }
  EXPECT_TRUE(std::isnan(interpolate_clamped(kNaN, 0, 10, 0, 100)));
}

}  // namespace
}  // namespace orvane::animation
