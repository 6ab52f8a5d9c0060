#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Layer;
using model::Path;
using model::Rect;

const model::VideoConfig kFullHd{30.0, 1920, 1080, 100};

TEST(CyberpunkGrid, GridAtTheFirstFrame) {
  const model::NodeList nodes = render_design(kCyberpunkGrid, 0, kFullHd);
  ASSERT_EQ(nodes.size(), 3u);
  const auto& floor = std::get<Layer>(nodes[1]);
  ASSERT_EQ(floor.children.size(), 26u);

  struct LineCase {
    int i;
    float y;
    std::uint8_t alpha;
  };
  for (const LineCase c : {LineCase{0, 540.0f, 0}, {6, 675.0f, 90}, {12, 1080.0f, 180}}) {
    SCOPED_TRACE(c.i);
    const auto& line = std::get<Rect>(floor.children[c.i]);
    EXPECT_FLOAT_EQ(line.y, c.y);
    EXPECT_EQ(line.fill, rgb(0x00F0FF, c.alpha));
    EXPECT_EQ(line.height, 1.5f);
  }

  struct PathCase {
    int j;
    const char* d;
  };
  for (const PathCase c : {PathCase{-6, "M 614.4 540 L -768 1080"},
                           {0, "M 960 540 L 960 1080"},
                           {6, "M 1305.6 540 L 2688 1080"}}) {
    SCOPED_TRACE(c.j);
    const auto& path = std::get<Path>(floor.children[13 + 6 + c.j]);
    EXPECT_EQ(path.d, c.d);
    EXPECT_EQ(path.fill, std::nullopt);
    EXPECT_EQ(path.stroke, rgb(0xFF0080, 150));
    EXPECT_EQ(path.opacity, 0.8f);
  }
  EXPECT_EQ(floor.filters.at(0), model::LayerFilter(model::filter::ChromaticAberration{4, 2, 0}));
}

TEST(CyberpunkGrid, FringesFadeAndFeetSlide) {
  const model::NodeList nodes = render_design(kCyberpunkGrid, 99, kFullHd);
  const auto& floor = std::get<Layer>(nodes[1]);
  EXPECT_EQ(floor.filters.at(0), model::LayerFilter(model::filter::ChromaticAberration{0, 0, 0}));
  EXPECT_EQ(std::get<Path>(floor.children[13 + 6]).d, "M 960 540 L 980 1080");
}

TEST(CyberpunkGrid, TitlePlate) {
  const model::NodeList nodes = render_design(kCyberpunkGrid, 0, kFullHd);
  const auto& title = std::get<Layer>(nodes[2]);
  EXPECT_TRUE(title.filters.empty());
  EXPECT_EQ(title.shadow, (model::DropShadow{0.0f, 0.0f, 24.0f, rgb(0x00F0FF)}));
  ASSERT_EQ(title.children.size(), 2u);
  const auto& plate = std::get<Rect>(title.children[0]);
  EXPECT_FLOAT_EQ(plate.x, 780.0f);
  EXPECT_FLOAT_EQ(plate.y, 284.0f);
  EXPECT_EQ(plate.fill, rgb(0x0A0F23, 220));
  const auto& text = std::get<model::Text>(title.children[1]);
  EXPECT_EQ(text.text, "CYBERPUNK");
  EXPECT_FLOAT_EQ(text.x, 840.0f);
  EXPECT_FLOAT_EQ(text.y, 334.0f);
  EXPECT_EQ(text.weight, 700);
}

}  // namespace
}  // namespace orvane::composition
