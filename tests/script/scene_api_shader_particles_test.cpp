// The shader node and confetti bursts of a Scene: option precedence and
// defaults, the moment of a burst taken from its options, its fading and its
// determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::scene_of;

model::Shader shader_of(const std::string& call) {
  auto nodes = scene_of(call);
  EXPECT_TRUE(nodes) << call << ": " << nodes.error();
  if (!nodes || nodes->empty()) return {};
  return std::get<model::Shader>(nodes->back());
}

TEST(SceneShader, DefaultsAndOptionPrecedence) {
  EXPECT_EQ(shader_of("s.shader(\"\")"),
            (model::Shader{.src = "", .params = {1, 1, 1, 1}, .width = 1920, .height = 1080, .opacity = 1}));
  const struct {
    const char* options;
    model::Shader expected;
  } cases[] = {
      {"#{w: 100, width: 200.0}", {.params = {1, 1, 1, 1}, .width = 100, .height = 1080, .opacity = 1}},
      {"#{width: 200.0, height: 5, h: 6.0}", {.params = {1, 1, 1, 1}, .width = 200, .height = 6, .opacity = 1}},
      {"#{x: 5, y: \"5\", opacity: true, time: 2.5}",
       {.params = {1, 1, 1, 1}, .x = 5, .width = 1920, .height = 1080, .time = 2.5f, .opacity = 1}},
      {"#{p0: 2.0, param0: 3.0, param1: 4}", {.params = {2, 4, 1, 1}, .width = 1920, .height = 1080, .opacity = 1}},
      {"#{p0: 2.0, params: [4.0]}", {.params = {4, 1, 1, 1}, .width = 1920, .height = 1080, .opacity = 1}},
      {"#{p0: 3.0, params: [1, 2.5]}", {.params = {3, 2.5f, 1, 1}, .width = 1920, .height = 1080, .opacity = 1}},
      {"#{params: [0.1, 0.2, 0.3, 0.4, 0.5]}",
       {.params = {0.1f, 0.2f, 0.3f, 0.4f}, .width = 1920, .height = 1080, .opacity = 1}},
      {"#{params: 2.0, P0: 9.0}", {.params = {1, 1, 1, 1}, .width = 1920, .height = 1080, .opacity = 1}},
      {"#{opacity: 5.0, width: -10.0}", {.params = {1, 1, 1, 1}, .width = -10, .height = 1080, .opacity = 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    model::Shader expected = c.expected;
    expected.src = "glow";
    EXPECT_EQ(shader_of(std::string("s.shader(\"glow\", ") + c.options + ")"), expected);
  }
  auto two = scene_of("s.shader(\"a\"); s.shader(\"b\", #{})");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(std::get<model::Shader>((*two)[1]).src, "b");
  EXPECT_TRUE(scene_of("s.shader(1)").error().starts_with("Function not found: shader"));
  EXPECT_TRUE(scene_of("s.shader(\"a\", [1.0])").error().starts_with("Function not found: shader"));
}

model::NodeList burst(const std::string& call) {
  auto nodes = scene_of(call);
  EXPECT_TRUE(nodes) << call << ": " << nodes.error();
  return nodes ? *nodes : model::NodeList{};
}

TEST(SceneConfetti, FrameZeroWithDefaults) {
  const auto nodes = burst("s.confetti(#{})");
  ASSERT_EQ(nodes.size(), 150u);
  const model::Color pink{0xEC, 0x48, 0x99, 255};
  const model::Color blue{0x3B, 0x82, 0xF6, 255};
  const auto& first = std::get<model::Group>(nodes[0]);
  EXPECT_EQ(first.translate_x, 960.0f);
  EXPECT_EQ(first.translate_y, 540.0f);
  EXPECT_EQ(first.opacity, 1.0f);
  EXPECT_EQ(first.scale_x, 1.0f);
  EXPECT_GE(first.rotation, 0.0f);
  EXPECT_LT(first.rotation, 360.0f);
  ASSERT_EQ(first.children.size(), 1u);
  EXPECT_EQ(first.children[0], model::SceneNode(model::Rect{.x = -6, .y = -3.5f, .width = 12, .height = 7,
                                                              .fill = pink, .corner_radius = 1}));
  const auto& second = std::get<model::Group>(nodes[1]);
  EXPECT_EQ(second.children[0], model::SceneNode(model::Circle{.radius = 6, .fill = blue}));
  EXPECT_NE(first.rotation, second.rotation);
  // The eighth particle wraps round to the first colour.
  EXPECT_EQ(std::get<model::Circle>(std::get<model::Group>(nodes[7]).children[0]).fill, pink);
}

TEST(SceneConfetti, TheMomentComesFromTheOptions) {
  const struct {
    const char* options;
    std::size_t count;
    float opacity;
  } cases[] = {
      {"#{frame: 0}", 150, 1.0f},
      {"#{frame: 118}", 150, 1.0f - 118.0f / 120.0f},
      {"#{frame: 119}", 0, 0.0f},
      {"#{frame: 121, fps: 0.0}", 0, 0.0f},
      {"#{frame: 120, fps: 0}", 150, 1.0f},
      {"#{frame: 120, fps: 0.5}", 150, 0.5f},
      {"#{frame: 59.0}", 150, 1.0f},
      {"#{frame: -5}", 150, 1.0f},
      {"#{count: 0}", 0, 0.0f},
      {"#{count: 3, frame: 30}", 3, 0.75f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto nodes = burst(std::string("s.confetti(#{}); s.confetti(100.0, 200, ") + c.options + ")");
    ASSERT_EQ(nodes.size(), 150 + c.count);
    if (c.count > 0) {
      EXPECT_FLOAT_EQ(std::get<model::Group>(nodes.back()).opacity, c.opacity);
    }
  }
  // At 118 the burst has moved and fallen: nodes differ from frame 0.
  EXPECT_NE(burst("s.confetti(#{frame: 118})"), burst("s.confetti(#{frame: 0})"));
}

TEST(SceneConfetti, DeterministicAndIndependentOfCount) {
  const auto a = burst("s.confetti(#{frame: 12, seed: 7})");
  EXPECT_EQ(a, burst("s.confetti(#{frame: 12, seed: 7})"));
  const auto fewer = burst("s.confetti(#{frame: 12, seed: 7, count: 10})");
  ASSERT_EQ(fewer.size(), 10u);
  EXPECT_TRUE(std::equal(fewer.begin(), fewer.end(), a.begin()));
  EXPECT_NE(a, burst("s.confetti(#{frame: 12, seed: 8})"));
}

TEST(SceneConfetti, ColoursAndShapes) {
  const auto stars = burst("s.confetti(#{count: 4, frame: 6, shapes: [\"Star\", 3], colors: [1, \"nope\", \"#00ff00\"]})");
  ASSERT_EQ(stars.size(), 4u);
  for (const auto& node : stars) {
    const auto& group = std::get<model::Group>(node);
    const auto& star = std::get<model::Path>(group.children[0]);
    EXPECT_EQ(star.fill, (model::Color{0, 255, 0, 255}));
    EXPECT_EQ(star.opacity, group.opacity);  // a star fades twice
    EXPECT_TRUE(star.d.starts_with("M 0 -")) << star.d;
    EXPECT_TRUE(star.d.ends_with(" Z"));
  }
  const auto fallback = burst("s.confetti(#{count: 2, shapes: [\"hexagon\"], colors: [\"nope\"]})");
  EXPECT_TRUE(std::holds_alternative<model::Rect>(std::get<model::Group>(fallback[0]).children[0]));
  EXPECT_TRUE(std::holds_alternative<model::Circle>(std::get<model::Group>(fallback[1]).children[0]));
  EXPECT_EQ(std::get<model::Circle>(std::get<model::Group>(fallback[1]).children[0]).fill,
            (model::Color{0x3B, 0x82, 0xF6, 255}));
  // Frame 0: radius W/2 = 6 in every case; a star of radius 7.2.
  const auto star0 = burst("s.confetti(#{count: 1, shapes: [\"star\"]})");
  EXPECT_EQ(std::get<model::Path>(std::get<model::Group>(star0[0]).children[0]).d,
            "M 0 -7.2 L 1.4 -1.4 L 7.2 0 L 1.4 1.4 L 0 7.2 L -1.4 1.4 L -7.2 0 L -1.4 -1.4 Z");
}

TEST(SceneConfetti, OriginChecksAndCannons) {
  EXPECT_EQ(scene_of("s.confetti(\"1\", 0.0, #{})").error(), "x must be a valid number");
  EXPECT_EQ(scene_of("s.confetti(0.0, 1.0/0.0, #{})").error(), "y must be a finite 32-bit number");
  EXPECT_EQ(scene_of("s.confetti(#{x: 1e39})").error(), "x must be a finite 32-bit number");
  EXPECT_EQ(scene_of("s.confetti(#{count: 50001})").error(), "confetti count must be at most 50000");
  auto placed = [](const std::string& call) {
    const auto nodes = burst(call);
    const auto& g = std::get<model::Group>(nodes.at(0));
    return std::array<float, 2>{g.translate_x, g.translate_y};
  };
  EXPECT_EQ(placed("s.confetti(#{x: 10, y: 20.0, count: 1})"), (std::array<float, 2>{10, 20}));
  EXPECT_EQ(placed("s.confetti_cannon(\"LEFT\", #{count: 1, x: 5.0})"), (std::array<float, 2>{0, 1080}));
  EXPECT_EQ(placed("s.confetti_cannon(\"bottom_right\", #{count: 1})"), (std::array<float, 2>{1920, 1080}));
  EXPECT_EQ(placed("s.confetti_cannon(\"top\", #{count: 1})"), (std::array<float, 2>{960, 0}));
  EXPECT_EQ(placed("s.confetti_cannon(\"bottom\", #{count: 1})"), (std::array<float, 2>{960, 540}));
  // The side's angle unless the options hold one; the script's map is unchanged.
  EXPECT_EQ(burst("s.confetti_cannon(\"left\", #{frame: 10, count: 5})"),
            burst("s.confetti(0.0, 1080.0, #{frame: 10, count: 5, angle: 315.0})"));
  EXPECT_EQ(burst("s.confetti_cannon(\"left\", #{frame: 10, count: 5, angle: 300})"),
            burst("s.confetti(0.0, 1080.0, #{frame: 10, count: 5, angle: 300})"));
  EXPECT_EQ(testing::value_of("let s = scene(); let o = #{count: 1}; s.confetti_cannon(\"top\", o); o"),
            "#{\"count\": 1}");
}

}  // namespace
}  // namespace orvane::script
