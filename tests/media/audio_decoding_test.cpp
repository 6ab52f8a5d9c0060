#include "media/audio_decoding.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "../child_peak_memory.h"
#include "media/file_bytes.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;

// A PCM WAV file (RIFF, WAVE_FORMAT_PCM) with the given sample bytes.
std::string wav_bytes(int channels, int rate, int bits, std::string_view samples) {
  std::string out;
  const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i)); };
  const auto u16 = [&](std::uint16_t v) { out += static_cast<char>(v); out += static_cast<char>(v >> 8); };
  out += "RIFF";
  u32(static_cast<std::uint32_t>(36 + samples.size()));
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * bits / 8));
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(static_cast<std::uint16_t>(bits));
  out += "data";
  u32(static_cast<std::uint32_t>(samples.size()));
  out += samples;
  return out;
}

class AudioDecoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(testing::fresh_dir("audio"));
    const fs::path& d = *dir_;
    // unsigned 8-bit: 128 is silence, 0 is -1, 255 is 127/128
    testing::write_file(d / "u8.wav", wav_bytes(1, 8000, 8, std::string("\x80\x00\xff", 3)));
    // signed 16-bit stereo: (-32768, 16384)
    testing::write_file(d / "s16.wav", wav_bytes(2, 8000, 16, std::string("\x00\x80\x00\x40", 4)));
    std::string cut = wav_bytes(1, 8000, 16, std::string(2000, '\0'));
    cut.resize(cut.size() - 999);  // the last sample is cut in half
    testing::write_file(d / "cut.wav", cut);
    testing::write_file(d / "empty.wav", wav_bytes(1, 8000, 16, ""));
    testing::write_file(d / "text.mp3", "this is not audio at all, just some words\n");
    // One ffmpeg run writes every compressed fixture (its start-up dominates).
    ASSERT_TRUE(testing::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=16x16:rate=10:duration=0.25",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.25",
         "-map", "1:a", (d / "tone.mp3").string(),
         "-map", "1:a", "-c:a", "aac", (d / "tone.m4a").string(),
         "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", (d / "video-first.mp4").string(),
         "-map", "0:v", "-c:v", "mpeg4", (d / "silent.mp4").string()}));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
};
fs::path* AudioDecoding::dir_ = nullptr;

TEST_F(AudioDecoding, ConvertsPcmSamplesExactly) {
  auto u8 = decode_audio_file(path("u8.wav"));
  ASSERT_TRUE(u8.has_value()) << model::message(u8.error());
  EXPECT_EQ(u8->channels, (std::vector<std::vector<float>>{{0.0f, -1.0f, 127.0f / 128.0f}}));
  EXPECT_EQ(u8->sample_rate, 8000u);
  EXPECT_DOUBLE_EQ(u8->duration_secs, 3.0 / 8000.0);

  auto s16 = decode_audio_file(path("s16.wav"));
  ASSERT_TRUE(s16.has_value()) << model::message(s16.error());
  EXPECT_EQ(s16->channels, (std::vector<std::vector<float>>{{-1.0f}, {0.5f}}));

  auto cut = decode_audio_file(path("cut.wav"));  // decodes up to the cut, no error
  ASSERT_TRUE(cut.has_value()) << model::message(cut.error());
  EXPECT_EQ(cut->channels.at(0).size(), 500u);
}

TEST_F(AudioDecoding, DecodesCompressedTracks) {
  // 0.25 s at 8 kHz; encoders add priming samples, so allow a frame of slack.
  for (const char* file : {"tone.mp3", "tone.m4a", "video-first.mp4"}) {
    SCOPED_TRACE(file);
    auto audio = decode_audio_file(path(file));
    ASSERT_TRUE(audio.has_value()) << model::message(audio.error());
    EXPECT_EQ(audio->sample_rate, 8000u);
    ASSERT_EQ(audio->channels.size(), 1u);
    EXPECT_NEAR(audio->duration_secs, 0.25, 0.15);
    float peak = 0.0f;
    for (float s : audio->channels[0]) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.1f);  // the tone is there
    EXPECT_LE(peak, 1.01f);
  }
}

TEST_F(AudioDecoding, ReportsFailures) {
  struct Case {
    std::string path;
    std::string reason_start;
  };
  const Case kCases[] = {
      {path("missing.wav"), "failed to open audio file: No such file or directory (os error 2)"},
      // only a regular file goes to FFmpeg
      {dir_->string(), "failed to open audio file: Is a directory (os error 21)"},
      {path("text.mp3"), "unsupported audio format or probe failure: "},
      {path("silent.mp4"), "no supported audio track found in file"},
      {path("empty.wav"), "no PCM audio samples decoded from file"},
      // the part before the NUL names a decodable file, yet the path is refused whole
      {path("u8.wav") + std::string(1, '\0') + "x", "failed to open audio file: file name contained an unexpected NUL byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto audio = decode_audio_file(c.path);
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error().kind, RenderError::Kind::ImageAsset);
    EXPECT_EQ(audio.error().path, c.path);
    EXPECT_TRUE(audio.error().reason.starts_with(c.reason_start)) << audio.error().reason;
  }
}

// Decoding keeps at most the limit's bytes of samples (1 GiB outside tests):
// the s16 stereo sample pair is 8 bytes of floats, the 0.25 s MP3 tone at
// least 2,000 samples (8,000 bytes).
TEST_F(AudioDecoding, DecodedSamplesAreBounded) {
  struct Case {
    const char* file;
    std::uint64_t limit;
    bool fits;
  };
  const Case kCases[] = {{"s16.wav", 8, true}, {"s16.wav", 7, false}, {"tone.mp3", 7999, false},
                         {"tone.mp3", 12000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " within " + std::to_string(c.limit));
    const auto opened = open_sound_file(path(c.file));
    ASSERT_TRUE(opened.has_value());
    const auto audio = decode_opened_audio_file(path(c.file), opened->get(), AudioLimits{.sample_bytes = c.limit});
    if (c.fits) {
      EXPECT_TRUE(audio.has_value()) << model::message(audio.error());
    } else {
      EXPECT_EQ(audio, std::unexpected(RenderError::media_asset(
                           path(c.file), "decoded audio exceeds the limit of " + std::to_string(c.limit) +
                                             " bytes of samples")));
    }
  }
  EXPECT_EQ(kMaxDecodedAudioBytes, 1u << 30);
}

// Decoding looks for sound at most 16 MiB past the header or the last sound
// found, so a file of zeros (sparse: it costs no disk) is found silent after
// reading 16 MiB, not the whole file gathered into one packet (512 MiB took
// 10 s and 1 GB); after a tone, the zeros end the decoding with the tone. The
// child's peak memory shows the 256 MiB were not read.
TEST_F(AudioDecoding, SoundIsLookedForAFewMegabytesFar) {
  if (peak_memory::checked_in_child(160 * 1024, std::chrono::seconds(60))) return;
  const fs::path dir = testing::fresh_dir("audio-zeros");
  testing::write_file(dir / "zeros.mp3", "");
  fs::resize_file(dir / "zeros.mp3", 256u << 20);
  fs::copy_file(path("tone.mp3"), dir / "tone-then-zeros.mp3");
  fs::resize_file(dir / "tone-then-zeros.mp3", 256u << 20);
  EXPECT_EQ(decode_audio_file((dir / "zeros.mp3").string()),
            std::unexpected(RenderError::image_asset((dir / "zeros.mp3").string(),
                                                     "no sound found within 16777216 bytes read")));
  const auto tone = decode_audio_file(path("tone.mp3"));
  const auto cut = decode_audio_file((dir / "tone-then-zeros.mp3").string());
  ASSERT_TRUE(tone.has_value() && cut.has_value());
  ASSERT_EQ(cut->channels.size(), 1u);
  const std::vector<float>& a = tone->channels[0];
  const std::vector<float>& b = cut->channels[0];
  // The tone, and at most one MP3 frame (1,152 samples) more from the zeros.
  ASSERT_GE(b.size(), a.size());
  EXPECT_LT(b.size(), a.size() + 1152);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
  // Before the encoder reads a sound file, the same rule over the whole file:
  // both are refused, the tone alone is not.
  for (const fs::path& file : {dir / "zeros.mp3", dir / "tone-then-zeros.mp3", fs::path(path("tone.mp3"))}) {
    SCOPED_TRACE(file.string());
    const auto opened = open_sound_file(file.string());
    ASSERT_TRUE(opened.has_value());
    const auto refused = sound_gap_refusal(file.string(), opened->get());
    if (file.filename() == "tone.mp3") {
      EXPECT_EQ(refused, std::nullopt);
    } else {
      EXPECT_EQ(refused, RenderError::media_asset(file.string(), "no sound found within 16777216 bytes read"));
    }
  }
}

// The libraries read the opened file, never the path again: each file below
// is swapped for a FIFO after it was opened and checked, and decodes to the
// samples of the file opened. Opening the path would wait on the FIFO for
// ever, so the test runs in a child that is killed after 30 s.
TEST_F(AudioDecoding, ReadsTheOpenedFileNotThePath) {
  if (peak_memory::checked_in_child(1024 * 1024, std::chrono::seconds(30))) return;
  const fs::path dir = testing::fresh_dir("audio-swap");
  for (const char* file : {"s16.wav", "tone.mp3", "tone.m4a"}) {
    SCOPED_TRACE(file);
    const std::string swapped = (dir / file).string();
    fs::copy_file(path(file), swapped);
    const auto opened = open_sound_file(swapped);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::rename(dir / "fifo", swapped);
    auto audio = decode_opened_audio_file(swapped, opened->get());
    ASSERT_TRUE(audio.has_value()) << model::message(audio.error());
    auto original = decode_audio_file(path(file));
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(audio->channels, original->channels);
    EXPECT_EQ(audio->sample_rate, original->sample_rate);
  }
}

TEST_F(AudioDecoding, CacheSharesOneDecodeAndChecksTheSandbox) {
  AudioCache cache;
  auto first = cache.load(path("u8.wav"), std::nullopt);
  ASSERT_TRUE(first.has_value());
  testing::WorkingDirectory cwd(*dir_);
  auto second = cache.load(" ./u8.wav", std::nullopt);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);

  EXPECT_EQ(cache.load("data:audio/wav;base64,UklGRg==", std::nullopt),
            std::unexpected(RenderError::media_asset("data:audio/wav;base64,UklGRg==",
                                                     "only local paths and file:// URIs are supported")));
  const AssetRoots elsewhere = std::vector<std::string>{"/nonexistent"};
  auto refused = cache.load("u8.wav", elsewhere);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, RenderError::Kind::SecurityViolation);
  auto bad = cache.load("empty.wav", std::nullopt);
  EXPECT_EQ(bad, std::unexpected(RenderError::image_asset(path("empty.wav"),
                                                          "no PCM audio samples decoded from file")));
}

}  // namespace
}  // namespace orvane::media
