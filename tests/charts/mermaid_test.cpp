#include "charts/mermaid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chart_test_support.h"

namespace orvane::charts {
namespace {

using model::NodeList;
using model::Path;
using model::Rect;
using model::Text;

const MermaidTheme kDark = MermaidTheme::dark();

NodeList render(std::string_view source, std::optional<MermaidTheme> theme = std::nullopt) {
  auto nodes = render_mermaid(source, theme);
  EXPECT_TRUE(nodes.has_value()) << nodes.error();
  return nodes ? *nodes : NodeList{};
}



TEST(SequenceDiagram, OneParticipantIsABoxANameAndALifeline) {
  const NodeList expected = {
      Rect{60, 60, 120, 44, kDark.node_fill, 2, 6, kDark.node_stroke},
      // The line's top at 75; y is its baseline, 0.8 x size lower.
      Text{"A", {}, 120.0f - (1.0f * 14.0f * 0.55f) / 2.0f, 75 + 0.8f * 14, 14, kDark.text_color,
           600},
      Path{"M 120.0 104.0 L 120.0 184.0", 1.5f, 1, std::nullopt, model::Color{100, 116, 139, 128}},
  };
  EXPECT_EQ(render("  sequenceDiagram\r\n  participant A as Alice\r\nparticipant A\n"), expected);
}

TEST(SequenceDiagram, MessagesAndTheirArrows) {
  const NodeList nodes = render("sequenceDiagram\nA->>B: Hello");
  ASSERT_EQ(nodes.size(), 9u);
  EXPECT_EQ(paths(nodes), (std::vector<std::string>{
                              "M 120.0 104.0 L 120.0 244.0", "M 300.0 104.0 L 300.0 244.0",
                              "M 120.0 144.0 L 300.0 144.0",
                              "M 300.0 144.0 L 289.5 137.0 L 289.5 151.0 Z"}));
  EXPECT_EQ(nodes[8], model::SceneNode(Text{"Hello", {}, 193.5f, 128 + 0.8f * 12, 12, kDark.text_color, 500}));
  EXPECT_EQ(std::get<Path>(nodes[6]).stroke_width, 2.0f);
  EXPECT_EQ(std::get<Path>(nodes[7]).fill, kDark.edge_color);

  struct Case {
    const char* source;
    std::vector<std::string> names;  // participant names and labels, in node order
    std::vector<std::string> last_paths;
  };
  const Case kCases[] = {
      {"sequenceDiagram\nA->>B\nB->>A: x", {"A", "B", "x"},
       {"M 300.0 204.0 L 120.0 204.0", "M 120.0 204.0 L 130.5 197.0 L 130.5 211.0 Z"}},
      {"sequenceDiagram\nA->>A: note", {"A", "note"},
       {"M 120.0 144.0 L 120.0 144.0", "M 120.0 144.0 L 130.5 137.0 L 130.5 151.0 Z"}},
      {"sequenceDiagram\nA-->B: x", {"A-", "B", "x"}, {}},
      {"sequenceDiagram\nAlice Smith-->>Bob: a: b", {"Alice Smith", "Bob", "a: b"}, {}},
      {"sequenceDiagram\n->> B: x", {"", "B", "x"}, {}},
      {"sequenceDiagram\nparticipant John Doe\nactor B\nB->>John: hi", {"John", "B", "hi"}, {}},
      {"sequenceDiagram\nautonumber\n%% A->>B\nNote over A: hi\nloop every\nend", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const NodeList got = render(c.source);
    EXPECT_EQ(texts(got), c.names);
    const auto got_paths = paths(got);
    if (!c.last_paths.empty()) {
      ASSERT_GE(got_paths.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(got_paths.end() - 2, got_paths.end()), c.last_paths);
    }
  }
}

TEST(MermaidDispatch, CommentBeforeTheHeaderMakesAFlowchart) {
  EXPECT_TRUE(render("").empty());
  EXPECT_TRUE(render(" \n ").empty());
  EXPECT_TRUE(render("sequenceDiagram").empty());
  // Each line becomes a flowchart statement; the comment is skipped.
  EXPECT_EQ(texts(render("%% c\nsequenceDiagram\nA->>B: x")),
            (std::vector<std::string>{"sequenceDiagram", "A->>B: x"}));
}

TEST(MermaidDispatch, OversizedTextIsAClearError) {
  const std::string big(kMaxMermaidBytes + 1, 'A');
  const auto result = render_mermaid(big, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Mermaid text of 4194305 bytes is longer than the limit of 4194304 bytes");
}

TEST(Flowchart, TopDownPair) {
  const NodeList nodes = render("graph TD\nA --> B");
  const NodeList expected = {
      Path{"M 450.0 113.0 L 450.0 187.0", 2, 1, std::nullopt, kDark.edge_color},
      Path{"M 450.0 187.0 L 443.0 176.5 L 457.0 176.5 Z", 0, 1, kDark.edge_color, std::nullopt},
      Rect{402, 67, 96, 46, kDark.node_fill, 2, 4, kDark.node_stroke},
      Text{"A", {}, 450.0f - (14.0f * 0.55f) / 2.0f, 90.0f - 0.4f * 14.0f + 0.8f * 14.0f, 14,
           kDark.text_color, 600},
      Rect{402, 187, 96, 46, kDark.node_fill, 2, 4, kDark.node_stroke},
      Text{"B", {}, 450.0f - (14.0f * 0.55f) / 2.0f, 210.0f - 0.4f * 14.0f + 0.8f * 14.0f, 14,
           kDark.text_color, 600},
  };
  EXPECT_EQ(nodes, expected);
}

TEST(Flowchart, DirectionsAndEdgeShapes) {
  struct Case {
    const char* source;
    std::vector<std::string> paths;
  };
  const Case kCases[] = {
      {"graph LR\nA --> B", {"M 168.0 350.0 L 272.0 350.0", "M 272.0 350.0 L 261.5 343.0 L 261.5 357.0 Z"}},
      {"graph lr\nA --> B", {"M 168.0 350.0 L 272.0 350.0", "M 272.0 350.0 L 261.5 343.0 L 261.5 357.0 Z"}},
      {"graph BT\nA --> B", {"M 450.0 187.0 L 450.0 113.0", "M 450.0 113.0 L 443.0 123.5 L 457.0 123.5 Z"}},
      {"graph RL\nA --> B", {"M 272.0 350.0 L 168.0 350.0", "M 168.0 350.0 L 178.5 343.0 L 178.5 357.0 Z"}},
      {"graph XY\nA --- B", {"M 450.0 113.0 L 450.0 187.0"}},
      // Nodes of one level in order of first appearance.
      {"graph TD\nA --> B\nA --> C",
       {"M 450.0 113.0 C 450.0 150.0, 382.0 150.0, 382.0 187.0",
        "M 382.0 187.0 L 375.0 176.5 L 389.0 176.5 Z",
        "M 450.0 113.0 C 450.0 150.0, 518.0 150.0, 518.0 187.0",
        "M 518.0 187.0 L 511.0 176.5 L 525.0 176.5 Z"}},
      // A self-loop 12 px beside its box's right side, its head pointing back in.
      {"graph TD\nA --> A", {"M 498.0 80.0 L 510.0 80.0 L 510.0 100.0 L 498.0 100.0",
                             "M 498.0 100.0 L 508.5 93.0 L 508.5 107.0 Z"}},
      {"graph LR\nA --> A", {"M 130.0 373.0 L 130.0 385.0 L 110.0 385.0 L 110.0 373.0",
                             "M 110.0 373.0 L 103.0 383.5 L 117.0 383.5 Z"}},
      {"graph TD\nA[(Db)]", {"M 402.0 77.0 A 48.0 6.0 0 0 1 498.0 77.0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(paths(render(c.source)), c.paths);
  }
  const NodeList thick = render("A ==> B");
  EXPECT_EQ(std::get<Path>(thick[0]).stroke_width, 3.5f);
  EXPECT_EQ(render("A -.-> B"), render("A --> B"));
}

TEST(Flowchart, StatementsAndShapes) {
  struct Case {
    const char* source;
    std::vector<std::string> texts;  // node labels in node order, then edge labels
    std::vector<float> radii;        // corner radius of each box in node order, then of each label's backing
  };
  const Case kCases[] = {
      {"graph", {"graph"}, {4}},
      {"graph TD", {}, {}},
      {"A --> B --> C", {"A", "B --> C"}, {4, 4}},
      {"A --> B\nB{Decide}", {"A", "Decide"}, {4, 0}},
      {"B{Decide}\nA --> B", {"Decide", "A"}, {0, 4}},
      {"A[One] --> C\nA[Two] --> D", {"One", "C", "D"}, {4, 4, 4}},
      {"A[f(x)]", {"x"}, {12}},
      {"A[\"Hello\"]", {"\"Hello\""}, {4}},
      {"A -->|| B", {"A", "B", ""}, {4, 4, 3}},
      {"A -->|x B", {"A", "|x B"}, {4, 4}},
      {"A -->", {"A", ""}, {4, 4}},
      {"[x]; ;; A([s]); B((o)); C{{h}}", {"s", "o", "h"}, {23, 48, 6}},
      {"A -->|yes| B", {"A", "B", "yes"}, {4, 4, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const NodeList nodes = render(c.source);
    EXPECT_EQ(texts(nodes), c.texts);
    std::vector<float> radii;
    for (const auto& node : nodes) {
      if (const auto* r = std::get_if<Rect>(&node)) radii.push_back(r->corner_radius);
    }
    EXPECT_EQ(radii, c.radii);
  }
}

// The row (TopDown) of each node box, by label: its centre y is 120 x row + 90.
std::map<std::string, int> rows_by_label(const NodeList& nodes) {
  std::map<std::string, int> rows;
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    const auto* box = std::get_if<Rect>(&nodes[i]);
    const auto* label = std::get_if<Text>(&nodes[i + 1]);
    if (box == nullptr || label == nullptr) continue;
    rows[label->text] = static_cast<int>(std::lround((box->y + box->height / 2 - 90) / 120));
  }
  return rows;
}

// Edges that close a loop are left out of the levels, found by a walk from the
// nodes no edge enters (in reading order), then from the nodes not yet reached.
TEST(Flowchart, LoopsKeepTheirNodesBelowTheirEntry) {
  struct Case {
    const char* source;
    std::map<std::string, int> rows;
  };
  const Case kCases[] = {
      {"graph TD\nA-->B{ok?}; B-->C; B-->D; D-->B", {{"A", 0}, {"ok?", 1}, {"C", 2}, {"D", 2}}},
      {"graph TD\nA-->B; B-->A", {{"A", 0}, {"B", 1}}},
      {"graph TD\nA-->B; A-->B; B-->A", {{"A", 0}, {"B", 1}}},
      {"graph TD\nA-->A", {{"A", 0}}},
      // The node no edge enters starts the walk even when read last.
      {"graph TD\nB-->C; C-->B; A-->B", {{"A", 0}, {"B", 1}, {"C", 2}}},
      // No entry at all: the walk starts at the first node read.
      {"graph TD\nA-->B; B-->C; C-->A; C-->D", {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}}},
      {"graph TD\nA-->B; B-->A; C-->D; D-->C", {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 1}}},
      // Without loops a node's level is its longest path from an entry.
      {"graph TD\nA-->B; A-->C; B-->D; C-->D; A-->D", {{"A", 0}, {"B", 1}, {"C", 1}, {"D", 2}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(rows_by_label(render(c.source)), c.rows);
  }
  // The edge that closes the retry loop is still drawn, outside the boxes.
  const std::vector<std::string> loop = paths(render("graph TD\nA-->B{ok?}; B-->C; B-->D; D-->B"));
  ASSERT_EQ(loop.size(), 8u);
  EXPECT_EQ(loop[6], "M 542.0 353.0 L 542.0 390.0 L 586.0 390.0 L 586.0 150.0 L 474.0 150.0 L 474.0 187.0");
}

struct Box {
  float left, top, right, bottom;
};

// The boxes of a chart's nodes (edge labels' backings have no stroke).
std::vector<Box> boxes(const NodeList& nodes) {
  std::vector<Box> out;
  for (const auto& node : nodes) {
    const auto* r = std::get_if<Rect>(&node);
    if (r != nullptr && r->stroke) out.push_back({r->x, r->y, r->x + r->width, r->y + r->height});
  }
  return out;
}


// Whether the straight segment a-b (horizontal or vertical) comes closer than
// `margin` to the inside of a box; at exactly `margin` it does not, so with 0 a
// segment along the box's edge does not count.
bool comes_near(std::pair<float, float> a, std::pair<float, float> b, const Box& box, float margin) {
  const float x0 = std::min(a.first, b.first), x1 = std::max(a.first, b.first);
  const float y0 = std::min(a.second, b.second), y1 = std::max(a.second, b.second);
  return x0 < box.right + margin && x1 > box.left - margin && y0 < box.bottom + margin &&
         y1 > box.top - margin;
}

// Whether a point of a path text lies on or in a box; the text rounds to 0.1 px.
bool holds(const Box& box, std::pair<float, float> p) {
  constexpr float kRounding = 0.05f + 1e-3f;
  return p.first >= box.left - kRounding && p.first <= box.right + kRounding &&
         p.second >= box.top - kRounding && p.second <= box.bottom + kRounding;
}

// The first segment of an edge route that comes within `margin` of a box, as
// "segment i near box j", or "" when none does; the first segment may start in
// its source and the last end in its target.
std::string first_box_touched(const std::vector<std::pair<float, float>>& route,
                              const std::vector<Box>& all, float margin) {
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (i == 0 && holds(all[j], route.front())) continue;
      if (i + 2 == route.size() && holds(all[j], route.back())) continue;
      if (comes_near(route[i], route[i + 1], all[j], margin)) {
        return "segment " + std::to_string(i) + " near box " + std::to_string(j);
      }
    }
  }
  return "";
}

// The routes of the edges that close a loop: the paths of straight lines with
// four corners or more (forward edges have two or a curve; heads are closed).
std::vector<std::string> loop_routes(const NodeList& nodes) {
  std::vector<std::string> out;
  for (const std::string& d : paths(nodes)) {
    if (d.find_first_of("CAZ") == std::string::npos && path_points(d).size() >= 4) out.push_back(d);
  }
  return out;
}

// An edge that closes a cycle runs through the gaps between rows (columns),
// where no box stands: out of its source's side facing the flow a quarter of the
// box's width past its centre (16 px below it in columns), to its place in the
// gap beyond the source's row, along it to a lane 20 px beyond the farthest box
// edge of the rows it spans (15 px beyond the lanes of earlier loops there),
// back along its place in the gap before the target's row and into the target's
// side facing the flow's start, the head pointing the way the flow runs. A gap
// that one loop runs through alone is crossed in the middle of the free space
// between the widest boxes on either side.
TEST(Flowchart, LoopEdgesRunOutsideTheBoxes) {
  struct Case {
    const char* source;
    std::vector<std::string> loop;  // the loop's route and its head
  };
  // "Side task" stands beside "Draft" (in a column, below it): the loop passes it
  // in the gaps, not through it, and comes into "Draft" from the top (TD), the
  // bottom (BT), the left (LR) or the right (RL).
  constexpr const char* kRework = " \nA[Start] --> B[Draft]\nA --> X[Side task]\nB --> C[Review]\nC -->|rework| B";
  const std::string td = std::string("graph TD") + kRework;
  const std::string bt = std::string("graph BT") + kRework;
  const std::string lr = std::string("graph LR") + kRework;
  const std::string rl = std::string("graph RL") + kRework;
  const Case kCases[] = {
      {td.c_str(),
       {"M 474.0 353.0 L 474.0 390.0 L 597.0 390.0 L 597.0 150.0 L 395.0 150.0 L 395.0 187.0",
        "M 395.0 187.0 L 388.0 176.5 L 402.0 176.5 Z"}},
      {bt.c_str(),
       {"M 474.0 67.0 L 474.0 30.0 L 597.0 30.0 L 597.0 270.0 L 395.0 270.0 L 395.0 233.0",
        "M 395.0 233.0 L 388.0 243.5 L 402.0 243.5 Z"}},
      // Between A (96 px) and the column of Draft and Side task (117.9 px) the
      // free space runs from 168 to 261.05; beyond Review, to where a column of
      // 96 px boxes would stand.
      {lr.c_str(),
       {"M 568.0 366.0 L 620.0 366.0 L 620.0 436.0 L 214.5 436.0 L 214.5 323.0 L 272.0 323.0",
        "M 272.0 323.0 L 261.5 316.0 L 261.5 330.0 Z"}},
      {rl.c_str(),
       {"M 72.0 366.0 L 20.0 366.0 L 20.0 436.0 L 425.5 436.0 L 425.5 323.0 L 368.0 323.0",
        "M 368.0 323.0 L 378.5 316.0 L 378.5 330.0 Z"}},
      // A wide box in a row the loop spans pushes its lane out.
      {"graph TD\nA --> B; A --> W[wide wide wide]; B --> C; C --> B",
       {"M 474.0 353.0 L 474.0 390.0 L 619.7 390.0 L 619.7 150.0 L 372.3 150.0 L 372.3 187.0",
        "M 372.3 187.0 L 365.3 176.5 L 379.3 176.5 Z"}},
      // ... one in a row it does not span does not.
      {"graph TD\nW[wide wide wide] --> B; B --> C; C --> B",
       {"M 474.0 353.0 L 474.0 390.0 L 518.0 390.0 L 518.0 150.0 L 474.0 150.0 L 474.0 187.0",
        "M 474.0 187.0 L 467.0 176.5 L 481.0 176.5 Z"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const NodeList nodes = render(c.source);
    const std::vector<std::string> drawn = paths(nodes);
    const auto at = std::ranges::find(drawn, loop_routes(nodes).at(0)) - drawn.begin();
    ASSERT_LE(at + 2, std::ssize(drawn));
    EXPECT_EQ(std::vector<std::string>(drawn.begin() + at, drawn.begin() + at + 2), c.loop);
    EXPECT_EQ(first_box_touched(path_points(c.loop[0]), boxes(nodes), 2.0f), "");
  }
  // Forward edges stay as they were.
  std::vector<std::string> forward = paths(render(td));
  forward.resize(6);
  EXPECT_EQ(forward, paths(render("graph TD\nA[Start] --> B[Draft]\nA --> X[Side task]\nB --> C[Review]")));

  // The label 6 px beyond the lane, on the middle of the row (column) halfway
  // along the rows it spans, the one nearer its target where two are: here
  // Draft's.
  const auto label = [](const NodeList& nodes) {
    for (const auto& node : nodes) {
      if (const auto* t = std::get_if<Text>(&node); t != nullptr && t->text == "rework") return *t;
    }
    return Text{};
  };
  const Text beside = label(render(td));
  EXPECT_NEAR(beside.x, 596.95f + 6.0f, 1e-3);
  EXPECT_FLOAT_EQ(beside.y, 210.0f - 5.5f + 0.8f * 11.0f);
  const Text below = label(render(lr));
  EXPECT_FLOAT_EQ(below.x, 320.0f - 3.5f * 6.0f);
  EXPECT_FLOAT_EQ(below.y, 436.0f + 6.0f + 0.8f * 11.0f);
}

// Loops sharing a gap each take their own place there, 8 px apart about its
// middle: those leaving their sources first along the flow, the earlier loop
// nearer the source's row, then those entering their targets, the earlier loop
// nearer the target's row; lanes stand 15 px apart. Here six loops from B back
// to A, beside A's self-loop: every lane lies 15 px beyond it.
TEST(Flowchart, LoopsSharingAGapTakeTheirOwnPlaces) {
  std::string many = "graph TD\nA --> B";
  for (int i = 0; i < 6; ++i) many += "; B --> A";
  const std::vector<std::string> routes = loop_routes(render(many + "; A --> A"));
  ASSERT_EQ(routes.size(), 7u);
  // The gap below B runs from 233 to 307, the one above A from -7 to 67.
  const float kBeyond[] = {250, 258, 266, 274, 282, 290};
  const float kBefore[] = {50, 42, 34, 26, 18, 10};
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const auto route = path_points(routes[k]);
    ASSERT_EQ(route.size(), 6u);
    EXPECT_EQ(route[1].second, kBeyond[k]);
    EXPECT_EQ(route[2].first, 525.0f + 15.0f * static_cast<float>(k));
    EXPECT_EQ(route[3].second, kBefore[k]);
  }
  EXPECT_EQ(routes[6], "M 498.0 80.0 L 510.0 80.0 L 510.0 100.0 L 498.0 100.0");

  // More loops than fit 8 px apart in the 62 px 6 px clear of the boxes: spread
  // evenly there, none on another's line.
  std::string crowd = "graph TD\nA --> B";
  for (int i = 0; i < 12; ++i) crowd += "; B --> A";
  const std::vector<std::string> crowded = loop_routes(render(crowd));
  ASSERT_EQ(crowded.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_NEAR(path_points(crowded[k])[1].second, 239.0f + 62.0f * static_cast<float>(k) / 11.0f, 0.05f);
  }
}

// A loop's lane lies beyond whatever stands in the rows it spans: a self-loop
// by 15 px, a label's backing by 9 px. Without them it is 20 px beyond the boxes.
TEST(Flowchart, LoopLanesPassSelfLoopsAndLabels) {
  struct Case {
    const char* source;
    float lane;
  };
  const Case kCases[] = {
      {"graph TD\nA --> B; B --> A", 518.0f},
      {"graph TD\nA --> A; A --> B; B --> A", 525.0f},
      {"graph TD\nA --> B; B --> A; A --> A", 525.0f},
      // "needs info" is 70 px from 516; its backing ends at 589.
      {"graph TD\nA --> B; B --> A; A -->|needs info| A", 598.0f},
      // An earlier loop's label at B's row: 10 bytes from 524, backing to 597.
      {"graph TD\nA --> B; B --> C; C -->|changes ok| B; C --> A", 606.0f},
      {"graph LR\nA --> B; B --> A", 393.0f},
      // Below A's self-loop at 385, "x" from 391 to 402, its backing to 405.
      {"graph LR\nA --> B; B --> A; A -->|x| A", 414.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const std::vector<std::string> routes = loop_routes(render(c.source));
    // The chart's last loop.
    const auto loop = std::ranges::find_if(routes.rbegin(), routes.rend(),
                                           [](const std::string& d) { return path_points(d).size() == 6; });
    ASSERT_NE(loop, routes.rend());
    const auto lane = path_points(*loop)[2];
    EXPECT_FLOAT_EQ(std::string(c.source).find("LR") != std::string::npos ? lane.second : lane.first, c.lane);
  }
}

// The j-th self-loop of a node runs 12 + 8 j px from its box, each on its own
// line, whatever other loops the chart holds; the next box of its row (column)
// stands 40 px away, or further when its self-loops and their labels need more.
TEST(Flowchart, SelfLoopsStepOutFromTheirOwnBox) {
  struct Case {
    const char* source;
    std::vector<std::string> loops;
  };
  const Case kCases[] = {
      {"graph TD\nA --> A; A --> A; A --> A; A --> A",
       {"M 498.0 80.0 L 510.0 80.0 L 510.0 100.0 L 498.0 100.0",
        "M 498.0 80.0 L 518.0 80.0 L 518.0 100.0 L 498.0 100.0",
        "M 498.0 80.0 L 526.0 80.0 L 526.0 100.0 L 498.0 100.0",
        "M 498.0 80.0 L 534.0 80.0 L 534.0 100.0 L 498.0 100.0"}},
      {"graph LR\nA --> A; A --> A; A --> A",
       {"M 130.0 373.0 L 130.0 385.0 L 110.0 385.0 L 110.0 373.0",
        "M 130.0 373.0 L 130.0 393.0 L 110.0 393.0 L 110.0 373.0",
        "M 130.0 373.0 L 130.0 401.0 L 110.0 401.0 L 110.0 373.0"}},
      // Two loops of the chart before it and one of another node: still the first of its own.
      {"graph TD\nA --> B; A --> C; B --> A; C --> C; B --> B",
       {"M 406.0 233.0 L 406.0 270.0 L 593.0 270.0 L 593.0 30.0 L 474.0 30.0 L 474.0 67.0",
        "M 566.0 200.0 L 578.0 200.0 L 578.0 220.0 L 566.0 220.0",
        "M 430.0 200.0 L 442.0 200.0 L 442.0 220.0 L 430.0 220.0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const NodeList nodes = render(c.source);
    EXPECT_EQ(loop_routes(nodes), c.loops);
    for (const std::string& d : c.loops) EXPECT_EQ(first_box_touched(path_points(d), boxes(nodes), 2.0f), "");
  }
}

// Over generated charts in every direction (2 to 9 nodes with labels of up to 14
// characters, random edges of every style with loops, self-loops, repeats and
// nodes sharing rows), no segment of a loop edge comes within 2 px of the inside
// of a box, except where it leaves its source and enters its target.
TEST(Flowchart, LoopEdgesKeepClearOfEveryBoxInGeneratedCharts) {
  constexpr const char* kStyles[] = {"-->", "---", "==>", "-.->", "-->|back|"};
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ     ";
  std::mt19937 random(36);
  const auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (const char* direction : {"TD", "BT", "LR", "RL"}) {
    SCOPED_TRACE(direction);
    std::size_t loops = 0, self_loops = 0;
    for (int chart = 0; chart < 300; ++chart) {
      const std::size_t n = 2 + below(8);
      std::string text = std::string("graph ") + direction + "\n";
      for (std::size_t i = 0; i < n; ++i) {
        std::string label(1 + below(14), ' ');
        for (char& c : label) c = kLetters[below(kLetters.size())];
        label.front() = 'x';  // not trimmed away, so some labels are 14 characters
        text += "N" + std::to_string(i) + "[" + label + "]\n";
      }
      const std::size_t edge_count = 1 + below(2 * n);
      for (std::size_t e = 0; e < edge_count; ++e) {
        text += "N" + std::to_string(below(n)) + " " + kStyles[below(std::size(kStyles))] + " N" +
                std::to_string(below(n)) + "\n";
      }
      const NodeList nodes = render(text);
      const std::vector<Box> all = boxes(nodes);
      for (const std::string& d : loop_routes(nodes)) {
        const auto route = path_points(d);
        ++(route.size() == 4 ? self_loops : loops);
        const std::string touched = first_box_touched(route, all, 2.0f);
        ASSERT_EQ(touched, "") << text << d;
      }
    }
    // The generator reaches both kinds often.
    EXPECT_GT(loops, 150u);
    EXPECT_GT(self_loops, 100u);
  }
}

// A loop through 200,000 nodes: the walk that finds the closing edge keeps its
// own stack, so the depth of a chain cannot exhaust the thread's stack.
TEST(Flowchart, LongLoopIsLaidOutInRows) {
  constexpr int kNodes = 200000;
  std::string text = "graph TD\n";
  for (int i = 0; i < kNodes; ++i) {
    text += "N" + std::to_string(i) + "-->N" + std::to_string((i + 1) % kNodes) + "\n";
  }
  const NodeList nodes = render(text);
  ASSERT_EQ(nodes.size(), 4u * kNodes);
  const auto& last_box = std::get<Rect>(nodes[nodes.size() - 2]);
  // The last node one row below the one before it (floats this large step by 2).
  EXPECT_NEAR(last_box.y + last_box.height / 2, 120.0 * (kNodes - 1) + 90.0, 4.0);
}

TEST(Flowchart, LabelsUseTheThemeAndTheSameTextGivesTheSameNodes) {
  const NodeList nodes = render("graph TD\nA --> B", MermaidTheme::light());
  for (const auto& node : nodes) {
    if (const auto* r = std::get_if<Rect>(&node)) {
      EXPECT_EQ(r->fill, MermaidTheme::light().node_fill);
    }
  }
  const std::string many = "graph TD\nR --> Z\nR --> Y\nR --> X\nR --> W\nR --> V";
  EXPECT_EQ(render(many), render(many));
  std::vector<std::string> order = texts(render(many));
  EXPECT_EQ(order, (std::vector<std::string>{"R", "Z", "Y", "X", "W", "V"}));
}

}  // namespace
}  // namespace orvane::charts
