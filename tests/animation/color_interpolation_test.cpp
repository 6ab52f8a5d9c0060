#include "animation/color_interpolation.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace orvane::animation {
namespace {

TEST(InterpolateColor, MixesTwoColourTexts) {
  const struct {
    const char* from;
    const char* to;
    double progress;
    const char* expected;
  } kCases[] = {
      {"#000000", "#ffffff", 0.5, "rgba(128, 128, 128, 1.0000)"},  // 127.5 rounds up
      {"#ff000080", "#ff0000", 0, "rgba(255, 0, 0, 0.5020)"},
      {"#f80", "#000", 0, "rgba(255, 136, 0, 1.0000)"},
      {"#f80c", "#000", 0, "rgba(255, 136, 0, 0.8000)"},
      {"#F80C", "#000", 0, "rgba(255, 136, 0, 0.8000)"},
      {"rgb(255, 0, 0)", "#000", 0, "rgba(255, 0, 0, 1.0000)"},
      {"rgba(255, 0, 0, 0.5)", "#000", 0, "rgba(255, 0, 0, 0.5000)"},
      {"rgba(300, -5, 0, 2)", "#000", 0, "rgba(255, 0, 0, 1.0000)"},
      {"rgb(100%, 0, 0)", "#fff", 0, "rgba(0, 0, 0, 1.0000)"},  // unreadable: black
      {"  #ff0000\n", "#000", 0, "rgba(255, 0, 0, 1.0000)"},      // trimmed
      {"#102030", "#ffffff", -1, "rgba(16, 32, 48, 1.0000)"},      // progress below 0
      {"#102030", "#ffffff", 7, "rgba(255, 255, 255, 1.0000)"},    // progress above 1
      {"#102030", "#ffffff", std::numeric_limits<double>::quiet_NaN(),
       "rgba(16, 32, 48, 1.0000)"},
      {"red", "blue", 0, "rgba(0, 0, 0, 1.0000)"},  // names are not read
      {"red", "blue", 1, "rgba(255, 255, 255, 1.0000)"},
      {"nonsense", "#ff0000", 0.5, "rgba(128, 0, 0, 1.0000)"},  // fades from black
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(interpolate_color(c.from, c.to, c.progress), c.expected);
  }
}

// Texts the reader refuses: each falls back to black as a from-colour.
TEST(InterpolateColor, RefusesMalformedColourTexts) {
  const char* const kUnreadable[] = {
      "",          "   ",         "#",          "#ff",          "#fffff",     "#fffffff",
      "#ggg",      "#ff00zz",     "#++0000",     "#-fffff",      "#fff\xC3\xA9" "f",
      "RGB(1,2,3)", "rgb(1,2)",   "rgb(1,2,3,4,5)", "rgb(1,,3)",  "rgb(1,2,3",  "rgb(1 2 3)",
      "rgb(0x10,0,0)", "hsl(0,0%,0%)", "white",
  };
  for (const char* text : kUnreadable) {
    SCOPED_TRACE(text);
    EXPECT_EQ(interpolate_color(text, "#fff", 0), "rgba(0, 0, 0, 1.0000)");
  }
}

TEST(ParseHexColor, ReadsTheFourLengthsAndSignedPairs) {
  const struct {
    const char* text;
    RgbaChannels expected;
  } kCases[] = {
      {"#f80", {1.0, 136 / 255.0, 0.0, 1.0}},
      {"#f80c", {1.0, 136 / 255.0, 0.0, 204 / 255.0}},
      {"#0a0B0c", {10 / 255.0, 11 / 255.0, 12 / 255.0, 1.0}},
      {"#0a0b0c80", {10 / 255.0, 11 / 255.0, 12 / 255.0, 128 / 255.0}},
      {"#+f+a00", {15 / 255.0, 10 / 255.0, 0.0, 1.0}},  // "+f" reads as 15
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto color = parse_hex_color(c.text);
    ASSERT_TRUE(color.has_value());
    EXPECT_DOUBLE_EQ(color->red, c.expected.red);
    EXPECT_DOUBLE_EQ(color->green, c.expected.green);
    EXPECT_DOUBLE_EQ(color->blue, c.expected.blue);
    EXPECT_DOUBLE_EQ(color->alpha, c.expected.alpha);
  }
}

TEST(ParseRgbFunction, ReadsDecimalSyntaxAndIgnoresTheFunctionName) {
  const struct {
    const char* text;
    const char* expected;  // formatted
  } kCases[] = {
      {"rgb(255, 0, 0, 0.25)", "rgba(255, 0, 0, 0.2500)"},  // rgb with four pieces
      {"rgba(0, 255, 0)", "rgba(0, 255, 0, 1.0000)"},       // rgba with three
      {"rgb( +2.55e2 ,.0, 1. ) trailing", "rgba(255, 0, 1, 1.0000)"},
      {"rgb(inf, -Infinity, 0, NaN)", "rgba(255, 0, 0, NaN)"},
      {"rgb(nan, 0, 0)", "rgba(0, 0, 0, 1.0000)"},  // a NaN channel prints 0
      {"rgb(1e999, 1e-999, 0)", "rgba(255, 0, 0, 1.0000)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto color = parse_rgb_function(c.text);
    ASSERT_TRUE(color.has_value());
    EXPECT_EQ(format_rgba(*color), c.expected);
  }
}

TEST(InterpolateColorRanges, FollowsTheStops) {
  using Colours = std::vector<std::string_view>;
  const struct {
    const char* name;
    double input;
    std::vector<double> in;
    Colours colours;
    const char* expected;
  } kCases[] = {
      {"midway", 0.5, {0, 1}, {"#000000", "#ffffff"}, "rgba(128, 128, 128, 1.0000)"},
      {"names fall back to black and white", 0.5, {0, 1}, {"red", "blue"},
       "rgba(128, 128, 128, 1.0000)"},
      {"extra colour ignored", 0.5, {0, 1}, {"#000000", "#ffffff", "#ff0000"},
       "rgba(128, 128, 128, 1.0000)"},
      {"extra breakpoint ignored", 1.5, {0, 1, 2}, {"#000000", "#ffffff"},
       "rgba(255, 255, 255, 1.0000)"},
      {"no colours", 5, {0, 1}, {}, "rgba(0, 0, 0, 1.0000)"},
      {"no breakpoints", 5, {}, {"#ffffff"}, "rgba(0, 0, 0, 1.0000)"},
      {"one stop", 99, {0}, {"#ff0000"}, "rgba(255, 0, 0, 1.0000)"},
      {"one unreadable stop", 99, {0}, {"red"}, "rgba(0, 0, 0, 1.0000)"},
      {"below first", -1, {0, 1}, {"bad", "#ff0000"}, "rgba(0, 0, 0, 1.0000)"},
      {"above last", 2, {0, 1}, {"#ff0000", "bad"}, "rgba(255, 255, 255, 1.0000)"},
      {"second segment", 1.5, {0, 1, 2}, {"#000", "#f00", "#00f"},
       "rgba(128, 0, 128, 1.0000)"},
      {"repeated breakpoint takes earlier segment", 1, {0, 1, 1, 2},
       {"#000", "#f00", "#0f0", "#00f"}, "rgba(255, 0, 0, 1.0000)"},
      {"NaN breakpoint falls to last", 1, {0, std::numeric_limits<double>::quiet_NaN(), 2},
       {"#000", "#0f0", "#00f"}, "rgba(0, 0, 255, 1.0000)"},
      {"NaN falls to last", std::numeric_limits<double>::quiet_NaN(), {0, 1}, {"#000", "#0f0"},
       "rgba(0, 255, 0, 1.0000)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interpolate_color_ranges(c.input, c.in, c.colours), c.expected);
  }
}

}  // namespace
}  // namespace orvane::animation
