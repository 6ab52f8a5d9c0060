// Flowcharts make room for what they hold: no box over another box, no label's
// backing over a box or another label's backing, every backing within 14 px of
// its own edge's line; and a chart that already held to that keeps its nodes
// byte for byte. Checked on generated charts in every direction and on the
// charts users met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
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

// Spacing grows by what it must: in columns the long names stand 40 px apart,
// as boxes of a row do, and so do boxes that only touched (the names users
// met); a pair that keeps 40 px at the fixed pitch stays there.
TEST(FlowchartRoom, ColumnsOfLongNamesStand40PxApart) {
  for (const char* text : {"graph LR\nA[Check the stock in the warehouse] --> B[Reserve the items for the order]",
                           "graph LR\nA[B WWW MM] --> B[A \uBC30\uD3EC Canary S\u00E3o Paulo Approv]",
                           "graph RL\nA[B WWW MM] --> B[A \uBC30\uD3EC Canary S\u00E3o Paulo Approv]"}) {
    SCOPED_TRACE(text);
    const Drawing d = draw(text, {true}, {false});
    ASSERT_EQ(d.boxes.size(), 2u);
    EXPECT_FLOAT_EQ(std::max(d.boxes[1].left - d.boxes[0].right, d.boxes[0].left - d.boxes[1].right), 40.0f);
  }
  const Drawing fits = draw("graph LR\nA[Check stock] --> B[Reserve]", {true}, {false});
  ASSERT_EQ(fits.boxes.size(), 2u);
  EXPECT_FLOAT_EQ((fits.boxes[1].left + fits.boxes[1].right) / 2 - (fits.boxes[0].left + fits.boxes[0].right) / 2,
                  200.0f);
}

// How many pairs of boxes in different columns stand exactly 40 px apart;
// fails the test where a pair stands nearer. One column shares its boxes'
// centre (to the float rounding of x + width / 2).
std::size_t columns_within_40px(const Drawing& d, bool left_to_right) {
  std::vector<std::pair<float, Area>> by_centre;
  for (const Area& b : d.boxes) by_centre.emplace_back((b.left + b.right) / 2, b);
  std::ranges::sort(by_centre, [&](const auto& a, const auto& b) {
    return left_to_right ? a.first < b.first : a.first > b.first;
  });
  std::size_t at_40 = 0;
  for (std::size_t i = 0; i < by_centre.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (std::fabs(by_centre[i].first - by_centre[j].first) < 0.5f) continue;  // one column
      const Area& earlier = by_centre[j].second;
      const Area& later = by_centre[i].second;
      const float apart = left_to_right ? later.left - earlier.right : earlier.left - later.right;
      EXPECT_GE(apart, 40.0f - 1e-3f) << "boxes " << j << " and " << i;
      at_40 += apart < 40.0f + 1e-3f;
    }
  }
  return at_40;
}

// The charts users met in columns: boxes that touched, a fan-out label over
// its left box by 2 px, backings touching one under the other.
TEST(FlowchartRoom, ColumnChartsUsersMetKeepBoxesAndBackingsApart) {
  const char* const kCharts[] = {
      "graph LR\n    N0(Go)\n    N1[Genehmig]\n    N2{\u274C Failed}\n    N3{B WWW MM}\n    N4([X])\n"
      "    N5{{A \uBC30\uD3EC Canary S\u00E3o Paulo Approv}}\n    N1 -.->|\u91CD\u8BD5 esc| N4\n"
      "    N1 -->|yes \u91CD\u8BD5 \U0001F680 t| N4\n    N2 -.->|\U0001F680 back i back \u78BA\u8A8D| N4\n"
      "    N0 -->|\u4E2D skip \u274C no i no again| N3\n    N0 -.->|rej| N1\n    N0 -->|\u00E9| N2\n"
      "    N2 -->|next MMM \u0441\u0431\u043E\u0439 sk| N4\n    N1 -->|\u274C| N4\n"
      "    N1 -->|skip \u00E9 \u78BA\u8A8D \u2705 ok r| N2\n    N4 -->|x > 5 \u0441\u0431\u043E\u0439 ok \u4E2D| N4\n"
      "    N1 -->|n = 0| N4\n    N3 --> N5\n    N4 --> N4\n    N4 -->|retry \u0441\u0431\u043E\u0439| N4\n"
      "    N2 -->|again yes \u662F no retry approve o| N3\n    N2 -->|apr\u00E8s| N0\n    N0 --> N4\n",
      "graph RL\n    N0{{Canary Invoice Revie}}\n    N1{\u0395\u03BB\u03AD\u03B3\u03C7\u03BF\u03C2 Review}\n"
      "    N2{iiii lll Rollback Genehmigung \U0001F4C8 Metrics}\n    N3{{Unit tests \u2B50 Star \U0001F680}}\n"
      "    N4{{Review \U0001F916}}\n    N5(A)\n    N0 ==>|WWWW \u78BA\u8A8D on error| N1\n"
      "    N1 -->|\u5426 again on error escalate na\u00EFv| N5\n    N1 -.->|MMM n = 0| N2\n    N1 --> N2\n"
      "    N1 -->|\u00E9| N3\n    N2 -->|timeout \u4E2D \u0441\u0431\u043E\u0439 \u4E2D on error fail| N3\n"
      "    N1 -->|WWWW n = 0 \u0441\u0431\u043E\u0439 MMM \u78BA\u8A8D| N0\n    N2 ==> N4\n"
      "    N5 -->|\u00E9 \u0441\u0431\u043E\u0439 next passed pas| N5\n    N4 -->|retry x > 5 WWWW \u274C no| N5\n"
      "    N5 -->|i ok next ok \u662F back \u00DCbergang p| N5\n",
  };
  for (const char* text : kCharts) {
    SCOPED_TRACE(text);
    // Every edge line holds "->" or "=>", a labelled one "|".
    std::vector<bool> labels;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("->") != std::string::npos || line.find("=>") != std::string::npos) {
        labels.push_back(line.find('|') != std::string::npos);
      }
    }
    std::vector<bool> heads(labels.size(), true);
    const Drawing d = draw(text, heads, labels);
    EXPECT_EQ(room_fault(d), "");
    columns_within_40px(d, text[6] == 'L');
  }
}

// Names up to 40 characters of every script the users wrote in (accents,
// Greek, Cyrillic, CJK, Korean, emoji), in columns: every column's boxes stand
// at least 40 px right of every box of the columns before it (left of them in
// RL), whatever the boxes' heights, and the rules of room hold.
TEST(FlowchartRoom, ColumnsStand40PxApartWhateverTheNames) {
  static const char* const kWords[] = {"B", "WWW", "MM", "\uBC30\uD3EC", "Canary", "S\u00E3o", "Paulo", "Approv",
                                       "\u0395\u03BB\u03AD\u03B3\u03C7\u03BF\u03C2", "\u0441\u0431\u043E\u0439",
                                       "\u91CD\u8BD5", "\u274C", "\U0001F680", "iiii", "Genehmig", "\u78BA\u8A8D"};
  std::mt19937 random(53);
  const auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto name = [&]() {
    std::string s = kWords[below(std::size(kWords))];
    for (std::size_t k = below(6); k > 0; --k) s += std::string(" ") + kWords[below(std::size(kWords))];
    return s;
  };
  std::size_t moved = 0;
  for (const char* direction : {"LR", "RL"}) {
    for (int chart = 0; chart < 105; ++chart) {
      const std::size_t n = 2 + below(6);
      std::string text = std::string("graph ") + direction + "\n";
      for (std::size_t i = 0; i < n; ++i) text += "N" + std::to_string(i) + "[" + name() + "]\n";
      std::vector<bool> heads, labels;
      for (std::size_t e = 0, edges = 1 + below(2 * n); e < edges; ++e) {
        const bool labelled = below(2) == 0;
        text += "N" + std::to_string(below(n)) + " -->" + (labelled ? "|" + name() + "|" : "") + " N" +
                std::to_string(below(n)) + "\n";
        heads.push_back(true);
        labels.push_back(labelled);
      }
      SCOPED_TRACE(text);
      const Drawing d = draw(text, heads, labels);
      ASSERT_EQ(room_fault(d), "");
      moved += columns_within_40px(d, direction[0] == 'L');
    }
  }
  EXPECT_GT(moved, 50u);  // the names reach past the pitch often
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
