// Truncated and garbled caption files: every reader answers with tokens or its
// own error, never a crash, a hang or a malformed token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/caption.h"
#include "animation/whisper.h"

namespace orvane::animation {
namespace {

const char* const kSeeds[] = {
    "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello big world\r\n\r\n2\r\n00:00:03,000 --> "
    "00:00:04,000\r\n<i>caf\xC3\xA9</i> \xF0\x9F\x98\x80\r\n",
    "WEBVTT - title\n\nNOTE comment\n\ncue-1\n00:01.000 --> 00:02.000 align:start\nHi there\n\n"
    "01:00:00.000 --> 01:00:01.500\n\xE2\x80\x8Bzero width\n",
    R"({"segments": [{"start": 0.0, "end": 1.5, "text": " Hello there",
        "words": [{"word": " Hello", "start": 0.0, "end": 0.4}, {"word": "there", "start": 0.4}]},
       {"start": 2, "end": 3, "text": "plain segment"}], "language": "en"})",
    R"([{"word": "a", "start": 0, "end": 1}, ["b", null, 1, 2], {"text": "c", "start": 2e0}])",
};

// Bytes that cut through the syntax of all three formats.
const char kGarbage[] = {'\0', '\n', '\r', ':', ',', '.', '-', '>', '"', '[', '{', '}', ']',
                         '\\', 'e', '9', '\x80', '\xC3', '\xFF'};

std::vector<std::string> corpus() {
  std::vector<std::string> inputs;
  for (const std::string seed : kSeeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n) inputs.push_back(seed.substr(0, n));
    for (std::size_t i = 0; i < seed.size(); ++i) {
      for (char g : kGarbage) {
        std::string garbled = seed;
        garbled[i] = g;
        inputs.push_back(std::move(garbled));
      }
    }
    inputs.push_back(seed + seed);
    inputs.push_back(std::string(10'000, '[') + seed);
  }
  return inputs;
}

void expect_well_formed(const std::vector<WordToken>& tokens) {
  for (const WordToken& token : tokens) ASSERT_FALSE(token.text.empty());
}

TEST(CaptionCorpus, EveryReaderAnswersEveryInput) {
  std::size_t answered = 0;
  for (const std::string& input : corpus()) {
    SCOPED_TRACE(input);
    if (const auto srt = parse_srt_words(input)) {
      expect_well_formed(*srt);
    } else {
      ASSERT_TRUE(message(srt.error()).starts_with("Invalid timestamp format '"));
    }
    if (const auto vtt = parse_vtt_words(input)) {
      expect_well_formed(*vtt);
    } else {
      ASSERT_TRUE(message(vtt.error()).starts_with("Invalid timestamp: "));
    }
    if (const auto whisper = parse_whisper_words(input)) {
      ASSERT_FALSE(whisper->empty());
      expect_well_formed(*whisper);
    } else {
      ASSERT_NE(whisper.error().kind, WhisperError::Kind::InvalidTimestamp);
    }
    ++answered;
  }
  EXPECT_GT(answered, 1000u);
}

}  // namespace
}  // namespace orvane::animation
