/*
 * Exercises the checks on RenderOptions and audio tracks, the texts of the progress lines, the
 * banner observer and the decision to stop a render. ChecksInOrder edits a new set of valid
 * options for each row and compares the error text. The audio tests call validate_audio_tracks
 * directly, whose success value is the list of resolved source paths. The progress and stop tests
 * need no files, since counts and times are passed in.
 */
#include "render/render_options.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace orvane::render {
namespace {

namespace fs = std::filesystem;

std::string outcome(const std::expected<std::vector<std::string>, model::RenderError>& r) {
  return r ? "ok" : model::message(r.error());
}

class RenderOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves links although the directory may not exist yet, where fs::canonical would throw.
    // The tests compare returned source paths with audio_, so it has to be in resolved form from
    // the start.
    dir_ = fs::weakly_canonical(fs::path(ORVANE_TEST_TMP) / ("render_options-" + std::to_string(::getpid())));
    fs::create_directories(dir_);
    audio_ = (dir_ / "a.wav").string();
    // Four letters are enough for the tests below to pass, so validation does not read the file as
    // real audio.
    std::ofstream(audio_) << "RIFF";
  }
  RenderOptions options() const {
    RenderOptions o = RenderOptions::make(1920, 1080, 30, "/tmp/o.mp4", 30.0);
    o.hw_accel = HwAccel::Disabled;
    return o;
  }
  fs::path dir_;
  std::string audio_;
};

TEST_F(RenderOptionsTest, ChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(RenderOptions&)> edit;
    std::string expected;
  };
  // A lambda cannot capture a member by value under its own name, so the last row captures this
  // local copy.
  const std::string wav = audio_;
  // The half scale row passes because 1920 and 1080 become 960 and 540, which are still even.
  const Case kCases[] = {
      {"valid", [](RenderOptions&) {}, "ok"},
      {"nan scale", [nan](RenderOptions& o) { o.scale = nan; },
       "Backend initialization failed: render scale must be finite and positive"},
      {"zero width", [](RenderOptions& o) { o.width = 0; },
       "Backend initialization failed: render scale produces dimensions outside the supported "
       "range"},
      {"half scale", [](RenderOptions& o) { o.scale = 0.5; }, "ok"},
      {"fps", [](RenderOptions& o) { o.fps = 0; },
       "Backend initialization failed: render FPS must be finite and positive"},
      {"no frames", [](RenderOptions& o) { o.frame_count = 0; },
       "Backend initialization failed: render duration must contain at least one frame"},
      {"no step", [](RenderOptions& o) { o.frame_step = 0; },
       "Backend initialization failed: render frame step must be greater than zero"},
      {"range overflow",
       [](RenderOptions& o) {
         o.frame_start = 4294967295u;
         // The start is already the largest 32-bit value, so the second frame would be 4294967296.
         o.frame_count = 2;
       },
       "Backend initialization failed: render frame range overflows u32"},
      {"step overflow",
       [](RenderOptions& o) {
         o.frame_count = 3;
         // The last of 3 frames lies 2 steps from the start: 2 * 2147483648 = 4294967296, one past
         // the largest 32-bit value.
         o.frame_step = 2147483648u;
       },
       "Backend initialization failed: render frame range overflows u32"},
      {"largest step fits",
       [](RenderOptions& o) {
         o.frame_count = 2;
         // Two frames are one step apart, so the last is 4294967295 and just fits. A check that
         // multiplied the step by the count, not by the count less one, would refuse this.
         o.frame_step = 4294967295u;
       },
       "ok"},
      {"odd", [](RenderOptions& o) { o.width = 1921; },
       "Backend initialization failed: video render width and height must be even"},
      {"odd gif",
       [](RenderOptions& o) {
         o.width = 1921;
         o.codec = VideoCodec::Gif;
       },
       "ok"},
      {"gif audio",
       [](RenderOptions& o) {
         o.codec = VideoCodec::Gif;
         // The source does not exist, yet the text is about GIF: the codec is checked before the
         // track.
         o.audio_tracks = {model::AudioTrack{.src = "/missing.wav"}};
       },
       "Scene compositing error: GIF output does not support audio tracks"},
      {"crf", [](RenderOptions& o) { o.crf = 60; },
       "Backend initialization failed: CRF 60 exceeds the H264 maximum of 51"},
      {"vp9 crf 63",
       [](RenderOptions& o) {
         o.codec = VideoCodec::Vp9;
         o.crf = 63;
       },
       "ok"},
      {"av1 crf 64",
       [](RenderOptions& o) {
         o.codec = VideoCodec::Av1;
         o.crf = 64;
       },
       "Backend initialization failed: CRF 64 exceeds the Av1 maximum of 63"},
      {"prores any crf",
       [](RenderOptions& o) {
         o.codec = VideoCodec::ProRes;
         o.crf = 999;
       },
       "ok"},
      {"rate 2.01",
       [wav](RenderOptions& o) { o.audio_tracks = {model::AudioTrack{.src = wav, .playback_rate = 2.01}}; },
       "Media asset error for " + wav + ": playback_rate must be between 0.5 and 2.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderOptions o = options();
    c.edit(o);
    EXPECT_EQ(outcome(validate_render_options(o)), c.expected);
  }
}

// The limits 0.5 and 2.0 of the rate belong to the range, so 2.0 passes and 0.49 does not. A start
// of -0.0 passes since it compares equal to 0; a test of the sign bit would refuse it. The key
// gain row has its fault in the second keyframe, so checking the first is not enough.
TEST_F(RenderOptionsTest, AudioTrackChecks) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    model::AudioTrack track;
    const char* reason;  // nullptr: passes
  };
  const Case kCases[] = {
      {"defaults", {}, nullptr},
      {"negative zero start", {.start_from = -0.0}, nullptr},
      {"rate 2.0", {.playback_rate = 2.0}, nullptr},
      {"start", {.start_from = -1}, "start_from must be finite and non-negative"},
      {"timeline", {.timeline_start = inf}, "timeline_start must be finite and non-negative"},
      {"duration", {.duration = 0.0}, "duration must be finite and positive"},
      {"volume", {.volume = 1.5}, "volume must be between 0.0 and 1.0"},
      {"rate", {.playback_rate = 0.49}, "playback_rate must be between 0.5 and 2.0"},
      {"key time", {.volume_keyframes = {{-1, 0.5}}},
       "volume keyframe time must be finite and non-negative"},
      {"key gain", {.volume_keyframes = {{1, 0.5}, {2, 1.01}}},
       "volume keyframe gain must be between 0.0 and 1.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    model::AudioTrack t = c.track;
    // The rows leave the source out; with a file that exists filled in, the field under test is
    // what can fail.
    t.src = audio_;
    auto r = validate_audio_tracks({t}, std::nullopt);
    if (!c.reason) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, std::vector<std::string>{audio_});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), model::RenderError::media_asset(audio_, c.reason));
    }
  }
}

TEST_F(RenderOptionsTest, AudioSourcesGoThroughTheSandbox) {
  auto relative = validate_audio_tracks({model::AudioTrack{.src = " file://" + audio_}},
                                        std::vector<std::string>{dir_.string()});
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, std::vector<std::string>{audio_});
  // An empty list of roots allows nothing, unlike the nullopt of the test above: the file accepted
  // a moment ago is now refused.
  auto outside = validate_audio_tracks({model::AudioTrack{.src = audio_}},
                                       std::vector<std::string>{});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, model::RenderError::Kind::SecurityViolation);
}

// A line is due at 30 of 45 and at 45 of 45, but not at 1 of 45. 30 / 45 is 66.67, shown as 66.7%.
// The 0 of 0 row must give 100.0% and not the result of a division by zero.
TEST(ProgressLines, DueAtMultiplesOf30AndAtTheEnd) {
  struct Case {
    std::uint32_t c, t;
    std::optional<std::string> progress;
  };
  const Case kCases[] = {
      {1, 45, std::nullopt},
      {30, 45, "[*] [Orvane Progress] 30 / 45 frames (66.7%)...\n"},
      {45, 45, "[*] [Orvane Progress] 45 / 45 frames (100.0%)...\n"},
      {1, 1, "[*] [Orvane Progress] 1 / 1 frames (100.0%)...\n"},
      {0, 0, "[*] [Orvane Progress] 0 / 0 frames (100.0%)...\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(progress_line(c.c, c.t), c.progress);
  }
  EXPECT_EQ(encode_line(60, 90), "[*] [Orvane Encoding] 60 / 90 frames (66.7%)...\n");
}

TEST(ProgressLines, BannerCallsInnerFirst) {
  std::vector<model::ProgressEvent> seen;
  auto inner = std::make_shared<const ProgressObserver>(
      [&seen](const model::ProgressEvent& e) { seen.push_back(e); });
  ProgressObserver banner = render_progress_banner(inner);
  // The inner observer has to receive this event once and unchanged, the third number included.
  banner({2, 3, 11});
  EXPECT_EQ(seen, (std::vector<model::ProgressEvent>{{2, 3, 11}}));
}

TEST(StopChecks, CancelBeforeTimeout) {
  RenderCallbacks callbacks;
  const auto start = Clock::now();
  EXPECT_EQ(stop_requested(callbacks, start), std::nullopt);
  // A timeout of zero has run out as soon as it is checked, so the test needs no waiting.
  callbacks.timeout = std::chrono::nanoseconds(0);
  EXPECT_EQ(stop_requested(callbacks, start), model::RenderError::timeout());
  RenderCallbacks copy = callbacks;
  copy.cancel->store(true);  // shared by every copy
  // Both reasons hold now, the spent timeout and the flag set through the copy, and cancellation
  // is the one reported.
  EXPECT_EQ(stop_requested(callbacks, start), model::RenderError::cancelled());
  callbacks.timeout = std::chrono::hours(1);
  EXPECT_EQ(stop_requested(callbacks, start + std::chrono::hours(2)),
            model::RenderError::cancelled());
}

}  // namespace
}  // namespace orvane::render
