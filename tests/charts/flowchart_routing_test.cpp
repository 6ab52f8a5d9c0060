// The loop router on its own, through the header between placement and
// routing: run places in a gap, lanes and label places, and charts so long that
// a float no longer holds half a pixel.
#include "charts/flowchart_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chart_test_support.h"
#include "charts/mermaid.h"

namespace orvane::charts::flow {
namespace {

constexpr float kEverywhere = std::numeric_limits<float>::infinity();

// Runs sharing a gap: centred 8 px apart at least 6 px from the boxes, spread
// evenly where more runs share it than fit, and stacked from the gap's sides
// past a label that stands in the way; far along a chart (past 2^23 px, where
// a float no longer moves by half a pixel) as near its start.
TEST(FlowchartRouting, RunPlacesInAGap) {
  struct Case {
    const char* what;
    float offset;  // where the gap lies along the flow
    Span gap;
    std::vector<flow::Run> runs;
    std::vector<Obstacle> labels;
    std::vector<float> places;
  };
  const float far = 8399320.0f;  // column 41,996 of a chart in columns
  const Case cases[] = {
      {"one run in the middle", 0.0f, {100, 180}, {{0, true, 50, 100}}, {}, {140}},
      {"two runs 8 px apart", 0.0f, {100, 180}, {{0, true, 50, 100}, {1, false, 50, 180}}, {}, {136, 144}},
      {"spread over a narrow gap", 0.0f, {100, 130}, {{0, true, 50, 100}, {1, true, 60, 100}, {2, true, 70, 100},
       {3, false, 50, 130}, {4, false, 60, 130}}, {}, {106, 110.5f, 115, 119.5f, 124}},
      {"stacked from the side past a label", 0.0f, {100, 180}, {{1, false, 50, 180}},
       {{{120, 150}, {-kEverywhere, kEverywhere}, 0}}, {174}},
      {"no place clear: searched through, the centred place kept", 0.0f, {100, 180}, {{1, true, 50, 100}},
       {{{104, 150}, {40, 60}, std::nullopt}}, {140}},
      {"no place clear far along", far, {100, 180}, {{1, true, 50, 100}}, {{{104, 150}, {40, 60}, std::nullopt}},
       {140}},
      {"a later loop's label is not in the way", 0.0f, {100, 180}, {{1, true, 50, 100}},
       {{{120, 150}, {-kEverywhere, kEverywhere}, 2}}, {140}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<flow::Run> runs = c.runs;
    for (flow::Run& run : runs) run.side += c.offset;
    std::vector<Obstacle> labels = c.labels;
    for (Obstacle& o : labels) o.u = {o.u.lo + c.offset, o.u.hi + c.offset};
    const std::vector<float> places = place_runs({c.gap.lo + c.offset, c.gap.hi + c.offset}, runs, labels);
    ASSERT_EQ(places.size(), c.places.size());
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_NEAR(places[i], c.places[i] + c.offset, 0.51f) << i;
  }
}

// Lanes and label places: a loop's lane lies 20 px beyond the boxes along its
// stretch, 9 px beyond a label's backing and 15 px beyond a self-loop there;
// its label 6 px beyond the lane on the middle rank it spans; a later loop's
// lane 9 px beyond the earlier loop's label (and at least 15 px beyond its
// lane); runs sharing a gap 8 px apart about its middle.
TEST(FlowchartRouting, LanesAndLabelPlaces) {
  const std::vector<std::size_t> levels = {0, 1, 2};
  const std::vector<NodePlacement> boxes = {{450, 90, 96, 46}, {450, 210, 200, 46}, {450, 330, 96, 46}};
  const FlowFrame frame = flow_frame(FlowDirection::TopDown, levels, boxes, {90, 210, 330});
  struct Case {
    const char* what;
    Standing standing;
    float lane_a;
  };
  const Case cases[] = {
      {"beyond the widest box", {}, 570},
      {"beyond a label", {{{"x", 560, 200}}, {}, {}}, 579},
      {"beyond a self-loop", {{}, {}, {{{200, 220}, 580}}}, 595},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Loop> loops = {{.edge = 3, .from = 2, .to = 0, .text = "back"}, {.edge = 4, .from = 2, .to = 0}};
    EXPECT_TRUE(route_loops(loops, frame, levels, boxes, c.standing).empty());
    EXPECT_EQ(loops[0].lane, c.lane_a);
    ASSERT_TRUE(loops[0].label.has_value());
    EXPECT_EQ(loops[0].label->x, c.lane_a + 6.0f);
    EXPECT_EQ(loops[0].label->top, 210.0f - 5.5f);
    EXPECT_EQ(loops[1].lane, std::max(c.lane_a + 15.0f, c.lane_a + 6.0f + 28.0f + 3.0f + 9.0f));
    EXPECT_FALSE(loops[1].label.has_value());
    // Both leave the bottom box into the gap below it (353 to 427) and enter
    // the top box from the gap above it (-7 to 67), the earlier loop nearer
    // the box each time.
    EXPECT_EQ(loops[0].place_first, 386.0f);
    EXPECT_EQ(loops[1].place_first, 394.0f);
    EXPECT_EQ(loops[0].place_last, 34.0f);
    EXPECT_EQ(loops[1].place_last, 26.0f);
  }
}

// A chain of 42,003 columns (past 2^23 px), a labelled loop whose label
// (41 bytes, centred on column 41,996) reaches into the next gap all but its
// last 8 px, and a loop entering column 41,997 through that gap: every place
// the run may take there lies under the label, so the search walks the whole
// gap. It ends, and the gap grows until the run passes clear.
TEST(FlowchartRouting, LongChainWithLoopsEnds) {
  constexpr int kLevels = 42003;
  std::string text = "graph LR\n";
  for (int i = 0; i + 1 < kLevels; ++i) text += "N" + std::to_string(i) + "-->N" + std::to_string(i + 1) + "\n";
  text += "N42002 -->|a label that reaches into the next gap ok| N41990\n";
  text += "N42001 --> N41997\n";
  const auto nodes = render_mermaid(text, MermaidTheme::dark());
  ASSERT_TRUE(nodes.has_value());
  // The loops are the lines of six points.
  std::vector<std::vector<std::pair<float, float>>> loops;
  for (const std::string& d : paths(*nodes)) {
    if (const auto points = path_points(d); points.size() == 6 && d.find('Z') == std::string::npos) {
      loops.push_back(points);
    }
  }
  ASSERT_EQ(loops.size(), 2u);
  // The second loop's last run lies in the gap between columns 41,996 and
  // 41,997, which grows until the run passes clear of the label's backing.
  const model::Text* label = nullptr;
  for (const auto& node : *nodes) {
    if (const auto* t = std::get_if<model::Text>(&node); t != nullptr && t->text.starts_with("a label")) label = t;
  }
  ASSERT_NE(label, nullptr);
  const float backing_right = label->x + 7.0f * static_cast<float>(label->text.size()) + 3.0f;
  EXPECT_GT(loops[1][4].first, backing_right + 2.0f);
  EXPECT_GT(loops[1][4].first, 8399320.0f);
}

}  // namespace
}  // namespace orvane::charts::flow
