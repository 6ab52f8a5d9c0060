#include "animation/caption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::animation {

void PrintTo(const WordToken& token, std::ostream* out) {
  *out << token.text << " " << token.start_ms << "-" << token.end_ms;
}

namespace {

using Tokens = std::vector<WordToken>;

struct Case {
  const char* name;
  std::string text;
  Tokens tokens;
};

TEST(ParseSrtWords, SpreadsEachCueOverItsSpan) {
  const Case kCases[] = {
      {"three words", "1\n00:00:01,000 --> 00:00:02,000\nHello big world\n",
       {{"Hello", 1000, 1333}, {"big", 1333, 1666}, {"world", 1666, 2000}}},
      {"four words of 500 ms", "1\n00:00:01,000 --> 00:00:03,000\nHello brave new world",
       {{"Hello", 1000, 1500}, {"brave", 1500, 2000}, {"new", 2000, 2500}, {"world", 2500, 3000}}},
      {"ten words in 5 ms step by 1 ms", "00:00:01,000 --> 00:00:01,005\na b c d e f g h i j",
       {{"a", 1000, 1001}, {"b", 1001, 1002}, {"c", 1002, 1003}, {"d", 1003, 1004},
        {"e", 1004, 1005}, {"f", 1005, 1006}, {"g", 1006, 1007}, {"h", 1007, 1008},
        {"i", 1008, 1009}, {"j", 1009, 1005}}},
      {"an end before the start is kept for the last word",
       "1\n00:00:02,000 --> 00:00:01,000\na b c", {{"a", 2000, 2001}, {"b", 2001, 2002}, {"c", 2002, 1000}}},
      {"lines are joined; digits-only lines dropped",
       "7\n00:00:00,000 --> 00:00:00,400\nHi,\n2024\nthere!",
       {{"Hi,", 0, 200}, {"there!", 200, 400}}},
      {"a cue of only a number has no words", "1\n00:00:00,000 --> 00:00:01,000\n42", {}},
      {"blocks without a timing line in the first two lines are skipped",
       "one line\n\n1\n2\n00:00:00,000 --> 00:00:01,000\nlost\n\n00:00:05,000 --> 00:00:06,000\nkept",
       {{"kept", 5000, 6000}}},
      {"CR LF reads as LF", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello big world\r\n\r\n2\r\n"
                            "00:00:03,000 --> 00:00:04,000\r\nagain\r\n",
       {{"Hello", 1000, 1333}, {"big", 1333, 1666}, {"world", 1666, 2000}, {"again", 3000, 4000}}},
      {"a point before the milliseconds, blanks around fields",
       "00:00:01.500 --> 00: 00 :02,5\nx", {{"x", 1500, 2005}}},
      {"empty text", "", {}},
      {"blank text", " \n\n\t\n", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto tokens = parse_srt_words(c.text);
    ASSERT_TRUE(tokens.has_value()) << message(tokens.error());
    EXPECT_EQ(*tokens, c.tokens);
  }
}

TEST(ParseSrtWords, FailsTheWholeTextAtTheFirstBadTiming) {
  struct ErrorCase {
    const char* text;
    const char* message;
  };
  const ErrorCase kCases[] = {
      {"1\n00:00:01,000 --> 00:00:02,000\nfine\n\n2\n00:00:03,000 --> 00:00:04,000 --> x\nno",
       "Invalid timestamp format '00:00:03,000 --> 00:00:04,000 --> x'"},
      {"1\n00:00:01,000 --> 00:00:02,000 X1:100 X2:200\ntext",
       "Invalid timestamp format '00:00:02,000 X1:100 X2:200'"},
      {"00:01.500 --> 00:00:02,000\ntext", "Invalid timestamp format '00:01.500'"},
      {"1\n --> 00:00:02,000\ntext", "Invalid timestamp format ''"},
  };
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto tokens = parse_srt_words(c.text);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(message(tokens.error()), c.message);
  }
}

TEST(ParseCaptionTimestamp, ReadsFieldsWithoutBounds) {
  struct TimestampCase {
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  const TimestampCase kCases[] = {
      {"00:00:01,000", 1000},
      {"00:00:01.500", 1500},
      {"00:00:01,5", 1005},  // the milliseconds field as written
      {"01:02:03,004", 3'723'004},
      {"0:75:00,000", 4'500'000},  // minutes above 59
      {" +1 : 2 : 3 , 4 ", 3'723'004},
      {"0:0:18446744073709551,615", UINT64_MAX},  // the largest total
      {"0:0:18446744073709551,616", std::nullopt},  // one more: refused, not wrapped
      {"5124095576031:00:00,000", std::nullopt},    // hours alone overflow
      {"00:01.500", std::nullopt},
      {"00:00:01", std::nullopt},
      {"00:00:01,000,5", std::nullopt},
      {"00:00:-1,000", std::nullopt},
      {"00:00:1e3,000", std::nullopt},
      {"00:00:+,000", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimestampCase& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto ms = parse_caption_timestamp(c.text);
    if (c.ms) {
      ASSERT_TRUE(ms.has_value());
      EXPECT_EQ(*ms, *c.ms);
    } else {
      ASSERT_FALSE(ms.has_value());
      EXPECT_EQ(message(ms.error()), "Invalid timestamp format '" + std::string(c.text) + "'");
    }
  }
}

TEST(ParseVttTimestamp, ReadsMinutesOrHoursForms) {
  struct TimestampCase {
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  const TimestampCase kCases[] = {
      {"00:01.500", 1500},
      {"01:00:01.500", 3'601'500},
      {" 00:01.500\t", 1500},  // the whole text is trimmed
      {"+1:+2.+3", 62'003},
      {"0:18446744073709551.615", UINT64_MAX},
      {"0:18446744073709551.616", std::nullopt},
      {"00:00:01,500", std::nullopt},  // no comma
      {"01.500", std::nullopt},
      {"1:2:3:4.5", std::nullopt},
      {"00: 01.500", std::nullopt},  // no blanks inside
      {"00:01", std::nullopt},
  };
  for (const TimestampCase& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto ms = parse_vtt_timestamp(c.text);
    if (c.ms) {
      ASSERT_TRUE(ms.has_value());
      EXPECT_EQ(*ms, *c.ms);
    } else {
      ASSERT_FALSE(ms.has_value());
      EXPECT_EQ(message(ms.error()), "Invalid timestamp: " + std::string(c.text));
    }
  }
}

TEST(ParseVttWords, ReadsCuesAndSkipsTheRest) {
  const Case kCases[] = {
      {"header, note, style and a cue",
       "WEBVTT\n\nNOTE a comment --> not a cue\n\nSTYLE\n::cue { color: red }\n\n"
       "00:01.000 --> 00:02.000 align:start position:10%\nHello there",
       {{"Hello", 1000, 1500}, {"there", 1500, 2000}}},
      {"a cue right under the header is lost", "WEBVTT\n00:00.000 --> 00:01.000\nlost", {}},
      {"a cue identifier that is not a number joins the text",
       "intro\n00:00:00.000 --> 00:00:00.200\nhi", {{"intro", 0, 100}, {"hi", 100, 200}}},
      {"a numeric cue identifier is dropped", "3\n00:00.000 --> 00:00.200\nhi", {{"hi", 0, 200}}},
      {"an end before the start is raised to it", "00:02.000 --> 00:01.000\na b c",
       {{"a", 2000, 2001}, {"b", 2001, 2002}, {"c", 2002, 2000}}},
      {"a timing line with two arrows drops its cue",
       "00:01.000 --> 00:02.000 --> 00:03.000\nno\n\n00:04.000 --> 00:05.000\nyes",
       {{"yes", 4000, 5000}}},
      {"CR LF reads as LF", "WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nHello there\r\n",
       {{"Hello", 1000, 1500}, {"there", 1500, 2000}}},
      {"empty text", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto tokens = parse_vtt_words(c.text);
    ASSERT_TRUE(tokens.has_value()) << message(tokens.error());
    EXPECT_EQ(*tokens, c.tokens);
  }
}

TEST(ParseVttWords, FailsAtTheFirstBadTimestamp) {
  const auto tokens = parse_vtt_words("00:01.000 --> 00:02.000\nok\n\n00:0x.000 --> 00:04.000\nbad");
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(message(tokens.error()), "Invalid timestamp: 00:0x.000");
  const auto empty_side = parse_vtt_words("00:01.000 -->\ntext");
  ASSERT_FALSE(empty_side.has_value());
  EXPECT_EQ(message(empty_side.error()), "Invalid timestamp: ");
}

TEST(SegmentToWordTokens, RoundsSecondsToMilliseconds) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct SegmentCase {
    const char* name;
    double start, end;
    Tokens tokens;
  };
  const SegmentCase kCases[] = {
      {"plain", 1.0, 2.0, {{"Hi", 1000, 1500}, {"there", 1500, 2000}}},
      {"halves round away from zero", 0.0005, 0.0015, {{"Hi", 1, 2}, {"there", 2, 2}}},
      {"a negative start reads as 0", -1.0, 0.002, {{"Hi", 0, 1}, {"there", 1, 2}}},
      {"a NaN start reads as 0", kNaN, 0.002, {{"Hi", 0, 1}, {"there", 1, 2}}},
      {"a NaN end is the start", 1.0, kNaN, {{"Hi", 1000, 1001}, {"there", 1001, 1000}}},
      {"an end before the start is the start", 1.0, 0.5, {{"Hi", 1000, 1001}, {"there", 1001, 1000}}},
      {"huge times saturate", 1e300, 1e300,
       {{"Hi", UINT64_MAX, UINT64_MAX}, {"there", UINT64_MAX, UINT64_MAX}}},
  };
  for (const SegmentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segment_to_word_tokens(" Hi\u00A0\u3000there\n", c.start, c.end), c.tokens);
  }
  EXPECT_TRUE(segment_to_word_tokens(" \t\u2028", 0.0, 1.0).empty());
}

}  // namespace
}  // namespace orvane::animation
