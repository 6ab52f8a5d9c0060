/*
 * Checks the scene nodes that the pie, bar and line builders return, along with the reading of
 * script data into chart values and points, the placing of finished nodes in a scene, and the
 * number formats behind the labels. Small helpers build the input, a builder turns it into a flat
 * node list, and the tests look at that list whole, by index, or cut down to its path strings or
 * its texts. Indexes make drawing order part of what is checked: a node added or moved early in a
 * chart shifts the positions that later checks use. Expected coordinates are mostly compared
 * exactly, so even a reordering of float arithmetic in a builder can show up here.
 */
#include "charts/native_charts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "chart_test_support.h"

namespace orvane::charts {
namespace {

using model::Circle;
using model::Color;
using model::NodeList;
using model::Path;
using model::Rect;
using model::Text;

// NaN equals nothing, itself included, so the tests that feed it look at printed text, node counts
// or positions that do not depend on it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kSlate{148, 163, 184, 255};

// Labels are the zero-based positions: the size is read before the element is added, so {5, 7}
// becomes "0" and "1". These labels turn up among a bar chart's texts.
std::vector<ChartValue> values(std::initializer_list<float> numbers) {
  std::vector<ChartValue> out;
  for (const float v : numbers) out.push_back({std::to_string(out.size()), v});
  return out;
}



ChartElement number(float v) { return {ChartElement::Kind::Number, v, {}, {}}; }
// An entry holds a text or a number, each optional; one with neither stands for a first entry that
// is no usable label, such as a boolean.
ChartElement pair(ChartEntry first, ChartEntry second) {
  return {ChartElement::Kind::Pair, 0, std::move(first), std::move(second)};
}
// A default element is neither a number nor a pair, so both readers pass over it, yet it still
// uses up a position.
ChartElement other() { return {}; }
ChartEntry text_entry(std::string t) { return {std::move(t), std::nullopt}; }
ChartEntry number_entry(float v) { return {std::nullopt, v}; }

TEST(ChartData, ValuesAndPointsFollowThePositionRules) {
  const std::vector<ChartElement> data = {
      other(),                                        // a one-entry array or a map: skipped
      number(5),                                      // label "1": its position
      pair({}, number_entry(5)),                      // first entry a boolean: label "2"
      pair(text_entry("x"), text_entry("y")),         // value not a number: 0
      pair(text_entry("Mon"), number_entry(3)),
      pair(number_entry(7), number_entry(4)),
  };
  // Positions count from 0 and include the skipped element, which is why the bare 5 is labelled
  // "1". Only a text becomes a label of its own, and only then is the third field true; the pair
  // (7, 4) is labelled by its position, "5".
  EXPECT_EQ(read_chart_values(data), (std::vector<ChartValue>{
                                         {"1", 5}, {"2", 5}, {"x", 0, true}, {"Mon", 3, true}, {"5", 4}}));
  // Here a numeric first entry does count: (7, 4) keeps x = 7, while the text entries fall back to
  // their positions 3 and 4. A value that is not a number reads as 0 in both forms.
  EXPECT_EQ(read_chart_points(data), (std::vector<ChartPoint>{
                                         {1, 5}, {2, 5}, {3, 0}, {4, 3}, {7, 4}}));
}

// Negative zero equals zero, so the nodes go straight into the scene. Any other offset wraps them
// in a group, even when there are no children, and NaN counts as moved because it compares unequal
// to zero.
TEST(PlaceChartNodes, GroupOnlyWhenMoved) {
  NodeList scene;
  place_chart_nodes(scene, {Rect{}}, -0.0f, 0.0f);
  EXPECT_EQ(scene, NodeList{Rect{}});
  place_chart_nodes(scene, {}, 0.0f, 0.5f);
  place_chart_nodes(scene, {}, kNaN, 0.0f);
  ASSERT_EQ(scene.size(), 3u);
  const auto& group = std::get<model::Group>(scene[1]);
  EXPECT_TRUE(group.children.empty());
  EXPECT_EQ(group.translate_y, 0.5f);
  EXPECT_EQ(group.scale_x, 1.0f);
  EXPECT_EQ(group.opacity, 1.0f);
}

TEST(PieChart, WorkedExamples) {
  const NodeList halves = pie_chart_nodes(values({1, 1}), {});
  // The radius is 0.38 x 600 = 228 and slices run clockwise from the top. A label is placed 0.65 x
  // 228 = 148.2 px from the centre along its slice's middle angle, then moved 12 px left and 6 px
  // up: 300 + 148.2 - 12 = 436.2 for the right half, 300 - 148.2 - 12 = 139.8 for the left.
  const NodeList expected = {
      Path{"M 300.00 300.00 L 300.00 72.00 A 228.00 228.00 0 0 1 300.00 528.00 Z", 2, 1,
           kChartPalette[0], Color{15, 23, 42, 255}},
      Text{"50%", {}, 436.2f, 294 + 0.8f * 13, 13, kWhite, 700},
      Path{"M 300.00 300.00 L 300.00 528.00 A 228.00 228.00 0 0 1 300.00 72.00 Z", 2, 1,
           kChartPalette[1], Color{15, 23, 42, 255}},
      Text{"50%", {}, 139.8f, 294 + 0.8f * 13, 13, kWhite, 700},
  };
  ASSERT_EQ(halves.size(), 4u);
  EXPECT_EQ(paths(halves), paths(expected));
  EXPECT_EQ(halves[0], expected[0]);
  // Label positions come from angles, so they are compared with a tolerance; path numbers are
  // already rounded to two decimals in the text.
  EXPECT_NEAR(std::get<Text>(halves[1]).x, 436.2f, 1e-3);
  EXPECT_NEAR(std::get<Text>(halves[3]).x, 139.8f, 1e-3);
  EXPECT_NEAR(std::get<Text>(halves[3]).y, 294.0f + 0.8f * 13, 1e-3);  // top 294

  const NodeList donut = pie_chart_nodes(values({3, 1}), {.donut = 0.6f});
  // The inner radius is 0.6 x 228 = 136.8. Three quarters is more than half a turn, so the first
  // slice sets the large-arc flag on both arcs; the inner arc runs backwards to close the ring
  // segment.
  EXPECT_EQ(paths(donut),
            (std::vector<std::string>{
                "M 300.00 72.00 A 228.00 228.00 0 1 1 72.00 300.00 L 163.20 300.00 "
                "A 136.80 136.80 0 1 0 300.00 163.20 Z",
                "M 72.00 300.00 A 228.00 228.00 0 0 1 300.00 72.00 L 300.00 163.20 "
                "A 136.80 136.80 0 0 0 163.20 300.00 Z"}));
  EXPECT_EQ(texts(donut), (std::vector<std::string>{"75%", "25%"}));
}

// A full or near-full turn would start and end its arc at the same printed
// point, which SVG drops; it is written as two half arcs instead.
TEST(PieChart, FullTurnsDrawDiscsAndRings) {
  const NodeList one = pie_chart_nodes(values({5}), {});
  EXPECT_EQ(paths(one), (std::vector<std::string>{
                            "M 300.00 300.00 L 300.00 72.00 A 228.00 228.00 0 0 1 300.00 528.00 "
                            "A 228.00 228.00 0 0 1 300.00 72.00 Z"}));
  ASSERT_EQ(texts(one), (std::vector<std::string>{"100%"}));
  // The middle angle of a full turn points straight down, so the label's top is 300 + 148.2 - 6 =
  // 442.2. The 12 px shift to the left is the same for "100%" as for "50%".
  EXPECT_NEAR(std::get<Text>(one[1]).x, 288.0f, 1e-3);
  EXPECT_NEAR(std::get<Text>(one[1]).y, 442.2f + 0.8f * 13, 1e-3);

  const NodeList ring = pie_chart_nodes(values({5}), {.donut = 0.5f});
  // Both circles are split into halves, the outer one clockwise and the inner one back the other
  // way.
  EXPECT_EQ(paths(ring), (std::vector<std::string>{
                             "M 300.00 72.00 A 228.00 228.00 0 0 1 300.00 528.00 "
                             "A 228.00 228.00 0 0 1 300.00 72.00 L 300.00 186.00 "
                             "A 114.00 114.00 0 0 0 300.00 414.00 "
                             "A 114.00 114.00 0 0 0 300.00 186.00 Z"}));

  // The large slice stops about 0.001 px short of its start, which two decimals print as the same
  // point.
  const NodeList near_full = pie_chart_nodes(values({1000000, 1}), {});
  const auto near_paths = paths(near_full);
  ASSERT_EQ(near_paths.size(), 2u);
  EXPECT_EQ(near_paths[0],
            "M 300.00 300.00 L 300.00 72.00 A 228.00 228.00 0 0 1 300.00 528.00 "
            "A 228.00 228.00 0 0 1 300.00 72.00 Z");
  // The tiny slice sweeps too, so it is split alike; its arcs have no length.
  EXPECT_EQ(near_paths[1],
            "M 300.00 300.00 L 300.00 72.00 A 228.00 228.00 0 0 1 300.00 72.00 "
            "A 228.00 228.00 0 0 1 300.00 72.00 Z");
}

TEST(PieChart, SharesColoursAndLabels) {
  // Only positive values count towards the total of 25, so 24 reads 96%. Zero and negative values
  // still give a path and use up a colour, which keeps colours tied to positions in the data. The
  // 4% slice gets no label, while slices of one seventh below do.
  const NodeList mixed = pie_chart_nodes(values({1, 0, -2, 24}), {});
  ASSERT_EQ(mixed.size(), 5u);
  EXPECT_EQ(texts(mixed), (std::vector<std::string>{"96%"}));
  EXPECT_EQ(std::get<Path>(mixed[1]).fill, kChartPalette[1]);
  EXPECT_EQ(std::get<Path>(mixed[2]).fill, kChartPalette[2]);
  EXPECT_EQ(std::get<Path>(mixed[3]).fill, kChartPalette[3]);

  const NodeList seven = pie_chart_nodes(values({1, 1, 1, 1, 1, 1, 1}), {});
  ASSERT_EQ(seven.size(), 14u);
  // The palette has six colours, so the seventh slice starts it again.
  EXPECT_EQ(std::get<Path>(seven[12]).fill, kChartPalette[0]);

  EXPECT_TRUE(pie_chart_nodes(values({}), {}).empty());
  // Without a positive value there is no total to divide by, and nothing is drawn.
  EXPECT_TRUE(pie_chart_nodes(values({0, -1, kNaN}), {}).empty());
  // A wide box: the radius follows the smaller side.
  const NodeList wide = pie_chart_nodes(values({1}), {.width = 800, .height = 450});
  // 0.38 x 450 = 171 around the centre (400, 225), so the first slice starts at y = 225 - 171 =
  // 54.
  EXPECT_TRUE(paths(wide)[0].starts_with("M 400.00 225.00 L 400.00 54.00 A 171.00 171.00"));
  const NodeList big_hole = pie_chart_nodes(values({1, 1}), {.donut = 2});
  // The hole is capped at 0.9 of the radius: 0.9 x 228 = 205.2.
  EXPECT_NE(paths(big_hole)[0].find("A 205.20 205.20"), std::string::npos);
}

TEST(BarChart, WorkedExample) {
  const std::vector<ChartValue> data = {{"A", 10}, {"B", 20}};
  const NodeList nodes = bar_chart_nodes(data, {.title = "Sales"});
  // The title, six grid lines each followed by its label, then a bar, its value and its category
  // for each of the two entries.
  ASSERT_EQ(nodes.size(), 1u + 12u + 6u);
  // Each text's y is its baseline: the top of its line plus 0.8 x size.
  EXPECT_EQ(nodes[0], model::SceneNode(Text{"Sales", {}, 375, 15 + 0.8f * 18, 18, kWhite, 600}));
  EXPECT_EQ(paths(nodes), (std::vector<std::string>{"M 60 40 L 760 40", "M 60 112 L 760 112",
                                                    "M 60 184 L 760 184", "M 60 256 L 760 256",
                                                    "M 60 328 L 760 328", "M 60 400 L 760 400"}));
  EXPECT_EQ(std::get<Path>(nodes[1]).stroke, (Color{255, 255, 255, 26}));
  EXPECT_EQ(nodes[2], model::SceneNode(Text{"20", {}, 15, 34 + 0.8f * 11, 11, kSlate, 400}));
  EXPECT_EQ(nodes[12], model::SceneNode(Text{"0", {}, 15, 394 + 0.8f * 11, 11, kSlate, 400}));
  // Each entry gets 700 / 2 = 350 px and its bar takes three quarters of that, 262.5 px, leaving
  // 43.75 px on either side: x = 60 + 43.75. The height is 10 / 20 x 360 = 180, so the top is at
  // 400 - 180 = 220.
  EXPECT_EQ(nodes[13], model::SceneNode(Rect{103.75f, 220, 262.5f, 180, kChartPalette[0], 0, 6,
                                             std::nullopt}));
  // The bar's centre is 103.75 + 131.25 = 235; two bytes at 3.5 px each put the text at 228, and
  // its line starts 18 px above the bar.
  EXPECT_EQ(nodes[14], model::SceneNode(Text{"10", {}, 228, 202 + 0.8f * 12, 12, kWhite, 600}));
  EXPECT_EQ(nodes[15], model::SceneNode(Text{"A", {}, 231.5f, 412 + 0.8f * 12, 12, kSlate, 500}));
  EXPECT_EQ(nodes[16], model::SceneNode(Rect{453.75f, 40, 262.5f, 360, kChartPalette[1], 0, 6,
                                             std::nullopt}));
  EXPECT_EQ(nodes[17], model::SceneNode(Text{"20", {}, 578, 22 + 0.8f * 12, 12, kWhite, 600}));
  EXPECT_EQ(nodes[18], model::SceneNode(Text{"B", {}, 581.5f, 412 + 0.8f * 12, 12, kSlate, 500}));
}

TEST(BarChart, UnusualValues) {
  // All values at or below zero: y_max 1; whole numbers would read 1, 1, 1, 0,
  // 0, 0, so the axis takes one decimal.
  const NodeList negative = bar_chart_nodes(values({-5}), {});
  EXPECT_EQ(texts(negative),
            (std::vector<std::string>{"1.0", "0.8", "0.6", "0.4", "0.2", "0.0", "-5", "0"}));
  // With no title the axis takes nodes 0 to 11, so the first bar is node 12.
  const auto& bar = std::get<Rect>(negative[12]);
  // The value is not clamped to the axis: -5 at 360 px per unit gives a height of -1800 and a y of
  // 400 + 1800 = 2200.
  EXPECT_EQ(bar.y, 2200.0f);
  EXPECT_EQ(bar.height, -1800.0f);
  // Every axis label is a fraction of the infinite maximum; the lowest is infinity times zero,
  // which is NaN. The last four texts are each bar's value and category.
  EXPECT_EQ(texts(bar_chart_nodes(values({kInf, 1}), {})),
            (std::vector<std::string>{"inf", "inf", "inf", "inf", "inf", "NaN", "inf", "0", "1",
                                      "1"}));
  // NaN is left out of the maximum, which stays 4, but its bar is still drawn and labelled.
  const NodeList with_nan = bar_chart_nodes(values({kNaN, 4}), {});
  EXPECT_EQ(texts(with_nan)[0], "4.0");  // 4, 3, 2, 2, 1, 0 as whole numbers
  EXPECT_EQ(texts(with_nan)[6], "NaN");
  // Category labels move by bytes: three characters in five bytes.
  const std::vector<ChartValue> wide = {{"\xC3\xA9t\xC3\xA9", 1}};
  const NodeList wide_nodes = bar_chart_nodes(wide, {});
  const auto& label = std::get<Text>(wide_nodes.back());
  // A lone bar is 525 px wide and starts at 60 + 87.5, so its centre is 410.
  EXPECT_EQ(label.x, 5 * -3.5f + (60 + 87.5f + 262.5f));
  EXPECT_TRUE(bar_chart_nodes({}, {.title = "t"}).empty());
  // A small height keeps an inner height of 10.
  EXPECT_EQ(paths(bar_chart_nodes(values({1}), {.height = 50})).back(), "M 60 50 L 760 50");
}

// The six value-axis labels share the fewest decimals, from the chart's own
// (0 for bars, 1 for lines) up to two more, that tell them apart.
TEST(ChartAxisLabels, TakeTheDecimalsThatTellThemApart) {
  struct Case {
    const char* name;
    NodeList nodes;
    std::vector<std::string> labels;  // top to bottom
  };
  // For bars up to 2.5, no decimals would print 2, 2, 2, 1, 0, 0, so one is used. For the line
  // from 5 to 5.01, two decimals still print 5.01 more than once and the third, the last allowed,
  // separates them. Labels that no number of decimals can separate, as on a flat line, keep the
  // chart's own format.
  const Case kCases[] = {
      {"bars up to 2.5", bar_chart_nodes(values({1, 2.5f}), {}),
       {"2.5", "2.0", "1.5", "1.0", "0.5", "0.0"}},
      {"bars up to 20 keep whole numbers", bar_chart_nodes(values({10, 20}), {}),
       {"20", "16", "12", "8", "4", "0"}},
      {"bars up to 1000 keep whole numbers", bar_chart_nodes(values({1000, 3}), {}),
       {"1000", "800", "600", "400", "200", "0"}},
      {"line over 0.1", line_chart_nodes(std::vector<ChartPoint>{{0, 0}, {1, 0.1f}}, {}),
       {"0.10", "0.08", "0.06", "0.04", "0.02", "0.00"}},
      {"line over 0.01", line_chart_nodes(std::vector<ChartPoint>{{0, 5}, {1, 5.01f}}, {}),
       {"5.010", "5.008", "5.006", "5.004", "5.002", "5.000"}},
      {"line over 1 keeps one decimal", line_chart_nodes(std::vector<ChartPoint>{{0, 1}, {1, 2}}, {}),
       {"2.0", "1.8", "1.6", "1.4", "1.2", "1.0"}},
      // Three more decimals would be needed: the chart's own stays.
      {"line over 0.001", line_chart_nodes(std::vector<ChartPoint>{{0, 0}, {1, 0.001f}}, {}),
       {"0.0", "0.0", "0.0", "0.0", "0.0", "0.0"}},
      {"flat line", line_chart_nodes(std::vector<ChartPoint>{{0, 7}}, {}),
       {"7.0", "7.0", "7.0", "7.0", "7.0", "7.0"}},
      {"infinite bar", bar_chart_nodes(values({kInf, 1}), {}),
       {"inf", "inf", "inf", "inf", "inf", "NaN"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto all = texts(c.nodes);
    // Guards the iterator arithmetic below. None of these charts has a title, so the first six
    // texts are the value axis.
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 6), c.labels);
  }
  // The line chart's x labels keep one decimal.
  const auto line = texts(line_chart_nodes(std::vector<ChartPoint>{{0, 0}, {0.1f, 0.1f}}, {}));
  EXPECT_EQ(std::vector<std::string>(line.begin() + 6, line.end()),
            (std::vector<std::string>{"0.0", "0.0", "0.0", "0.1", "0.1", "0.1"}));
}

// A bar's value shows up to two decimals, without trailing zeros or point.
TEST(BarChart, ValueLabelsSayWhatTheDataSay) {
  struct Case {
    float value;
    const char* text;
  };
  // The value is first printed with two decimals and then trimmed: 2.999 becomes "3.00" and then
  // "3", and -0.001 becomes "-0.00" and then "-0", sign included. Zeros before the point stay, as
  // in "100".
  const Case kCases[] = {
      {1.5f, "1.5"},   {0.3f, "0.3"},   {2.5f, "2.5"},     {3.5f, "3.5"},   {1234.5f, "1234.5"},
      {10, "10"},      {0, "0"},        {-5, "-5"},        {0.125f, "0.12"}, {2.999f, "3"},
      {0.001f, "0"},   {-0.001f, "-0"}, {-1.25f, "-1.25"}, {kNaN, "NaN"},   {100, "100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const NodeList nodes = bar_chart_nodes(values({c.value}), {});
    ASSERT_EQ(nodes.size(), 15u);
    const auto& bar = std::get<Rect>(nodes[12]);
    const auto& label = std::get<Text>(nodes[13]);
    EXPECT_EQ(label.text, c.text);
    // Centred over the bar by 3.5 per byte of the printed text.
    EXPECT_EQ(label.x, static_cast<float>(std::string_view(c.text).size()) * -3.5f +
                           (bar.width * 0.5f + bar.x));
  }
}

TEST(LineChart, WorkedExample) {
  const std::vector<ChartPoint> data = {{0, 1}, {1, 3}, {2, 2}};
  const NodeList smooth = line_chart_nodes(data, {});
  // The value axis runs from the smallest to the largest y, 1 to 3 here, and not from zero as for
  // bars. Its labels come first, top to bottom, then the x labels from left to right.
  EXPECT_EQ(texts(smooth), (std::vector<std::string>{"3.0", "2.6", "2.2", "1.8", "1.4", "1.0",
                                                     "0.0", "0.4", "0.8", "1.2", "1.6", "2.0"}));
  const auto all = paths(smooth);
  ASSERT_EQ(all.size(), 14u);
  // The fourth line's 480.00003 is float rounding that the shortest form prints in full.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.begin() + 12),
            (std::vector<std::string>{"M 60 40 L 60 400", "M 200 40 L 200 400",
                                      "M 340 40 L 340 400", "M 480.00003 40 L 480.00003 400",
                                      "M 620 40 L 620 400", "M 760 40 L 760 400"}));
  // Each inner control point lies a sixth of the way along the line joining the neighbours of its
  // data point, an end point standing in for its own missing neighbour. Leaving (60, 400) towards
  // (410, 40) gives 60 + 350 / 6 = 118.33 and 400 - 360 / 6 = 340.
  const std::string line =
      "M 60.00 400.00 C 118.33 340.00, 293.33 70.00, 410.00 40.00 C 526.67 10.00, 701.67 190.00, "
      "760.00 220.00";
  // The area is the line itself, dropped to the baseline under its last point and led back under
  // its first, so the two paths share their curve.
  EXPECT_EQ(all[12], line + " L 760 400 L 60 400 Z");
  EXPECT_EQ(all[13], line);
  // After the 24 axis nodes come the area, the line and one circle per point.
  EXPECT_EQ(std::get<Path>(smooth[24]).fill, (Color{59, 130, 246, 51}));
  EXPECT_EQ(smooth.back(), model::SceneNode(Circle{760, 220, 4.5f, Color{96, 165, 250, 255}, 1.5f,
                                                   kWhite}));
  EXPECT_EQ(std::get<Text>(smooth[13]).x, 48.0f);
  EXPECT_EQ(std::get<Text>(smooth[13]).y, 410.0f + 0.8f * 11);

  EXPECT_EQ(paths(line_chart_nodes(data, {.curve = LineCurve::Linear, .fill = false})).back(),
            "M 60.00 400.00 L 410.00 40.00 L 760.00 220.00");
  // A step changes height halfway between two points: (60 + 410) / 2 = 235.
  EXPECT_EQ(paths(line_chart_nodes(data, {.curve = LineCurve::Step, .fill = false})).back(),
            "M 60.00 400.00 L 235.00 400.00 L 235.00 40.00 L 410.00 40.00 L 585.00 40.00 "
            "L 585.00 220.00 L 760.00 220.00");
}

TEST(LineChart, EdgeCases) {
  // Points are joined in the order given, not sorted by x; only the axis range looks for the
  // smallest and largest.
  const NodeList unsorted = line_chart_nodes(std::vector<ChartPoint>{{2, 1}, {0, 3}, {1, 2}}, {});
  const auto p = paths(unsorted);
  EXPECT_EQ(p.back(),
            "M 760.00 400.00 C 643.33 340.00, 118.33 70.00, 60.00 40.00 C 1.67 10.00, 351.67 "
            "190.00, 410.00 220.00");
  // The area returns under the last point given, at x = 410, and then under the first, at 760,
  // rather than to the ends of the axis.
  EXPECT_TRUE(p[12].ends_with(" L 410 400 L 760 400 Z"));

  // One point leaves both ranges with no width; it is placed at the start of each axis, (60, 400),
  // so no NaN reaches the path, and the area collapses onto that point.
  const NodeList single = line_chart_nodes(std::vector<ChartPoint>{{3, 7}}, {.title = "T"});
  const auto sp = paths(single);
  EXPECT_EQ(sp[sp.size() - 2], "M 60.00 400.00 L 60 400 L 60 400 Z");
  EXPECT_EQ(sp.back(), "M 60.00 400.00");
  const auto st = texts(single);
  EXPECT_EQ(st[0], "T");
  EXPECT_EQ(st[1], "7.0");
  // After the title come six value labels and six x labels, so index 12 is the last x label.
  EXPECT_EQ(st[12], "3.0");
  // Two points give a straight line even with the smooth curve, which needs a third to bend.
  EXPECT_EQ(paths(line_chart_nodes(std::vector<ChartPoint>{{0, 1}, {1, 2}}, {})).back(),
            "M 60.00 400.00 L 760.00 40.00");
  // Names are matched with their case, and an unknown or absent one falls back to the smooth
  // curve.
  EXPECT_EQ(line_curve_from("Step"), LineCurve::Smooth);
  EXPECT_EQ(line_curve_from("step"), LineCurve::Step);
  EXPECT_EQ(line_curve_from(std::nullopt), LineCurve::Smooth);
  EXPECT_TRUE(line_chart_nodes({}, {.title = "t"}).empty());
}

// The number formats the charts print: fixed digits rounded from the exact
// binary value with ties to even, and the shortest round-trip form.
TEST(ChartNumberFormats, Table) {
  struct Case {
    float value;
    int decimals;  // -1: the shortest form
    const char* text;
  };
  // 2.5 and 3.5 lie exactly between two whole numbers and go to the even one, 2 and 4. A negative
  // value that rounds to zero keeps its sign, which is where the bar label "-0" comes from. The
  // shortest form writes 1e20 out in digits, without an exponent.
  const Case kCases[] = {
      {2.5f, 0, "2"},        {3.5f, 0, "4"},       {1234.5f, 0, "1234"},   {-0.001f, 2, "-0.00"},
      {0.125f, 2, "0.12"},   {136.8f, 2, "136.80"}, {kNaN, 1, "NaN"},      {kInf, 0, "inf"},
      {-kInf, 2, "-inf"},    {60, -1, "60"},       {262.5f, -1, "262.5"}, {480.00003f, -1, "480.00003"},
      {-0.0f, -1, "-0"},     {1e20f, -1, "100000000000000000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.decimals < 0 ? base::shortest(c.value) : base::fixed(c.value, c.decimals), c.text);
  }
}

}  // namespace
}  // namespace orvane::charts
