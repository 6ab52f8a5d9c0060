#include "base/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ReadDecimal, AcceptedForms) {
  struct Case {
    const char* text;
    double value;
  };
  const Case kCases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+7", 7.0},
      {"-2.5", -2.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1e2", 100.0},
      {"-1E-1", -0.1},
      {"2.5e+3", 2500.0},
      {"0.1", 0.1},
      {"5e-324", 5e-324},  // the smallest subnormal survives
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"123456789012345678901234567890e300", kInf},
      {"1e99999999999999999999999", kInf},
      {"1e-999", 0.0},
      {"0.000000000000000000001e-400", 0.0},
      {"1e-99999999999999999999999", 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> value = read_decimal(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value);
  }
}

TEST(ReadDecimal, UnderflowKeepsTheSign) {
  const std::optional<double> value = read_decimal("-1e-999");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 0.0);
  EXPECT_TRUE(std::signbit(*value));
}

TEST(ReadDecimal, RefusedForms) {
  const char* const kCases[] = {"", "+", "-", ".", "1e", "1e+", "e5", "0x10", "inf", "nan",
                                " 1", "1 ", "1..2", "1.2.3", "--1", "1e5.0", "1f"};
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_decimal(text).has_value());
  }
}

TEST(ReadFloat32, RoundsOnceToFloatAndTakesTheWords) {
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    float value;
  };
  const Case kCases[] = {
      {"0.1", 0.1f},
      {"+2.5", 2.5f},
      {"-.25", -0.25f},
      {"1e2", 100.0f},
      // Halfway between two floats as a double would round twice; read once it goes up.
      {"1.00000005960464477539062500000001", 1.00000011920928955078125f},
      {"3.4028236e38", kInfF},
      {"1e39", kInfF},
      {"-1e39", -kInfF},
      {"1e-50", 0.0f},
      {"inf", kInfF},
      {"-Infinity", -kInfF},
      {"+INF", kInfF},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<float> value = read_float32(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value);
  }
  ASSERT_TRUE(read_float32("NaN").has_value());
  EXPECT_TRUE(std::isnan(*read_float32("-nan")));
  const char* const kRefused[] = {"", "+", "--1", "+-1", "1px", " 1", "nan(1)", "0x10", "infinit"};
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_float32(text).has_value());
  }
}

}  // namespace
}  // namespace orvane::base

namespace orvane::base {
namespace {

TEST(ReadUnsignedDecimal, DigitsWithOneOptionalPlus) {
  EXPECT_EQ(read_unsigned_decimal("+1000"), 1000u);
  EXPECT_EQ(read_unsigned_decimal("080"), 80u);
  EXPECT_EQ(read_unsigned_decimal("0"), 0u);
  EXPECT_EQ(read_unsigned_decimal("18446744073709551615"), UINT64_MAX);
  for (const char* refused : {"", "+", "-1", " 1", "1 ", "1e6", "++1", "18446744073709551616", "1ms"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(read_unsigned_decimal(refused), std::nullopt);
  }
}

TEST(ReadSignedDecimal, DigitsWithOneOptionalSignWithinSixtyFourBits) {
  EXPECT_EQ(read_signed_decimal("-90"), -90);
  EXPECT_EQ(read_signed_decimal("+270"), 270);
  EXPECT_EQ(read_signed_decimal("007"), 7);
  EXPECT_EQ(read_signed_decimal("-0"), 0);
  EXPECT_EQ(read_signed_decimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(read_signed_decimal("-9223372036854775808"), INT64_MIN);
  for (const char* refused : {"", "-", "+", "--1", "+-1", "-+1", " 1", "1.5", "9223372036854775808",
                              "-9223372036854775809", "90deg"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(read_signed_decimal(refused), std::nullopt);
  }
}

}  // namespace
}  // namespace orvane::base
