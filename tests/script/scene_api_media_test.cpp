// The media functions of a Scene: the first failing check of each in its
// fixed order, and the node a successful call appends.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::first_failure;
using testing::scene_of;

model::SceneNode only_node(const std::string& call) {
  auto nodes = scene_of(call);
  EXPECT_TRUE(nodes) << call << ": " << nodes.error();
  if (!nodes || nodes->size() != 1) {
    ADD_FAILURE() << call << " did not append one node";
    return model::Rect{};
  }
  return (*nodes)[0];
}

struct Case {
  const char* call;
  std::string expected;
};

const std::string kFit = "'; expected cover, contain, fill, none, or scale-down";

TEST(SceneMedia, ChecksRunInTheirFixedOrder) {
  const Case cases[] = {
      // image: source, opacity, box, fit.
      {"s.image(0.0/0.0, 0.0, -1.0, 0.0, \"   \", \"bad\", 2.0)", "image source path must not be empty"},
      {"s.image(0.0/0.0, 0.0, -1.0, 0.0, \"a.png\", \"bad\", 0.0/0.0)", "opacity must be a finite 32-bit number"},
      {"s.image(0.0/0.0, 0.0, -1.0, 0.0, \"a.png\", \"bad\", 2.0)", "opacity must be between 0.0 and 1.0"},
      {"s.image(1e39, 0.0, -1.0, 0.0, \"a.png\", \"bad\", 1.0)", "x must be a finite 32-bit number"},
      {"s.image(0.0, 1.0/0.0, -1.0, 0.0, \"a.png\", \"bad\", 1.0)", "y must be a finite 32-bit number"},
      {"s.image(0.0, 0.0, -1.0, -1.0, \"a.png\", \"bad\", 1.0)", "width must not be negative"},
      {"s.image(0.0, 0.0, 0.0, -1.0, \"a.png\", \"bad\", 1.0)", "height must not be negative"},
      {"s.image(0.0, 0.0, 0.0, 0.0, \"a.png\", \"Cover\", 1.0)", "invalid image fit 'Cover" + kFit},
      // video: source, time, opacity, box, fit.
      {"s.video(0.0/0.0, 0.0, 1.0, 1.0, \"\", -1.0, \"bad\", 2.0)", "media source path must not be empty"},
      {"s.video(0.0/0.0, 0.0, 1.0, 1.0, \"v.mp4\", 0.0/0.0, \"bad\", 2.0)", "video time must be finite"},
      {"s.video(0.0/0.0, 0.0, 1.0, 1.0, \"v.mp4\", -0.5, \"bad\", 2.0, true)", "video time must not be negative"},
      {"s.video(0.0/0.0, 0.0, 1.0, 1.0, \"v.mp4\", 0.5, \"bad\", 2.0)", "opacity must be between 0.0 and 1.0"},
      {"s.video(0.0/0.0, 0.0, 1.0, 1.0, \"v.mp4\", 0.5, \"bad\", 1.0)", "x must be a finite 32-bit number"},
      {"s.video(0.0, 0.0, -1.0, 1.0, \"v.mp4\", 0.5, \"bad\", 1.0)", "width must not be negative"},
      {"s.video(0.0, 0.0, 1.0, 1.0, \"v.mp4\", 0.5, \" fill\", 1.0)", "invalid image fit ' fill" + kFit},
      // audio: source, duration, rate, offsets, volume.
      {"s.audio(\" \", 2.0)", "media source path must not be empty"},
      {"s.audio(\"a.wav\", 2.0)", "audio volume must be between 0.0 and 1.0"},
      {"s.audio(\"a.wav\", 0.0/0.0)", "audio volume must be a finite 32-bit number"},
      {"s.audio(\"a.wav\", -1.0, -1.0, -1.0, 2.0, 9.0, true)", "audio duration must not be negative"},
      {"s.audio(\"a.wav\", -1.0, -1.0, 1.0/0.0, 2.0, 9.0, true)", "audio duration must be finite"},
      {"s.audio(\"a.wav\", -1.0, -1.0, 0.0, 2.0, 0.0/0.0, true)", "audio playback rate must be finite"},
      {"s.audio(\"a.wav\", -1.0, -1.0, 0.0, 2.0, 2.01, true)", "audio playback rate must be between 0.5 and 2.0"},
      {"s.audio(\"a.wav\", -1.0, -1.0, 0.0, 2.0, 0.49, true)", "audio playback rate must be between 0.5 and 2.0"},
      {"s.audio(\"a.wav\", -1.0, -1.0, 0.0, 2.0, 0.5, true)", "audio source offset must not be negative"},
      {"s.audio(\"a.wav\", 0.0, -1.0, 0.0, 2.0, 2.0, true)", "audio timeline offset must not be negative"},
      {"s.audio(\"a.wav\", 0.0, 0.0, 0.0, 2.0, 2.0, true)", "audio volume must be between 0.0 and 1.0"},
      // audio_ducked: source, every keyframe, then the volume.
      {"s.audio_ducked(\"\", 2.0, [0.5])", "media source path must not be empty"},
      {"s.audio_ducked(\"a.wav\", 2.0, [0.5])", "audio keyframes must be [time, volume] arrays"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[0, 1.0]])", "audio keyframes must be [time, volume] arrays"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[0.0]])", "audio keyframes must contain exactly [time, volume]"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[0.0, 1.0, 2.0]])", "audio keyframes must contain exactly [time, volume]"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[-1.0, 0.5]])", "audio keyframe time must not be negative"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[0.0/0.0, 0.5]])", "audio keyframe time must be finite"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[1.0, 1.0/0.0]])", "audio keyframe volume must be finite"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[1.0, 1.5]])", "audio keyframe volume must be between 0.0 and 1.0"},
      {"s.audio_ducked(\"a.wav\", 2.0, [[1.0, 0.5]])", "audio volume must be between 0.0 and 1.0"},
      // emoji, lottie, audio_visualizer: the box only.
      {"s.emoji(0.0/0.0, 1e39, -1.0, \"\")", "x must be a finite 32-bit number"},
      {"s.emoji(0.0, 1e39, -1.0, \"\")", "y must be a finite 32-bit number"},
      {"s.emoji(0.0, 0.0, -1.0, \"\")", "size must not be negative"},
      {"s.emoji(0.0, 0.0, 1.0/0.0, \"\")", "size must be a finite 32-bit number"},
      {"s.lottie(0.0, 0.0, -1.0, 1.0, \"\", 0.0/0.0)", "width must not be negative"},
      {"s.lottie(0.0, 0.0, 1.0, 1e39, \"\", 0.0/0.0)", "height must be a finite 32-bit number"},
      {"s.audio_visualizer(0.0, 0.0/0.0, 1.0, 1.0, \"\", -1.0, \"spiral\", \"nope\")",
       "y must be a finite 32-bit number"},
      {"s.audio_visualizer(0.0, 0.0, 1.0, -1.0, \"\", -1.0, \"radial\", \"nope\")", "height must not be negative"},
      // Never an error: blank sources of lottie and the visualiser, bad times,
      // styles and colours.
      {"s.lottie(0.0, 0.0, 0.0, 0.0, \"  \", -3.0)", "ok, 1 node(s)"},
      {"s.audio_visualizer(0.0, 0.0, 0.0, 0.0, \"\", 0.0/0.0, \"\", \"\")", "ok, 1 node(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(first_failure(c.call), c.expected);
  }
  EXPECT_TRUE(first_failure("s.image(10, 20, 100, 50, \"a.png\", \"cover\", 1.0)")
                  .starts_with("Function not found: image"));
}

TEST(SceneMedia, ImageAndVideoNodes) {
  EXPECT_EQ(only_node("s.image(1.0, 2.0, 0.0, 4.0, \" a.png \", \"scale-down\", 0.25)"),
            model::SceneNode(model::Image{.src = " a.png ", .x = 1.0f, .y = 2.0f, .width = 0.0f, .height = 4.0f,
                                          .opacity = 0.25f, .fit = model::ImageFit::ScaleDown}));
  EXPECT_EQ(only_node("s.video(1.0, 2.0, 3.0, 4.0, \"data:video/mp4;base64,AA\", 1.5, \"contain\", 1.0)"),
            model::SceneNode(model::Video{.src = "data:video/mp4;base64,AA", .time = 1.5, .x = 1.0f, .y = 2.0f,
                                          .width = 3.0f, .height = 4.0f, .opacity = 1.0f, .loop = false,
                                          .fit = model::ImageFit::Contain}));
  const auto looped = only_node("s.video(0.0, 0.0, 3.0, 4.0, \"v.mp4\", 0.0, \"none\", 0.5, true)");
  EXPECT_TRUE(std::get<model::Video>(looped).loop);
  EXPECT_EQ(std::get<model::Video>(looped).fit, model::ImageFit::None);
  EXPECT_EQ(std::get<model::Image>(only_node("s.image(0.0, 0.0, 1.0, 1.0, \"a\", \"fill\", 1.0)")).fit,
            model::ImageFit::Fill);
}

TEST(SceneMedia, AudioNodes) {
  EXPECT_EQ(only_node("s.audio(\"a.wav\", 0.1)"),
            model::SceneNode(model::Audio{.src = "a.wav", .volume = static_cast<double>(0.1f)}));
  EXPECT_EQ(only_node("s.audio(\"a.wav\", 1.5, 2.0, 0.0, 0.5, 0.5, true)"),
            model::SceneNode(model::Audio{.duration = std::nullopt, .src = "a.wav", .source_offset = 1.5,
                                          .timeline_offset = 2.0, .volume = 0.5, .playback_rate = 0.5,
                                          .loop = true}));
  EXPECT_EQ(std::get<model::Audio>(only_node("s.audio(\"a.wav\", 0.0, 0.0, 3.0, 1.0, 2.0, false)")).duration,
            std::optional<double>(3.0));
  EXPECT_EQ(only_node("let k = [0.0, 0.2]; let f = || k; s.audio_ducked(\"a.wav\", 1.0, [[0.0, 1.0], [0.0, 0.2], "
                      "[2.5, 0.0], f.call()])"),
            model::SceneNode(model::Audio{.src = "a.wav", .keyframes = {{0.0, 1.0}, {0.0, 0.2}, {2.5, 0.0}, {0.0, 0.2}},
                                          .volume = 1.0}));
  EXPECT_TRUE(std::get<model::Audio>(only_node("s.audio_ducked(\"a.wav\", 1.0, [])")).keyframes.empty());
}

TEST(SceneMedia, EmojiAndLottieNodes) {
  EXPECT_EQ(only_node("s.emoji(1.0, 2.0, 64.0, \"\")"),
            model::SceneNode(model::Emoji{.text = "", .x = 1.0f, .y = 2.0f, .size = 64.0f, .opacity = 1.0f}));
  const model::Lottie lottie{.src = "l.json", .time = 0.0, .x = 1.0f, .y = 2.0f, .width = 3.0f, .height = 4.0f,
                             .speed = 1.0f, .opacity = 1.0f, .loop_mode = model::LoopMode::Loop};
  EXPECT_EQ(only_node("s.lottie(1.0, 2.0, 3.0, 4.0, \"l.json\", -3.0)"), model::SceneNode(lottie));
  EXPECT_EQ(only_node("s.lottie(1.0, 2.0, 3.0, 4.0, \"l.json\", 0.0/0.0)"), model::SceneNode(lottie));
  EXPECT_EQ(std::get<model::Lottie>(only_node("s.lottie(1.0, 2.0, 3.0, 4.0, \"l.json\", 2.5)")).time, 2.5);
}

TEST(SceneMedia, AudioVisualizerStylesAndColours) {
  auto visualizer = [](const std::string& args) {
    return std::get<model::AudioVisualizer>(only_node("s.audio_visualizer(" + args + ")"));
  };
  const auto radial = visualizer("10.0, 20.0, 200.0, 100.0, \"a.wav\", 1.5, \"radial\", \"#ff000080\"");
  EXPECT_EQ(radial.style, model::VisualizerStyle(model::visualizer::Radial{
                              .bar_count = 48, .inner_radius = 35.0f, .bar_length = 25.0f}));
  EXPECT_EQ(radial.color, (model::Color{255, 0, 0, 128}));
  EXPECT_EQ(radial.time, 1.5);
  EXPECT_EQ(radial.width, 200.0f);
  EXPECT_EQ(radial.opacity, 1.0f);
  const model::VisualizerStyle wave = model::visualizer::Wave{.line_width = 3.0f, .filled = true};
  const model::VisualizerStyle bars =
      model::visualizer::Bars{.bar_count = 32, .gap = 4.0f, .corner_radius = 2.0f, .mirror = false};
  const struct {
    const char* style;
    model::VisualizerStyle expected;
  } styles[] = {
      {"WAVE", wave},
      {"Circle", model::visualizer::Radial{.bar_count = 48, .inner_radius = 35.0f, .bar_length = 25.0f}},
      {"bars", bars},
      {"spiral", bars},
      {"", bars},
      {" wave", bars},
  };
  for (const auto& s : styles) {
    SCOPED_TRACE(s.style);
    EXPECT_EQ(visualizer(std::string("0.0, 0.0, 100.0, 200.0, \"a.wav\", 0.0, \"") + s.style + "\", \"\"").style,
              s.expected);
  }
  const struct {
    const char* text;
    model::Color expected;
  } colours[] = {
      {"ff0000", {255, 0, 0, 255}}, {"##ff0000", {255, 0, 0, 255}}, {"red", {255, 255, 255, 255}},
      {"#fff", {255, 255, 255, 255}}, {" #ff0000", {255, 255, 255, 255}},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visualizer(std::string("0.0, 0.0, 1.0, 1.0, \"\", -2.0, \"bars\", \"") + c.text + "\"").color,
              c.expected);
  }
  EXPECT_EQ(visualizer("0.0, 0.0, 1.0, 1.0, \"\", -2.0, \"bars\", \"\"").time, 0.0);
}

}  // namespace
}  // namespace orvane::script
