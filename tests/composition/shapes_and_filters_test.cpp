/*
 * Checks a scene of four nodes: a background, a blurred layer holding a square, a star group and a
 * ring. One test samples the start, middle and end of the composition to pin the animated values.
 * The other fixes the layout, colours and layer settings on frame 0.
 */
#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Circle;
using model::Group;
using model::Layer;
using model::Path;
using model::Rect;

TEST(ShapesAndFilters, AnimatesOverTheComposition) {
  struct Case {
    std::uint32_t frame;  // of 101, so frame 50 is p = 0.5
    float sigma, corner, scale, rotation, ring;
  };
  // Sigma, rotation and ring grow evenly with p: at 0.5 they are 2 + 4 x 0.5 = 4, 180 x 0.5 = 90
  // and 40 + 20 x 0.5 = 50. Corner and scale peak in the middle and return to their first values.
  const Case kCases[] = {
      {0, 2.0f, 24.0f, 1.2f, 0.0f, 40.0f},
      {50, 4.0f, 44.0f, 1.5f, 90.0f, 50.0f},
      {100, 6.0f, 24.0f, 1.2f, 180.0f, 60.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frame);
    const model::NodeList nodes =
        render_design(kShapesAndFilters, c.frame, model::VideoConfig{30.0, 1920, 1080, 101});
    ASSERT_EQ(nodes.size(), 4u);
    const auto& layer = std::get<Layer>(nodes[1]);
    ASSERT_EQ(layer.filters.size(), 1u);
    EXPECT_FLOAT_EQ(std::get<model::filter::Blur>(layer.filters[0]).sigma, c.sigma);
    EXPECT_NEAR(std::get<Rect>(layer.children.at(0)).corner_radius, c.corner, 1e-5f);
    const auto& star = std::get<Group>(nodes[2]);
    EXPECT_NEAR(star.scale_x, c.scale, 1e-6f);
    // Compared exactly, as the star must scale by the same factor on both axes to keep its shape.
    EXPECT_EQ(star.scale_y, star.scale_x);
    EXPECT_FLOAT_EQ(star.rotation, c.rotation);
    EXPECT_FLOAT_EQ(std::get<Circle>(nodes[3]).radius, c.ring);
  }
}

TEST(ShapesAndFilters, LayoutAtFullHd) {
  const model::NodeList nodes =
      render_design(kShapesAndFilters, 0, model::VideoConfig{30.0, 1920, 1080, 100});
  ASSERT_EQ(nodes.size(), 4u);
  // Comparing the whole node also pins the fields not named here to their defaults, so a stray
  // stroke or radius would fail.
  EXPECT_EQ(nodes[0], model::SceneNode(Rect{.width = 1920, .height = 1080, .fill = rgb(0x0B0F19)}));

  const auto& layer = std::get<Layer>(nodes[1]);
  const auto& square = std::get<Rect>(layer.children.at(0));
  EXPECT_FLOAT_EQ(square.x, 572.0f);
  EXPECT_FLOAT_EQ(square.y, 440.0f);
  EXPECT_EQ(square.fill, rgb(0xFF0080, 200));
  EXPECT_EQ(square.stroke, rgb(0xFFFFFF));
  EXPECT_EQ(square.stroke_width, 3.0f);
  EXPECT_EQ(layer.shadow, (model::DropShadow{0.0f, 4.0f, 16.0f, rgb(0xFF0080, 160)}));
  // Apart from blur and shadow the layer must stay neutral, with no mask, clip, fading or
  // blending.
  EXPECT_EQ(layer.mask, std::nullopt);
  EXPECT_EQ(layer.clip, std::nullopt);
  EXPECT_EQ(layer.opacity, 1.0f);
  EXPECT_EQ(layer.blend_mode, model::BlendMode::Normal);

  const auto& star = std::get<Group>(nodes[2]);
  EXPECT_FLOAT_EQ(star.translate_x, 1248.0f);
  EXPECT_FLOAT_EQ(star.translate_y, 540.0f);
  EXPECT_FLOAT_EQ(star.opacity, 0.9f);
  const auto& outline = std::get<Path>(star.children.at(0));
  // The length of the path text stands in for its content, so a change in number formatting that
  // adds or drops a character fails here.
  EXPECT_EQ(outline.d.size(), 86u);
  EXPECT_EQ(outline.fill, rgb(0x00F0FF));
  EXPECT_EQ(outline.stroke, rgb(0xFFFFFF));

  const auto& ring = std::get<Circle>(nodes[3]);
  EXPECT_FLOAT_EQ(ring.cx, 960.0f);
  EXPECT_FLOAT_EQ(ring.cy, 918.0f);
  EXPECT_EQ(ring.fill, rgb(0x00FF80, 60));
  EXPECT_EQ(ring.stroke_width, 2.5f);
}

}  // namespace
}  // namespace orvane::composition
