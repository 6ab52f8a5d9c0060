#include "animation/seeded_random.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::animation {
namespace {

TEST(SeededRandom, GivesTheKnownValues) {
  constexpr double kZero = 0.26642920868471265;
  const struct {
    const char* name;
    double value;
    double expected;
  } kCases[] = {
      {"number 0", random_from_number(0), kZero},
      {"empty text", random_from_text(""), kZero},
      {"number 1", random_from_number(1), 0.07301638228818774},
      {"number 42", random_from_number(42), 0.6042497616726905},
      {"text abc", random_from_text("abc"), 0.35655662906356156},
      {"NaN is seed 0", random_from_number(std::numeric_limits<double>::quiet_NaN()), kZero},
      {"state of 1.0 is low bits of 1e10", random_from_number(1.0), mulberry32(1410065408u)},
      {"saturated high", random_from_number(1e300), mulberry32(0xFFFFFFFFu)},
      {"+inf saturates high", random_from_number(std::numeric_limits<double>::infinity()),
       mulberry32(0xFFFFFFFFu)},
      {"saturated low is seed 0", random_from_number(-1e300), kZero},
      {"astral character hashes its surrogates", random_from_text("\xF0\x9F\x98\x80"),
       mulberry32(0xD83Du * 31u + 0xDE00u)},
      {"BMP character is one unit", random_from_text("\xC3\xA9"), mulberry32(0xE9u)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.expected);
  }
}

TEST(SeededRandom, ResolvesTheTenthDecimalPlace) {
  EXPECT_NE(random_from_number(0.5), random_from_number(0.5000000001));
  EXPECT_EQ(random_from_number(0.5), random_from_number(0.50000000001));
}

TEST(SeededRandom, StaysInTheUnitInterval) {
  EXPECT_EQ(mulberry32(0x6D2B79F5u * 0u), random_from_number(0));
  for (std::uint32_t s = 0; s < 100000; s += 7) {
    const double r = mulberry32(s * 2654435761u);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

}  // namespace
}  // namespace orvane::animation
