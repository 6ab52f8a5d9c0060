#include "media/audio_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace orvane::media {
namespace {

scene::DecodedAudio constant_audio(std::vector<std::vector<float>> channels, std::uint32_t rate) {
  scene::DecodedAudio audio;
  audio.channels = std::move(channels);
  audio.sample_rate = rate;
  return audio;
}

TEST(AudioSpectrum, GivesZerosForUnusableInput) {
  struct Case {
    const char* name;
    scene::DecodedAudio audio;
    std::size_t bands;
    double time;
  };
  const std::vector<float> one_second(1000, 0.5f);
  const Case kCases[] = {
      {"no channel", constant_audio({}, 1000), 3, 0.5},
      {"sample rate 0", constant_audio({one_second}, 0), 3, 0.5},
      {"empty first channel", constant_audio({{}, one_second}, 1000), 3, 0.5},
      {"one sample", constant_audio({{0.5f}}, 1000), 3, 0.0},
      {"far beyond the end", constant_audio({one_second}, 1000), 3, 2.0},
      {"far before the start", constant_audio({one_second}, 1000), 3, -2.0},
      {"time at the saturated top", constant_audio({one_second}, 1000), 3, 1e300},
      {"time at the saturated bottom", constant_audio({one_second}, 1000), 3, -1e300},
      {"opposite phase cancels", constant_audio({one_second, std::vector<float>(1000, -0.5f)}, 1000), 3, 0.5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_spectrum(c.audio, c.bands, c.time), std::vector<float>(c.bands, 0.0f));
  }
}

TEST(AudioSpectrum, ZeroBandsGiveAnEmptyList) {
  EXPECT_TRUE(audio_spectrum(constant_audio({}, 0), 0, 0.0).empty());
  EXPECT_TRUE(audio_spectrum(constant_audio({{0.5f, 0.5f}}, 2), 0, 0.0).empty());
}

// Four samples of 0.5 give a 4-sample Hann window (0, 0.75, 0.75, 0) and 4 points;
// the levels below are the DFT magnitudes of the windowed block worked out by hand,
// divided by 0.22 x 4.
TEST(AudioSpectrum, MatchesHandComputedTransforms) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    std::size_t bands;
    double time;
    std::vector<float> levels;
  };
  const std::vector<float> four(4, 0.5f);
  const Case kCases[] = {
      // centre 2, window 0..3: points 0, .375, .375, 0; bins 1 and 2.
      {"centred", {four}, 2, 0.5, {static_cast<float>(std::sqrt(2.0) * 0.375 / 0.88), 0.0f}},
      // one band analyses the highest bin only (Half = 2)
      {"single band", {four}, 1, 0.5, {0.0f}},
      // centre 0, window -2..1: only point 2 carries 0.375
      {"half outside", {four}, 2, 0.0, {static_cast<float>(0.375 / 0.88), static_cast<float>(0.375 / 0.88)}},
      // a time that is not a number centres on sample 0, like time 0
      {"NaN time", {four}, 2, std::nan(""), {static_cast<float>(0.375 / 0.88), static_cast<float>(0.375 / 0.88)}},
      // a shorter second channel counts as 0 where it has no sample
      {"short channel", {four, {0.5f, 0.5f}}, 1, 0.5, {static_cast<float>(0.1875 / 0.88)}},
      {"short channel, two bands", {four, {0.5f, 0.5f}}, 2, 0.5,
       {static_cast<float>(std::hypot(0.375, 0.1875) / 0.88), static_cast<float>(0.1875 / 0.88)}},
      // a loud block is capped at 1
      {"capped", {std::vector<float>(4, 1.0f)}, 2, 0.5, {1.0f, 0.0f}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto levels = audio_spectrum(constant_audio(c.channels, 4), c.bands, c.time);
    ASSERT_EQ(levels.size(), c.levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_NEAR(levels[i], c.levels[i], 1e-6) << "band " << i;
    }
  }
}

// A realistic input: a 440 Hz tone at 44.1 kHz. With 256 points over 1024
// samples the tone sits at bin 440 / 44100 x 1024 = 10.2; the band whose
// frequency index lies nearest to it is the loudest.
TEST(AudioSpectrum, ToneIsLoudestInItsBand) {
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0));
  }
  const std::size_t bands = 32;
  const auto levels = audio_spectrum(constant_audio({tone}, 44100), bands, 0.5);
  std::size_t nearest = 0;
  double nearest_distance = std::numeric_limits<double>::infinity();
  for (std::size_t b = 1; b <= bands; ++b) {
    const double index = std::clamp(std::pow(double(b) / bands, 1.8) * 128.0, 1.0, 128.0);
    const double distance = std::abs(index - 440.0 / 44100.0 * 1024.0);
    if (distance < nearest_distance) {
      nearest_distance = distance;
      nearest = b - 1;
    }
  }
  const auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
  EXPECT_EQ(static_cast<std::size_t>(loudest), nearest);
  for (float level : levels) {
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
  }
}

}  // namespace
}  // namespace orvane::media
