#include "base/saturating.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Saturating, CastsTruncateAndRoundsGoHalfAwayFromZero) {
  struct Case {
    double value;
    std::int64_t truncated;
    std::int64_t rounded;
    std::uint64_t unsigned_rounded;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
  const Case kCases[] = {
      {2.5, 2, 3, 3},           {-2.5, -2, -3, 0},        {0.49999999999999994, 0, 0, 0},
      {kNaN, 0, 0, 0},          {kInf, kMax, kMax, kUMax}, {-kInf, kMin, kMin, 0},
      {9.3e18, kMax, kMax, 9300000000000000000u},         {1.9e19, kMax, kMax, kUMax},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturating_cast<std::int64_t>(c.value), c.truncated);
    EXPECT_EQ(round_saturating<std::int64_t>(c.value), c.rounded);
    EXPECT_EQ(round_saturating<std::uint64_t>(c.value), c.unsigned_rounded);
  }
}

TEST(Saturating, FloatNearestRoundsOnceAndOverflowsToInfinity) {
  constexpr float kFloatMax = std::numeric_limits<float>::max();
  constexpr float kFloatInf = std::numeric_limits<float>::infinity();
  struct Case {
    double value;
    float expected;
  };
  const Case kCases[] = {
      {0.1, 0.1f},
      {-2.5, -2.5f},
      {1.0 + 0x1p-24, 1.0f},                  // a tie goes to the even neighbour
      {1.0 + 0x1p-24 + 0x1p-52, 1.0f + 0x1p-23f},
      {0x1.fffffefffffffp127, kFloatMax},     // just below half a step over the largest float
      {0x1.ffffffp127, kFloatInf},            // exactly half a step: the tie rounds up
      {1e39, kFloatInf},
      {-1e39, -kFloatInf},
      {kInf, kFloatInf},
      {1e-50, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(float_nearest(c.value), c.expected);
  }
  EXPECT_TRUE(std::isnan(float_nearest(kNaN)));
}

TEST(Saturating, AdditionsAndProductsStopAtTheLimit) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(saturating_add<std::uint32_t>(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add<std::uint32_t>(kMax - 1, 2), kMax);
  EXPECT_EQ(saturating_mul<std::uint32_t>(65536, 65535), 4294901760u);
  EXPECT_EQ(saturating_mul<std::uint32_t>(65536, 65536), kMax);
  EXPECT_EQ(saturating_mul<std::uint32_t>(0, kMax), 0u);
}

TEST(Saturating, BytesNamedForTheirRounding) {
  struct Case {
    float value;
    std::uint8_t half_away;
    std::uint8_t half_even;
  };
  const Case kCases[] = {
      {0.5f, 1, 0}, {1.5f, 2, 2}, {2.5f, 3, 2}, {254.5f, 255, 254}, {-3.0f, 0, 0},
      {300.0f, 255, 255}, {std::numeric_limits<float>::infinity(), 255, 255},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(byte_round_half_away(c.value), c.half_away);
    EXPECT_EQ(byte_round_half_even(c.value), c.half_even);
  }
  EXPECT_EQ(byte_round_half_away(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace orvane::base
