#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Rect;
using model::Text;

// "label value" of the four ranked entries, top first.
std::vector<std::string> ranking(const model::NodeList& nodes) {
  std::vector<std::string> rows;
  for (int rank = 0; rank < 4; ++rank) {
    rows.push_back(std::get<Text>(nodes[8 + 3 * rank]).text + " " +
                   std::get<Text>(nodes[10 + 3 * rank]).text);
  }
  return rows;
}

TEST(BarChartRace, OrvaneOvertakesOneAtATime) {
  struct Case {
    std::uint32_t frame;  // of 331 frames: p = frame / 330
    const char* year;
    std::vector<std::string> rows;
  };
  const Case kCases[] = {
      {0, "2020", {"Python 65k", "TypeScript 50k", "Go 35k", "Orvane 20k"}},
      {54, "2020", {"Python 69k", "TypeScript 55k", "Go 40k", "Orvane 33k"}},
      // p = 1/3: Orvane and Go both reach 46; Go comes later in the table.
      {110, "2022", {"Python 73k", "TypeScript 59k", "Orvane 46k", "Go 46k"}},
      {198, "2023", {"Python 79k", "Orvane 67k", "TypeScript 67k", "Go 55k"}},
      {271, "2024", {"Orvane 84k", "Python 84k", "TypeScript 73k", "Go 62k"}},
      {330, "2026", {"Orvane 98k", "Python 88k", "TypeScript 78k", "Go 68k"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frame);
    const model::NodeList nodes =
        render_design(kBarChartRace, c.frame, model::VideoConfig{30.0, 1920, 1080, 331});
    ASSERT_EQ(nodes.size(), 21u);
    EXPECT_EQ(std::get<Text>(nodes[1]).text, c.year);
    EXPECT_EQ(ranking(nodes), c.rows);
  }
}

TEST(BarChartRace, GeometryAtFullHd) {
  const model::NodeList nodes =
      render_design(kBarChartRace, 0, model::VideoConfig{30.0, 1920, 1080, 100});
  ASSERT_EQ(nodes.size(), 21u);
  EXPECT_EQ(std::get<Rect>(nodes[0]).fill, rgb(0x0D1117));
  EXPECT_EQ(std::get<Text>(nodes[2]).text, "Programming Language Popularity");
  const auto& grid = std::get<Rect>(nodes[3]);
  EXPECT_FLOAT_EQ(grid.y, 227.6f);
  EXPECT_FLOAT_EQ(grid.height, 360.0f);
  const auto& python = std::get<Rect>(nodes[9]);
  EXPECT_FLOAT_EQ(python.x, 422.4f);
  EXPECT_FLOAT_EQ(python.x + python.width, 1171.2f);
  EXPECT_FLOAT_EQ(python.y, 237.6f);
  EXPECT_EQ(python.height, 60.0f);
  EXPECT_EQ(python.fill, rgb(0xFFD600));
  EXPECT_FLOAT_EQ(std::get<Rect>(nodes[12]).y, 327.6f);
  EXPECT_FLOAT_EQ(std::get<Text>(nodes[10]).x, 1183.2f);
  EXPECT_FLOAT_EQ(std::get<Rect>(nodes[20]).width, 0.0f);
}

TEST(BarChartRace, LastFrameAndSmallFrame) {
  const model::NodeList last =
      render_design(kBarChartRace, 99, model::VideoConfig{30.0, 1920, 1080, 100});
  EXPECT_FLOAT_EQ(std::get<Rect>(last.at(9)).width, 0.588f * 1920.0f);
  const model::NodeList small =
      render_design(kBarChartRace, 0, model::VideoConfig{30.0, 640, 360, 100});
  EXPECT_EQ(std::get<Rect>(small.at(9)).height, 32.0f);
  EXPECT_FLOAT_EQ(std::get<Text>(small.at(8)).size, 14.4f);
  EXPECT_FLOAT_EQ(std::get<Text>(small.at(10)).size, 13.44f);
  EXPECT_FLOAT_EQ(std::get<Rect>(small.at(12)).y, 0.22f * 360.0f + 48.0f);
}

}  // namespace
}  // namespace orvane::composition
