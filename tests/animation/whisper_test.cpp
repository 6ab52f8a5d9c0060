#include "animation/whisper.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvane::animation {

void PrintTo(const WordToken& token, std::ostream* out);

namespace {

using Tokens = std::vector<WordToken>;

constexpr const char* kUnrecognized =
    "Failed to parse JSON: Unrecognized Whisper JSON schema. Expected verbose segments or list of "
    "word objects.";

TEST(ParseWhisperWords, ReadsEveryAcceptedShape) {
  struct Case {
    const char* name;
    const char* json;
    Tokens tokens;
  };
  const Case kCases[] = {
      {"verbose response with word timings",
       R"({"text": " Hello", "segments": [{"id": 0, "start": 0, "end": 1, "text": " Hello",
           "words": [{"word": " Hello", "start": 0.0, "end": 0.42}]}], "language": "en"})",
       {{"Hello", 0, 420}}},
      {"verbose segment without words is spread",
       R"({"segments": [{"text": "Hi there", "start": 1.0, "end": 2.0}]})",
       {{"Hi", 1000, 1500}, {"there", 1500, 2000}}},
      {"null words count as absent",
       R"({"segments": [{"words": null, "text": "Hi there", "start": 1, "end": 2}]})",
       {{"Hi", 1000, 1500}, {"there", 1500, 2000}}},
      {"a segment without all three of text, start and end adds nothing",
       R"({"segments": [{"text": "lost", "start": 1}, {"text": "kept", "start": 2, "end": 3}]})",
       {{"kept", 2000, 3000}}},
      {"word list with clamps",
       R"([{"word": "a", "start": 1.0}, {"word": "b", "start": -0.5, "end": 0.2},
           {"word": "c", "start": 2, "end": 1}, {"word": "d", "end": null}])",
       {{"a", 1000, 1300}, {"b", 0, 200}, {"c", 2000, 2000}, {"d", 0, 300}}},
      {"text stands in for word; blank words are dropped",
       R"([{"text": " only text ", "start": 0, "end": 1}, {"word": "   ", "start": 1, "end": 2},
           {"word": "w", "text": "t", "start": 3, "end": 4}])",
       {{"only text", 0, 1000}, {"w", 3000, 4000}}},
      {"segments with text read as words, one token per segment",
       R"([{"text": "Hi there", "start": 1, "end": 2}])", {{"Hi there", 1000, 2000}}},
      {"a bare list of segments with word timings",
       R"([{"words": [{"word": "x", "start": 0.5, "end": 0.75}]}, {"words": []}])",
       {{"x", 500, 750}}},
      {"a word as an array of its fields", R"([["hi", null, 1, 2], [null, "yo", 3, null]])",
       {{"hi", 1000, 2000}, {"yo", 3000, 3300}}},
      {"a verbose response as a one-element array",
       R"([[{"text": "a b", "start": 0, "end": 1}]])", {{"a", 0, 500}, {"b", 500, 1000}}},
      {"halves of a millisecond round away from zero",
       R"([{"word": "h", "start": 0.0005, "end": 0.0025}])", {{"h", 1, 3}}},
      {"white space around the JSON", " \n[{\"word\": \"z\", \"start\": 0, \"end\": 1}]\u3000",
       {{"z", 0, 1000}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto tokens = parse_whisper_words(c.json);
    ASSERT_TRUE(tokens.has_value()) << message(tokens.error());
    EXPECT_EQ(*tokens, c.tokens);
  }
}

TEST(ParseWhisperWords, RefusesWhatYieldsNoWord) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  };
  const Case kCases[] = {
      {"empty", "", "Empty transcription data"},
      {"white space only", " \n\t\u00A0", "Empty transcription data"},
      {"empty array", "[]", kUnrecognized},
      {"empty segments", R"({"segments": []})", kUnrecognized},
      {"segments null", R"({"segments": null})", kUnrecognized},
      {"object without segments", R"({"text": "hello"})", kUnrecognized},
      {"a JSON number", "42", kUnrecognized},
      {"not JSON", "hello world", kUnrecognized},
      {"trailing text", R"([{"word": "a", "start": 0, "end": 1}] x)", kUnrecognized},
      {"empty words win over the text",
       R"({"segments": [{"words": [], "text": "ignored", "start": 0, "end": 1}]})", kUnrecognized},
      {"a number written as a string", R"([{"word": "a", "start": "0", "end": 1}])", kUnrecognized},
      {"a repeated key in a word",
       R"([{"word": "a", "word": "b", "start": 0, "end": 1}])", kUnrecognized},
      {"a repeated unknown key", R"([{"word": "a", "start": 0, "end": 1, "x": 1, "x": 2}])",
       kUnrecognized},
      {"a repeated key deep inside a verbose response",
       R"({"segments": [{"words": [{"word": "a", "end": 1, "end": 2}]}]})", kUnrecognized},
      {"a word array of the wrong length", R"([["hi", null, 1]])", kUnrecognized},
      {"an element that is not a record", R"([null])", kUnrecognized},
      {"a number beyond the double range", R"([{"word": "a", "start": 1e999}])", kUnrecognized},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto tokens = parse_whisper_words(c.json);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(message(tokens.error()), c.message);
  }
}

TEST(WhisperWordsToTokens, KeepsOrderAndOverlaps) {
  const std::vector<WhisperWord> words{
      {"late", std::nullopt, 5.0, 6.0},
      {std::nullopt, std::nullopt, 1.0, 2.0},  // no text: skipped
      {"early", std::nullopt, 1.0, 7.0},
      {"huge", std::nullopt, 1e300, std::nullopt},
  };
  EXPECT_EQ(whisper_words_to_tokens(words),
            (Tokens{{"late", 5000, 6000}, {"early", 1000, 7000}, {"huge", UINT64_MAX, UINT64_MAX}}));
  EXPECT_TRUE(whisper_words_to_tokens({}).empty());
}

}  // namespace
}  // namespace orvane::animation
