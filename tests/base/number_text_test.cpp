#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::base {
namespace {

struct DoubleCase {
  double value;
  const char* shortest;
  const char* debug;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const DoubleCase kDoubleCases[] = {
    {1.0, "1", "1.0"},
    {-3.0, "-3", "-3.0"},
    {0.0, "0", "0.0"},
    {-0.0, "-0", "-0.0"},
    {0.1, "0.1", "0.1"},
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {1e21, "1000000000000000000000", "1e21"},
    {1e15, "1000000000000000", "1000000000000000.0"},
    {1e16, "10000000000000000", "1e16"},
    {1e-7, "0.0000001", "1e-7"},
    {1.5e-6, "0.0000015", "1.5e-6"},
    {0.0001, "0.0001", "0.0001"},
    {123.456, "123.456", "123.456"},
    {kInf, "inf", "inf"},
    {-kInf, "-inf", "-inf"},
    {std::nan(""), "NaN", "NaN"},
};

TEST(NumberText, DoubleForms) {
  for (const DoubleCase& c : kDoubleCases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(shortest(c.value), c.shortest);
    EXPECT_EQ(debug(c.value), c.debug);
  }
}

TEST(NumberText, JsonFloatForms) {
  const std::pair<double, const char*> cases[] = {
      {30.0, "30.0"},        {29.97, "29.97"},         {0.0, "0.0"},
      {-0.0, "-0.0"},        {0.00001, "0.00001"},     {0.0000015, "1.5e-6"},
      {1e16, "1e+16"},       {1e15, "1000000000000000.0"}, {-2.5e20, "-2.5e+20"},
      {1e-300, "1e-300"},    {kInf, "null"},           {std::nan(""), "null"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json_float(value), text);
  }
}

TEST(NumberText, FloatUsesItsOwnShortestDigits) {
  EXPECT_EQ(shortest(0.1f), "0.1");
  EXPECT_EQ(shortest(36.363636f), "36.363636");
  EXPECT_EQ(debug(16.0f), "16.0");
  EXPECT_EQ(shortest(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(NumberText, FixedRoundsExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 0, "2"},      {3.5, 0, "4"},     {0.125, 2, "0.12"}, {0.375, 2, "0.38"},
      {0.05, 1, "0.1"},  // 0.05 is slightly above 0.05 in binary
      {33.333333, 1, "33.3"}, {100.0, 1, "100.0"}, {-1.25, 1, "-1.2"},
      {kInf, 1, "inf"},   {std::nan(""), 2, "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fixed(c.value, c.decimals), c.text);
  }
}

}  // namespace
}  // namespace orvane::base
