#include "script/script_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::failure_text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The checked value as text ("-0" keeps the sign of zero), or the message.
template <class T>
std::string outcome(const std::expected<T, rhai::Error>& r) {
  if (!r) return failure_text(r.error());
  if (*r == 0 && std::signbit(*r)) return "-0";
  return std::to_string(*r);
}

struct NumberCase {
  double value;
  const char* expected;
};

TEST(ScriptArgs, RequireFiniteF32NarrowsOrNamesTheArgument) {
  const NumberCase cases[] = {
      {3.4028234663852886e38, "340282346638528859811704183484516925440.000000"},
      {-3.4028234663852886e38, "-340282346638528859811704183484516925440.000000"},
      {3.5e38, "x must be a finite 32-bit number"},
      {1e308, "x must be a finite 32-bit number"},
      {kNaN, "x must be a finite 32-bit number"},
      {-kInf, "x must be a finite 32-bit number"},
      {1e-50, "0.000000"},
      {-1e-50, "-0"},
      {12.5, "12.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(outcome(require_finite_f32("x", c.value)), c.expected);
  }
}

TEST(ScriptArgs, NonNegativeTestsTheNarrowedValue) {
  const NumberCase cases[] = {
      {-0.0, "-0"},
      {-1e-50, "-0"},  // rounds to negative zero, which is not below zero
      {-0.001, "width must not be negative"},
      {kNaN, "width must be a finite 32-bit number"},  // the finite message, not the sign one
      {-kInf, "width must be a finite 32-bit number"},
      {0.0, "0.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(outcome(require_non_negative_f32("width", c.value)), c.expected);
  }
}

TEST(ScriptArgs, UnitIntervalComparesAfterNarrowing) {
  const NumberCase cases[] = {
      {1.00000001, "1.000000"},
      {1.0000001, "opacity must be between 0.0 and 1.0"},
      {-0.0, "-0"},
      {-0.5, "opacity must be between 0.0 and 1.0"},
      {kNaN, "opacity must be a finite 32-bit number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(outcome(require_unit_interval("opacity", c.value)), c.expected);
  }
}

TEST(ScriptArgs, SixtyFourBitChecksStayInSixtyFourBits) {
  EXPECT_EQ(outcome(require_not_negative("audio duration", kNaN)), "audio duration must be finite");
  EXPECT_EQ(outcome(require_not_negative("audio duration", -0.0)), "-0");
  EXPECT_EQ(outcome(require_not_negative("audio duration", -1e-300)), "audio duration must not be negative");
  EXPECT_EQ(outcome(require_finite("rate", 1e300)), outcome(std::expected<double, rhai::Error>(1e300)));
  EXPECT_EQ(outcome(require_finite("rate", kInf)), "rate must be finite");
}

TEST(ScriptArgs, UntypedNumbersTakeIntegersAndFloatsOnly) {
  struct Case {
    rhai::Dynamic value;
    const char* number;  // number_arg
    const char* finite;  // finite_number_arg
  };
  const Case cases[] = {
      {rhai::Dynamic(std::int64_t{5}), "5.000000", "5.000000"},
      {rhai::Dynamic(std::int64_t{-1}), "width must not be negative", "-1.000000"},
      {rhai::Dynamic(-12.5), "width must not be negative", "-12.500000"},
      {rhai::Dynamic(-1e-300), "-0", "-0"},
      {rhai::Dynamic(-1e-45), "width must not be negative", "-0.000000"},
      {rhai::Dynamic(kNaN), "width must be a finite 32-bit number", "width must be a finite 32-bit number"},
      {rhai::Dynamic("12"), "width must be a valid number", "width must be a valid number"},
      {rhai::Dynamic(true), "width must be a valid number", "width must be a valid number"},
      {rhai::Dynamic(), "width must be a valid number", "width must be a valid number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(outcome(number_arg(c.value, "width")), c.number);
    EXPECT_EQ(outcome(finite_number_arg(c.value, "width")), c.finite);
  }
}

TEST(ScriptArgs, ColoursQuoteTheTextAsPassed) {
  const std::string invalid = "'; expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)";
  EXPECT_EQ(parse_css_color_arg("  red  ").value(), (model::Color{255, 0, 0, 255}));
  EXPECT_EQ(parse_css_color_arg("#11223344").value(), (model::Color{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(failure_text(parse_css_color_arg(" nope ").error()), "invalid color ' nope " + invalid);
  EXPECT_EQ(failure_text(parse_css_color_arg("").error()), "invalid color '" + invalid);
  EXPECT_EQ(failure_text(parse_css_color_arg("#abc").error()), "invalid color '#abc" + invalid);
  // Optional colours: blank means none and is not checked.
  EXPECT_EQ(optional_color_arg(" \t\n").value(), std::nullopt);
  EXPECT_EQ(failure_text(optional_color_arg("nope").error()), "invalid color 'nope" + invalid);
}

TEST(ScriptArgs, MediaSourceMustHoldMoreThanWhiteSpace) {
  for (const char* blank : {"", "   ", "\t\r\n", "\u00a0"}) {
    EXPECT_EQ(failure_text(require_media_source(blank).error()), "media source path must not be empty");
  }
  EXPECT_TRUE(require_media_source("  a.png  ").has_value());
}

TEST(ScriptArgs, OptionReadersFallBackSilently) {
  rhai::Map options;
  options.emplace("int", std::int64_t{3});
  options.emplace("neg", std::int64_t{-2});
  options.emplace("float", 3.0);
  options.emplace("huge", 1e40);
  options.emplace("digits", "12");
  options.emplace("empty", "");
  options.emplace("Width", 5.0);
  EXPECT_EQ(option_number(options, "missing", 7.0f), 7.0f);
  EXPECT_EQ(option_number(options, "digits", 7.0f), 7.0f);
  EXPECT_EQ(option_number(options, "int", 7.0f), 3.0f);
  EXPECT_EQ(option_number(options, "huge", 7.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(option_number(options, "width", 7.0f), 7.0f);  // keys are case-sensitive
  EXPECT_EQ(option_int(options, "int", 9), 3u);
  EXPECT_EQ(option_int(options, "float", 9), 9u);
  EXPECT_EQ(option_int(options, "neg", 9), 9u);
  EXPECT_EQ(option_string(options, "int"), std::nullopt);
  EXPECT_EQ(option_string(options, "empty"), std::string());
  EXPECT_EQ(option_string(options, "digits"), std::string("12"));
}

}  // namespace
}  // namespace orvane::script
