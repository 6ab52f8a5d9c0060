#include <gtest/gtest.h>

#include "composition/builtin.h"
#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Circle;
using model::LinearGradient;
using model::Rect;
using model::Text;
using nlohmann::json;

model::NodeList frame_of(std::uint32_t frame, std::uint32_t width = 1920,
                         std::uint32_t height = 1080, const json& props = json::object()) {
  model::NodeList nodes =
      render_design(kHelloWorld, frame, model::VideoConfig{30.0, width, height, 100}, props);
  EXPECT_EQ(nodes.size(), 8u);
  return nodes;
}

TEST(HelloWorld, FirstFrameWithDefaults) {
  const model::NodeList nodes = frame_of(0);
  const auto& gradient = std::get<LinearGradient>(nodes[0]);
  EXPECT_EQ(gradient.angle, 135.0f);
  EXPECT_EQ(gradient.width, 1920.0f);
  EXPECT_EQ(gradient.height, 1080.0f);
  ASSERT_EQ(gradient.stops.size(), 2u);
  EXPECT_EQ(gradient.stops[0].color, rgb(0x0F172A));
  EXPECT_EQ(gradient.stops[1].offset, 1.0f);
  EXPECT_EQ(gradient.stops[1].color, rgb(0x1E1B4B));

  const auto& disc = std::get<Circle>(nodes[1]);
  EXPECT_EQ(disc.cx, 960.0f);
  EXPECT_EQ(disc.cy, 540.0f);
  EXPECT_FLOAT_EQ(disc.radius, 0.2f * 1080.0f);
  EXPECT_EQ(disc.fill, rgb(0x6C63FF, 30));
  EXPECT_EQ(disc.stroke, rgb(0x6C63FF));
  EXPECT_EQ(disc.stroke_width, 2.0f);

  const auto& ring = std::get<Circle>(nodes[2]);
  EXPECT_FLOAT_EQ(ring.radius, 0.3f * 1080.0f + 30.0f);
  EXPECT_EQ(ring.fill, rgb(0x000000, 0));
  EXPECT_EQ(ring.stroke, rgb(0x00F2FE, 180));

  const auto& square = std::get<Rect>(nodes[3]);
  EXPECT_EQ(square.width, 80.0f);
  EXPECT_EQ(square.corner_radius, 12.0f);
  EXPECT_FLOAT_EQ(square.x, 288.0f);
  EXPECT_FLOAT_EQ(square.y, 216.0f);
  const auto& big_square = std::get<Rect>(nodes[4]);
  EXPECT_EQ(big_square.width, 96.0f);
  EXPECT_EQ(big_square.fill, rgb(0xFFE600, 30));

  const auto& line = std::get<Rect>(nodes[5]);
  EXPECT_EQ(line.width, 0.0f);
  EXPECT_EQ(line.y, 1074.0f);
  EXPECT_EQ(line.stroke, std::nullopt);

  const auto& title = std::get<Text>(nodes[6]);
  EXPECT_EQ(title.text, "Hello Orvane");
  EXPECT_EQ(title.weight, 700);
  EXPECT_TRUE(title.fonts.empty());
  const auto& subtitle = std::get<Text>(nodes[7]);
  EXPECT_EQ(subtitle.text, "Declarative programmatic video in Orvane");
  EXPECT_EQ(subtitle.color, rgb(0x00F2FE));
  EXPECT_EQ(subtitle.weight, 400);
}

TEST(HelloWorld, LastFrameAndBeyond) {
  const model::NodeList last = frame_of(99);
  EXPECT_EQ(std::get<LinearGradient>(last[0]).angle, 225.0f);
  EXPECT_FLOAT_EQ(std::get<Circle>(last[2]).radius, 0.3f * 1080.0f - 30.0f);
  EXPECT_EQ(std::get<Rect>(last[5]).width, 1920.0f);
  // sin(2 pi) in f32 is not exactly 0.
  EXPECT_NEAR(std::get<Circle>(last[1]).radius, 216.0f, 1e-4f);
  EXPECT_NEAR(std::get<Rect>(last[3]).width, 80.0f, 1e-4f);
  EXPECT_EQ(frame_of(250), last);
}

TEST(HelloWorld, TextSizesFollowTheWidth) {
  struct Case {
    std::uint32_t width, height;
    float title, subtitle;
    float subtitle_y;
  };
  const Case kCases[] = {
      {1920, 1080, 86.4f, 38.88f, 486.0f + 0.8f * 86.4f},
      {400, 300, 28.0f, 12.6f, 135.0f + 0.8f * 28.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width));
    const model::NodeList nodes = frame_of(0, c.width, c.height);
    EXPECT_FLOAT_EQ(std::get<Text>(nodes[6]).size, c.title);
    EXPECT_FLOAT_EQ(std::get<Text>(nodes[7]).size, c.subtitle);
    EXPECT_FLOAT_EQ(std::get<Text>(nodes[7]).y, c.subtitle_y);
  }
}

TEST(HelloWorld, Props) {
  const json props{{"accent_color", "#6C63FF80"},
                   {"background_start", "000000"},
                   {"background_end", " #FFFFFF"},
                   {"title", "   "},
                   {"subtitle", " Sub "}};
  const model::NodeList nodes = frame_of(0, 1920, 1080, props);
  const auto& gradient = std::get<LinearGradient>(nodes[0]);
  EXPECT_EQ(gradient.stops[0].color, rgb(0x000000));
  EXPECT_EQ(gradient.stops[1].color, rgb(0x1E1B4B));
  EXPECT_EQ(std::get<Circle>(nodes[1]).fill, rgb(0x6C63FF, 15));
  EXPECT_EQ(std::get<Circle>(nodes[1]).stroke, rgb(0x6C63FF, 128));
  EXPECT_EQ(std::get<Text>(nodes[6]).text, "Hello Orvane");
  EXPECT_EQ(std::get<Text>(nodes[7]).text, " Sub ");
}

}  // namespace
}  // namespace orvane::composition
