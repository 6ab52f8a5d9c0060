#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::LinearGradient;
using model::RadialGradient;
using model::Rect;

TEST(ComplexGradients, GlowsCircleTheirCentres) {
  struct Case {
    std::uint32_t frame;  // of 101 frames: 25 is p = 0.25
    float angle, x1, y1, x2, y2;
  };
  const Case kCases[] = {
      {0, 45.0f, 626.0f, 432.0f, 1304.0f, 648.0f},
      {25, 90.0f, 576.0f, 472.0f, 1344.0f, 598.0f},
      {100, 225.0f, 626.0f, 432.0f, 1304.0f, 648.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frame);
    const model::NodeList nodes =
        render_design(kComplexGradients, c.frame, model::VideoConfig{30.0, 1920, 1080, 101});
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_FLOAT_EQ(std::get<LinearGradient>(nodes[0]).angle, c.angle);
    const auto& first = std::get<RadialGradient>(nodes[1]);
    const auto& second = std::get<RadialGradient>(nodes[2]);
    // Up to the f32 rounding of sine and cosine at a quarter and a whole turn.
    EXPECT_NEAR(first.cx, c.x1, 1e-3f);
    EXPECT_NEAR(first.cy, c.y1, 1e-3f);
    EXPECT_NEAR(second.cx, c.x2, 1e-3f);
    EXPECT_NEAR(second.cy, c.y2, 1e-3f);
    EXPECT_FLOAT_EQ(first.radius, 672.0f);
    EXPECT_FLOAT_EQ(second.radius, 768.0f);
  }
}

TEST(ComplexGradients, StopsAndPanel) {
  const model::NodeList nodes =
      render_design(kComplexGradients, 0, model::VideoConfig{30.0, 1920, 1080, 100});
  ASSERT_EQ(nodes.size(), 4u);
  const std::vector<model::GradientStop> background = {
      {0.0f, rgb(0x4C1D95)}, {0.35f, rgb(0x0D9488)}, {0.7f, rgb(0xEA580C)}, {1.0f, rgb(0xE11D48)}};
  EXPECT_EQ(std::get<LinearGradient>(nodes[0]).stops, background);
  const std::vector<model::GradientStop> second = {
      {0.0f, rgb(0xFFE600, 160)}, {0.6f, rgb(0xFF0080, 80)}, {1.0f, rgb(0x000000, 0)}};
  EXPECT_EQ(std::get<RadialGradient>(nodes[2]).stops, second);

  const auto& panel = std::get<Rect>(nodes[3]);
  EXPECT_FLOAT_EQ(panel.x, 192.0f);
  EXPECT_FLOAT_EQ(panel.y, 108.0f);
  EXPECT_FLOAT_EQ(panel.width, 1536.0f);
  EXPECT_FLOAT_EQ(panel.height, 864.0f);
  EXPECT_EQ(panel.corner_radius, 20.0f);
  EXPECT_EQ(panel.fill, rgb(0xFFFFFF, 15));
  EXPECT_EQ(panel.stroke, rgb(0xFFFFFF, 120));
  EXPECT_EQ(panel.stroke_width, 1.5f);
}

}  // namespace
}  // namespace orvane::composition
