/*
 * Pins down which colour strings are accepted and the exact channel bytes they give. Tables pair
 * an input with a colour, or with nothing where the input is refused, and each row runs under a
 * trace of its input so that a failure names the string. The full parser, the hex-only parser and
 * the single-channel parser are tested apart because they differ in what they accept.
 */
#include "model/color_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::model {
namespace {

struct Case {
  const char* input;
  std::optional<Color> expected;
};

// Both sides of a comparison pass through this text, so a mismatch prints readable numbers; a
// refused input becomes "none", which no colour can produce.
std::string describe(const std::optional<Color>& c) {
  if (!c) return "none";
  return "(" + std::to_string(c->r) + ", " + std::to_string(c->g) + ", " + std::to_string(c->b) +
         ", " + std::to_string(c->a) + ")";
}

// Hex needs six or eight digits after the leading # signs, if there are any, and each pair may
// carry one plus sign: "+F" gives 15, while "++" and "-F" are refused. Names match in any case,
// but rgb( only in lower case. Alpha is a fraction of 255, so 0.5 gives 127.5, rounded to 128.
TEST(ParseColor, AcceptsHexNamesAndFunctionalForms) {
  const Case kCases[] = {
      {"  #FF8800  ", Color{255, 136, 0, 255}},
      {"\t\xC2\xA0#FF8800\xE3\x80\x80", Color{255, 136, 0, 255}},  // NBSP and ideographic space
      {"ff880080", Color{255, 136, 0, 128}},
      {"#ff8800", Color{255, 136, 0, 255}},
      {"ff8800", Color{255, 136, 0, 255}},
      {"##ff8800", Color{255, 136, 0, 255}},
      {"#+F+F+F", Color{15, 15, 15, 255}},
      {"#FfAa00", Color{255, 170, 0, 255}},
      {"Transparent", Color{0, 0, 0, 0}},
      {"GREY", Color{128, 128, 128, 255}},
      {"green", Color{0, 128, 0, 255}},
      {"orange", Color{255, 165, 0, 255}},
      {"Fuchsia", Color{255, 0, 255, 255}},
      {"rgb(255, 128, 0)", Color{255, 128, 0, 255}},
      {"rgb( 255 ,128,0 )", Color{255, 128, 0, 255}},
      {"rgb(100%, 50%, 0%)", Color{255, 128, 0, 255}},
      {"rgb(20%, 12.5, 0)", Color{51, 13, 0, 255}},
      {"rgba(0, 0, 0, 0.5)", Color{0, 0, 0, 128}},
      {"rgba(0, 0, 0, 50%)", Color{0, 0, 0, 128}},
      {"rgba(0, 0, 0, 0.25)", Color{0, 0, 0, 64}},
      {"rgba(0, 0, 0, 2)", Color{0, 0, 0, 255}},
      {"rgba(0, 0, 0, -1)", Color{0, 0, 0, 0}},
      {"rgb(300, -20, 12.5)", Color{255, 0, 13, 255}},
      {"rgb(+1e2, .5, 5.)", Color{100, 1, 5, 255}},
      {"rgb(1e50, -1e50, 1e-50)", Color{255, 0, 0, 255}},
      {"rgb(inf, -Infinity, NaN)", Color{255, 0, 0, 255}},
      {"rgba(1, 2, 3, nan)", Color{1, 2, 3, 0}},
      {"#f80", std::nullopt},
      {"#f80c", std::nullopt},
      {"#ff880", std::nullopt},
      {"#ff88000", std::nullopt},
      {"#gg0000", std::nullopt},
      {"#-F0000", std::nullopt},
      {"#++0000", std::nullopt},
      {"#\xC3\xA9\xC3\xA9"
       "00",
       std::nullopt},
      {"navy", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3,)", std::nullopt},
      {"rgb(1 2 3)", std::nullopt},
      {"rgb(,1,2)", std::nullopt},
      {"rgb (1,2,3)", std::nullopt},
      {"RGB(1,2,3)", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"rgba(1,2,3)", std::nullopt},
      {"rgb(1,2,3,1)", std::nullopt},
      {"rgb(50 %, 0, 0)", std::nullopt},
      {"rgb(., 0, 0)", std::nullopt},
      {"rgb(1e, 0, 0)", std::nullopt},
      {"rgb(+-1, 0, 0)", std::nullopt},
      {"rgb(nan(1), 0, 0)", std::nullopt},
      {"rgb(0x10, 0, 0)", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"#", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(parse_color(c.input)), describe(c.expected));
  }
}

// The padded string that parse_color trims and accepts is refused here, as are names and rgb().
TEST(ParseHexRgba, DoesNotTrimAndReadsOnlyHex) {
  const Case kCases[] = {
      {"  #FF8800  ", std::nullopt},        {"#FF8800 ", std::nullopt},
      {"FF000080", Color{255, 0, 0, 128}},  {"#ff8800", Color{255, 136, 0, 255}},
      {"###00ff00", Color{0, 255, 0, 255}}, {"red", std::nullopt},
      {"rgb(1,2,3)", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(parse_hex_rgba(c.input)), describe(c.expected));
  }
}

// A number out of range is clamped, not refused: 150% is 382.5 and gives 255. NaN counts as a
// number and gives 0, whereas text that is no number gives nothing.
TEST(ParseColorChannel, RoundsHalfAwayFromZeroAndClamps) {
  struct ChannelCase {
    const char* input;
    std::optional<std::uint8_t> expected;
  };
  const ChannelCase kCases[] = {
      {"50%", 128},  // 127.5 in f32 rounds up
      {"100%", 255},         {"20%", 51},        {"150%", 255},       {"-5%", 0}, {"12.5", 13},
      {"0.4999", 0},         {"254.5", 255},     {"-0.5", 0},         {"nan", 0}, {"-inf", 0},
      {"abc", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt},
  };
  for (const ChannelCase& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_color_channel(c.input), c.expected);
  }
}

// Red sits in the lowest byte and alpha in the highest; four different bytes make any swap of
// channels show.
TEST(Color, PacksLittleEndian) {
  const Color c{0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(c.packed(), 0x44332211u);
  EXPECT_EQ(Color::from_packed(0x44332211u), c);
}

}  // namespace
}  // namespace orvane::model
