/*
 * Checks a grid of 8 by 4 squares whose columns slide right on springs, one after another, and
 * start over every 60 frames. The tests sample rest, motion and the settled state at a reference
 * size, then compare frames one cycle apart, a larger frame and an invalid frame rate.
 */
#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Rect;

const model::VideoConfig kReference{30.0, 1280, 720, 300};

TEST(SpringRects, RestPositionsAtTheStartOfACycle) {
  const model::NodeList nodes = render_design(kSpringRects, 0, kReference);
  ASSERT_EQ(nodes.size(), 33u);
  EXPECT_EQ(nodes[0], model::SceneNode(Rect{.width = 1280, .height = 720, .fill = rgb(0x0F172A)}));
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    const auto& square = std::get<Rect>(nodes[1 + i]);
    EXPECT_EQ(square.x, 60.0f + 145.0f * static_cast<float>(i % 8));
    EXPECT_EQ(square.y, 80.0f + 140.0f * static_cast<float>(i / 8));
    EXPECT_EQ(square.width, 64.0f);
    // Red rises by 4 per square from 80 to 80 + 4 x 31 = 204, so the cast to 8 bits never
    // overflows.
    EXPECT_EQ(square.fill, (model::Color{static_cast<std::uint8_t>(80 + 4 * i), 160, 220, 255}));
    EXPECT_EQ(square.stroke, std::nullopt);
    EXPECT_EQ(square.corner_radius, 0.0f);
  }
  EXPECT_EQ(std::get<Rect>(nodes[32]).fill.r, 204);
}

TEST(SpringRects, ColumnsSpringInTurnAndSettle) {
  // At frame 10 the columns with delays 0..8 have started, the rest are at rest;
  // by frame 40 every column has settled 40 units to the right.
  const model::NodeList moving = render_design(kSpringRects, 10, kReference);
  ASSERT_EQ(moving.size(), 33u);
  EXPECT_GT(std::get<Rect>(moving[1]).x, 60.0f);
  // Node 8 is column 7 of the first row. Exact equality means a column that has not started has no
  // offset at all.
  EXPECT_EQ(std::get<Rect>(moving[8]).x, 60.0f + 145.0f * 7);
  const model::NodeList settled = render_design(kSpringRects, 40, kReference);
  for (int col = 0; col < 8; ++col) {
    SCOPED_TRACE(col);
    // Exact too: the spring has to end on 40 itself, not merely close to it.
    EXPECT_EQ(std::get<Rect>(settled[1 + col]).x, 100.0f + 145.0f * static_cast<float>(col));
  }
}

TEST(SpringRects, RepeatsEverySixtyFrames) {
  // A failed render gives an empty list, and two of those would compare equal, but render_design
  // has then already failed the test.
  EXPECT_EQ(render_design(kSpringRects, 0, kReference),
            render_design(kSpringRects, 60, kReference));
  EXPECT_EQ(render_design(kSpringRects, 59, kReference),
            render_design(kSpringRects, 119, kReference));
}

TEST(SpringRects, ScalesWithTheFrame) {
  const model::NodeList nodes =
      render_design(kSpringRects, 0, model::VideoConfig{30.0, 1920, 1080, 300});
  const auto& first = std::get<Rect>(nodes.at(1));
  // The scale is 1920 / 1280 = 1.5, so 60, 80 and 64 become 90, 120 and 96.
  EXPECT_EQ(first.x, 90.0f);
  EXPECT_EQ(first.y, 120.0f);
  EXPECT_EQ(first.width, 96.0f);
  EXPECT_EQ(first.height, 96.0f);
}

TEST(SpringRects, BadFpsFailsTheFrame) {
  // The bad rate passes the build and surfaces in the frame render, so the error carries the frame
  // number.
  const auto nodes = try_render_design(kSpringRects, 5, model::VideoConfig{0.0, 1280, 720, 300});
  ASSERT_FALSE(nodes.has_value());
  EXPECT_EQ(message(nodes.error()),
            "Failed to render frame 5: spring fps must be finite and positive");
}

}  // namespace
}  // namespace orvane::composition
