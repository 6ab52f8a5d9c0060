// Flowcharts make room for what they hold: no box over another box, no label's
// backing over a box or another label's backing, every backing within 14 px of
// its own edge's line; and a chart that already held to that keeps its nodes
// byte for byte. Checked on generated charts in every direction and on the
// charts users met.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chart_test_support.h"
#include "charts/flowchart.h"
#include "charts/mermaid.h"
#include "flowchart_drawing.h"
#include "flowchart_generator.h"

namespace orvane::charts {
namespace {

using namespace drawing;

constexpr const char* kDirections[] = {"TD", "BT", "LR", "RL"};

Drawing draw(const std::string& text, const std::vector<bool>& has_head, const std::vector<bool>& has_label) {
  const MermaidTheme theme = MermaidTheme::dark();
  const auto nodes = render_mermaid(text, theme);
  EXPECT_TRUE(nodes.has_value());
  return nodes ? read(*nodes, has_head, has_label, theme) : Drawing{};
}

// 300 generated charts in each direction: names up to 32 characters, labels up
// to 24 (some outside ASCII), fans of four labelled edges, repeated labelled
// edges, loops, self-loops and edges passing levels.
TEST(FlowchartRoom, GeneratedChartsMakeRoom) {
  for (const char* direction : kDirections) {
    SCOPED_TRACE(direction);
    std::mt19937 random(47);
    for (int chart = 0; chart < 300; ++chart) {
      const GeneratedChart g = generate_chart(random, direction);
      ASSERT_EQ(room_fault(draw(g.text, g.has_head, g.has_label)), "") << "chart " << chart << "\n" << g.text;
    }
  }
}

// Those of the same charts that had room before keep every node, bit for bit.
TEST(FlowchartRoom, ChartsThatHadRoomKeepTheirNodes) {
  struct Fitting {
    const char* direction;
    int chart;
    std::uint64_t fingerprint;
  };
  constexpr Fitting kFitting[] = {
#include "flowchart_fitting_charts.inc"
  };
  const MermaidTheme theme = MermaidTheme::dark();
  std::size_t checked = 0;
  for (const char* direction : kDirections) {
    std::mt19937 random(47);
    for (int chart = 0; chart < 300; ++chart) {
      const GeneratedChart g = generate_chart(random, direction);
      for (const Fitting& f : kFitting) {
        if (std::string_view(f.direction) != direction || f.chart != chart) continue;
        const auto nodes = render_mermaid(g.text, theme);
        ASSERT_TRUE(nodes.has_value());
        EXPECT_EQ(fingerprint(*nodes), f.fingerprint) << direction << " chart " << chart << "\n" << g.text;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, std::size(kFitting));
  EXPECT_GT(checked, 300u);
}

// The centre of a label's backing.
std::pair<float, float> centre(const Area& a) { return {(a.left + a.right) / 2, (a.top + a.bottom) / 2}; }

// The charts users met: four labelled edges out of one box, two labelled edges
// between one pair, and long names in columns; each label reads whole, beside
// its own edge, in every direction.
TEST(FlowchartRoom, ChartsUsersMet) {
  struct Case {
    const char* what;
    const char* body;
    std::vector<bool> labels;
  };
  const Case cases[] = {
      {"four labels fanning out",
       "\nA[Review] -->|approved| B\nA -->|changes requested| C\nA -->|needs info| D\nA -->|rejected| E",
       {true, true, true, true}},
      {"four labels fanning in",
       "\nB -->|approved| A[Review]\nC -->|changes requested| A\nD -->|needs info| A\nE -->|rejected| A",
       {true, true, true, true}},
      {"two labels between one pair", "\nA -->|paid| B\nA -->|paid by invoice| B", {true, true}},
      {"three labels between one pair", "\nA -->|paid| B\nA -->|paid by invoice| B\nA -->|paid by card| B",
       {true, true, true}},
      {"long names",
       "\nA[Check the stock in the warehouse] -->|in stock| B[Reserve the items for the order]\n"
       "B -->|reserved| C[Send the confirmation to the customer]\nA -->|out of stock| D[Order from the supplier]\n"
       "D --> B",
       {true, true, true, false}},
      {"a label past a row between", "\nA --> B[A box in the way of the edge]\nB --> C\nA -->|skips a row| C",
       {false, false, true}},
  };
  for (const char* direction : kDirections) {
    for (const Case& c : cases) {
      const std::string text = std::string("graph ") + direction + c.body;
      SCOPED_TRACE(text);
      const Drawing d = draw(text, std::vector<bool>(c.labels.size(), true), c.labels);
      EXPECT_EQ(room_fault(d), "");
      // Labels of edges between one pair, or out of one box, stand apart.
      for (std::size_t a = 0; a < d.edges.size(); ++a) {
        for (std::size_t b = a + 1; b < d.edges.size(); ++b) {
          if (d.edges[a].label && d.edges[b].label) { EXPECT_NE(centre(*d.edges[a].label), centre(*d.edges[b].label)); }
        }
      }
    }
  }
}

// Spacing grows by what it must: the fan of four labels in rows keeps its boxes
// in their rows' places across, and in columns the long names stand 40 px
// apart, as boxes of a row do.
TEST(FlowchartRoom, ColumnsOfLongNamesStand40PxApart) {
  const Drawing d = draw("graph LR\nA[Check the stock in the warehouse] --> B[Reserve the items for the order]",
                        {true}, {false});
  ASSERT_EQ(d.boxes.size(), 2u);
  EXPECT_FLOAT_EQ(d.boxes[1].left - d.boxes[0].right, 40.0f);
  // A pair that fits keeps the fixed pitch: centres 200 px apart.
  const Drawing fits = draw("graph LR\nA[Check the stock] --> B[Reserve items]", {true}, {false});
  ASSERT_EQ(fits.boxes.size(), 2u);
  EXPECT_FLOAT_EQ((fits.boxes[1].left + fits.boxes[1].right) / 2 - (fits.boxes[0].left + fits.boxes[0].right) / 2,
                  200.0f);
}

// The room-making settles: every generated chart asks for no more room within
// 12 layouts (a room asked again grows by twice as much, and a label stands
// over a loop's stretch, which grows with its gap, from the third layout on).
TEST(FlowchartRoom, GeneratedChartsSettleWithin12Layouts) {
  const MermaidTheme theme = MermaidTheme::dark();
  for (const char* direction : kDirections) {
    std::mt19937 random(47);
    for (int chart = 0; chart < 300; ++chart) {
      const GeneratedChart g = generate_chart(random, direction);
      const auto layout = lay_out_flowchart(g.text, theme);
      ASSERT_TRUE(layout.has_value());
      EXPECT_TRUE(layout->settled) << direction << " chart " << chart;
      EXPECT_LE(layout->passes, 12) << direction << " chart " << chart << "\n" << g.text;
    }
  }
}

// The backstops: a chart still asking for room after the last layout allowed
// is drawn as it stands, every label in place; one whose labels would spend
// more checks than allowed is refused with a message naming the limit.
TEST(FlowchartRoom, PassCapDrawsTheLastLayoutAndCheckLimitRefuses) {
  const MermaidTheme theme = MermaidTheme::dark();
  const std::string pair = "graph TD\nA -->|paid| B\nA -->|paid by invoice| B\nA -->|paid by card| B";
  const auto settled = lay_out_flowchart(pair, theme);
  ASSERT_TRUE(settled.has_value());
  EXPECT_TRUE(settled->settled);
  ASSERT_GT(settled->passes, 1);
  const auto capped = lay_out_flowchart(pair, theme, {.most_passes = 1});
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->passes, 1);
  EXPECT_FALSE(capped->settled);
  const drawing::Drawing d = drawing::read(capped->nodes, {true, true, true}, {true, true, true}, theme);
  EXPECT_EQ(d.fault, "");
  EXPECT_EQ(d.edges.size(), 3u);
  EXPECT_EQ(d.boxes.size(), 2u);

  std::string repeated = "graph TD\n";
  for (int i = 0; i < 200; ++i) repeated += "A -->|" + std::string(60, 'x') + " " + std::to_string(i) + "| B\n";
  const auto drawn = lay_out_flowchart(repeated, theme);
  ASSERT_TRUE(drawn.has_value());
  const std::uint64_t spent = drawn->checks;
  const auto refused = lay_out_flowchart(repeated, theme, {.most_checks = spent - 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "flowchart labels need more room-making than the limit of " + std::to_string(spent - 1) +
                                 " checks (about 3,000 labelled edges between one pair of boxes reach it); label "
                                 "fewer edges or split the chart");
  EXPECT_TRUE(lay_out_flowchart(repeated, theme, {.most_checks = spent}).has_value());
  // Through render_mermaid the default limit holds.
  std::string many = "graph TD\n";
  for (int i = 0; i < 6000; ++i) many += "A -->|" + std::string(60, 'x') + " " + std::to_string(i) + "| B\n";
  const auto big = render_mermaid(many, std::nullopt);
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().find("limit of 400000000 checks"), std::string::npos) << big.error();
}

}  // namespace
}  // namespace orvane::charts
