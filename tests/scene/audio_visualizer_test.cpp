#include "scene/audio_visualizer.h"

#include <gtest/gtest.h>

#include "model/render_error.h"
#include "scene_test_support.h"

namespace orvane::scene {
namespace {

using model::visualizer::Bars;
using model::visualizer::Radial;
using model::visualizer::Wave;
using testing::at;
using testing::blank;
using testing::make_test_renderer;

constexpr model::Color kWhite{255, 255, 255, 255};

struct VisualizerTest : ::testing::Test {
  testing::TestRenderer t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);

  // Draws a visualiser of `src` in the box (0, 0, w, h) of a w x h canvas.
  Pixmap draw(const std::string& src, model::VisualizerStyle style, float w, float h,
              float opacity = 1.0f) {
    Pixmap canvas = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    model::AudioVisualizer node{src, style, 0.0, 0, 0, w, h, kWhite, opacity};
    EXPECT_TRUE(draw_node(canvas, node, Transform::identity(), context, 1.0f));
    return canvas;
  }

  void add_audio(const std::string& src, float sample) {
    auto audio = std::make_shared<DecodedAudio>();
    audio->channels = {std::vector<float>(48000, sample)};
    audio->sample_rate = 48000;
    audio->duration_secs = 1.0;
    t.media->audio[src] = audio;
  }
};

TEST_F(VisualizerTest, BarsOfZeroLevelAreTwoPixelsHigh) {
  // 32 bars with gap 4 in 300 pixels: 5.5 wide, 9.5 apart; the audio is missing, so
  // every level is 0 and every bar 2 pixels high on the bottom edge.
  const Pixmap p = draw("missing.mp3", Bars{32, 4, 0, false}, 300, 100);
  EXPECT_EQ(at(p, 12, 99)[3], 255);  // bar 1 spans 9.5 .. 15
  EXPECT_EQ(at(p, 7, 99)[3], 0);     // gap
  EXPECT_EQ(at(p, 12, 97)[3], 0);
}

TEST_F(VisualizerTest, BarCountZeroDrawsOneBoxWideBar) {
  const Pixmap p = draw("missing.mp3", Bars{0, 4, 0, false}, 300, 100);
  EXPECT_EQ(at(p, 0, 99)[3], 255);
  EXPECT_EQ(at(p, 299, 99)[3], 255);
}

TEST_F(VisualizerTest, LevelsSetBarHeights) {
  add_audio("song.mp3", 0.0f);
  t.media->spectrum_level = 0.5f;
  const Pixmap standing = draw("song.mp3", Bars{4, 2, 0, false}, 100, 100);
  EXPECT_EQ(at(standing, 2, 51)[3], 255);
  EXPECT_EQ(at(standing, 2, 49)[3], 0);
  const Pixmap mirrored = draw("song.mp3", Bars{4, 2, 0, true}, 100, 100);
  EXPECT_EQ(at(mirrored, 2, 26)[3], 255);  // 50 high around the middle line: 25 .. 75
  EXPECT_EQ(at(mirrored, 2, 73)[3], 255);
  EXPECT_EQ(at(mirrored, 2, 23)[3], 0);
  EXPECT_EQ(at(mirrored, 2, 76)[3], 0);
}

TEST_F(VisualizerTest, RadialDrawsAtLeastEightSpokes) {
  // Five spokes requested, eight drawn: spoke 1 points up and right at 45 degrees.
  const Pixmap p = draw("missing.mp3", Radial{5, 20, 10}, 100, 100);
  EXPECT_EQ(at(p, 50, 28)[3], 255);  // spoke 0, 20..23 px above the centre
  EXPECT_EQ(at(p, 65, 34)[3], 255);  // spoke 1 at 21.5 px out
  // Forty-eight spokes around radius 100 would be 7.85 wide: clamped to 6.
  const Pixmap wide = draw("missing.mp3", Radial{48, 100, 10}, 240, 240);
  EXPECT_EQ(at(wide, 122, 18)[3], 255);
  EXPECT_EQ(at(wide, 124, 18)[3], 0);
}

TEST_F(VisualizerTest, FlatWaveAndItsFill) {
  // Missing audio: a flat line on the middle row; the fill below it uses 35 % alpha.
  const Pixmap line = draw("missing.mp3", Wave{2, false}, 40, 100);
  EXPECT_EQ(at(line, 20, 50)[3], 255);
  EXPECT_EQ(at(line, 20, 45)[3], 0);
  EXPECT_EQ(at(line, 20, 80)[3], 0);
  const Pixmap filled = draw("missing.mp3", Wave{2, true}, 40, 100);
  EXPECT_EQ(at(filled, 20, 80)[3], 89);  // trunc(255 x 0.35)
  const Pixmap faded = draw("missing.mp3", Wave{2, true}, 40, 100, 0.5f);
  EXPECT_EQ(at(faded, 20, 80)[3], 44);  // trunc(trunc(255 x 0.5) x 0.35)
}

// Scaled 1e13 times, the flat wave's line (2 units wide, round joins) is a band 2e13
// px wide: looking at a point of the line, the frame is all line; 2 units below it,
// beyond the pen, the frame is all of the faint fill below the line, or nothing.
TEST_F(VisualizerTest, WaveScaledFarPastTheFrameDrawsWhatCoversIt) {
  const auto frame = [&](Wave wave, float look_y) {
    Pixmap canvas = blank(320, 240);
    model::AudioVisualizer node{"missing.mp3", wave, 0.0, 0, 0, 40, 100, kWhite, 1.0f};
    const Transform t = Transform::translate(160, 120) * Transform::scale(1e13f, 1e13f) *
                        Transform::translate(-20, -look_y);
    EXPECT_TRUE(draw_node(canvas, node, t, context, 1.0f));
    return canvas;
  };
  struct Case {
    const char* name;
    Wave wave;
    float look_y;
    std::uint8_t alpha;
  } const kCases[] = {
      {"on the line", Wave{2, false}, 50, 255},
      {"on the line, filled", Wave{2, true}, 50, 255},
      {"below the line", Wave{2, false}, 52, 0},
      {"below the line, filled", Wave{2, true}, 52, 89},
  };
  for (const Case& c : kCases) {
    const Pixmap p = frame(c.wave, c.look_y);
    for (std::uint32_t y = 0; y < 240; y += 7)
      for (std::uint32_t x = 0; x < 320; x += 7) ASSERT_EQ(at(p, x, y)[3], c.alpha) << c.name << " at " << x << ", " << y;
  }
}

TEST_F(VisualizerTest, WaveFollowsTheSamples) {
  // A constant sample of 1 lies 0.45 x height below the middle line.
  add_audio("tone.wav", 1.0f);
  const Pixmap p = draw("tone.wav", Wave{2, false}, 40, 100);
  EXPECT_EQ(at(p, 20, 95)[3], 255);
  EXPECT_EQ(at(p, 20, 50)[3], 0);
}

TEST_F(VisualizerTest, SandboxFailureFailsAndInvisibleNodesTouchNoFile) {
  Pixmap canvas = blank(10, 10);
  const auto failed = draw_node(canvas, model::AudioVisualizer{"", Bars{}, 0, 0, 0, 10, 10, kWhite, 1},
                                Transform::identity(), context, 1.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), model::RenderError::media_asset("", "source path is empty"));
  EXPECT_TRUE(draw_node(canvas, model::AudioVisualizer{"x", Bars{}, 0, 0, 0, 10, 10, kWhite, 0},
                        Transform::identity(), context, 1.0f));
  EXPECT_TRUE(t.media->requests.empty());
}

// A file refused (for its format, a playlist naming other files; for not
// being a regular file, a FIFO or a folder; for its size) fails the frame in
// every style, as the audio node's refusal does; one that merely cannot be
// decoded draws silence.
TEST_F(VisualizerTest, ARefusedFileFailsTheFrame) {
  const model::RenderError kRefusals[] = {
      model::RenderError::security_violation("/list.mp3", "media format 'hls' is not read"),
      model::RenderError::media_asset("/fifo.mp3", "not a regular file"),
      model::RenderError::media_asset("/big.mp3", "file of 3221225472 bytes exceeds the limit of 536870912 bytes"),
  };
  t.media->audio_errors.emplace("noise.mp3", model::RenderError::image_asset("/noise.mp3", "no PCM audio"));
  for (const model::RenderError& refused : kRefusals) {
    t.media->audio_errors.insert_or_assign("refused.mp3", refused);
    for (const model::VisualizerStyle style : {model::VisualizerStyle{Bars{}}, model::VisualizerStyle{Wave{}},
                                               model::VisualizerStyle{Radial{}}}) {
      SCOPED_TRACE(model::message(refused) + ", style " + std::to_string(style.index()));
      Pixmap canvas = blank(10, 10);
      const auto failed = draw_node(canvas, model::AudioVisualizer{"refused.mp3", style, 0, 0, 0, 10, 10, kWhite, 1},
                                    Transform::identity(), context, 1.0f);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), refused);
      EXPECT_TRUE(draw_node(canvas, model::AudioVisualizer{"noise.mp3", style, 0, 0, 0, 10, 10, kWhite, 1},
                            Transform::identity(), context, 1.0f));
    }
  }
}

TEST_F(VisualizerTest, BarCountIsBounded) {
  Pixmap canvas = blank(10, 10);
  const auto result = draw_node(
      canvas, model::AudioVisualizer{"x", Bars{kMaxVisualizerBars + 1, 0, 0, false}, 0, 0, 0, 10, 10, kWhite, 1},
      Transform::identity(), context, 1.0f);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            model::RenderError::scene("audio visualizer bar count must be at most 65536, got 65537"));
}

}  // namespace
}  // namespace orvane::scene
