#include "charts/mermaid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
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
      // A self-loop beside its box's right side, its head pointing back in.
      {"graph TD\nA --> A", {"M 498.0 80.0 L 518.0 80.0 L 518.0 100.0 L 498.0 100.0",
                             "M 498.0 100.0 L 508.5 93.0 L 508.5 107.0 Z"}},
      {"graph LR\nA --> A", {"M 130.0 373.0 L 130.0 393.0 L 110.0 393.0 L 110.0 373.0",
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
    std::vector<std::string> texts;  // edge labels, then node labels in node order
    std::vector<float> radii;        // corner radius of each box, in node order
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
      {"A -->|| B", {"", "A", "B"}, {4, 4}},
      {"A -->|x B", {"A", "|x B"}, {4, 4}},
      {"A -->", {"A", ""}, {4, 4}},
      {"[x]; ;; A([s]); B((o)); C{{h}}", {"s", "o", "h"}, {23, 48, 6}},
      {"A -->|yes| B", {"yes", "A", "B"}, {4, 4}},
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
  EXPECT_EQ(loop[6], "M 566.0 330.0 L 586.0 330.0 L 586.0 210.0 L 498.0 210.0");
}

struct Box {
  float left, top, right, bottom;
};

// The boxes of a chart's nodes.
std::vector<Box> boxes(const NodeList& nodes) {
  std::vector<Box> out;
  for (const auto& node : nodes) {
    if (const auto* r = std::get_if<Rect>(&node)) out.push_back({r->x, r->y, r->x + r->width, r->y + r->height});
  }
  return out;
}

// The corners of a path text made of M and L commands.
std::vector<std::pair<float, float>> corners(const std::string& d) {
  std::vector<std::pair<float, float>> out;
  std::vector<float> numbers;
  for (std::size_t i = 0; i < d.size();) {
    if (d[i] == '-' || (d[i] >= '0' && d[i] <= '9')) {
      std::size_t used = 0;
      numbers.push_back(std::stof(d.substr(i), &used));
      i += used;
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.emplace_back(numbers[i], numbers[i + 1]);
  return out;
}

// Whether the straight segment a-b (horizontal or vertical) passes through the
// inside of a box; running along its edge does not count.
bool crosses(std::pair<float, float> a, std::pair<float, float> b, const Box& box) {
  const float x0 = std::min(a.first, b.first), x1 = std::max(a.first, b.first);
  const float y0 = std::min(a.second, b.second), y1 = std::max(a.second, b.second);
  return x0 < box.right && x1 > box.left && y0 < box.bottom && y1 > box.top &&
         (x0 != x1 || (x0 > box.left && x0 < box.right)) && (y0 != y1 || (y0 > box.top && y0 < box.bottom));
}

// An edge that closes a cycle leaves its source's side, runs 20 px beyond the
// farthest box edge of the rows (columns) it spans, 15 px further for each loop
// edge before it, and comes back into its target's side; forward edges stay as
// they were.
TEST(Flowchart, LoopEdgesRunOutsideTheBoxes) {
  struct Case {
    const char* source;
    std::vector<std::string> paths;  // every edge path, heads included, in edge order
  };
  const Case kCases[] = {
      {"graph TD\nA --> B; B --> C; C -->|no| B",
       {"M 450.0 113.0 L 450.0 187.0", "M 450.0 187.0 L 443.0 176.5 L 457.0 176.5 Z",
        "M 450.0 233.0 L 450.0 307.0", "M 450.0 307.0 L 443.0 296.5 L 457.0 296.5 Z",
        "M 498.0 330.0 L 518.0 330.0 L 518.0 210.0 L 498.0 210.0",
        "M 498.0 210.0 L 508.5 203.0 L 508.5 217.0 Z"}},
      // Two loops stacked 15 px apart, in edge order.
      {"graph TD\nA --> B; B --> C; C --> A; C --- B",
       {"M 450.0 113.0 L 450.0 187.0", "M 450.0 187.0 L 443.0 176.5 L 457.0 176.5 Z",
        "M 450.0 233.0 L 450.0 307.0", "M 450.0 307.0 L 443.0 296.5 L 457.0 296.5 Z",
        "M 498.0 330.0 L 518.0 330.0 L 518.0 90.0 L 498.0 90.0",
        "M 498.0 90.0 L 508.5 83.0 L 508.5 97.0 Z",
        "M 498.0 330.0 L 533.0 330.0 L 533.0 210.0 L 498.0 210.0"}},
      // A wide box in a row the loop spans pushes it out; one in a row it does not
      // span does not.
      {"graph TD\nA --> B; A --> W[wide wide wide]; B --> C; C --> B",
       {"M 450.0 113.0 C 450.0 150.0, 348.3 150.0, 348.3 187.0",
        "M 348.3 187.0 L 341.3 176.5 L 355.3 176.5 Z",
        "M 450.0 113.0 C 450.0 150.0, 518.0 150.0, 518.0 187.0",
        "M 518.0 187.0 L 511.0 176.5 L 525.0 176.5 Z",
        "M 348.3 233.0 C 348.3 270.0, 450.0 270.0, 450.0 307.0",
        "M 450.0 307.0 L 443.0 296.5 L 457.0 296.5 Z",
        "M 498.0 330.0 L 619.7 330.0 L 619.7 210.0 L 396.3 210.0",
        "M 396.3 210.0 L 406.8 203.0 L 406.8 217.0 Z"}},
      {"graph TD\nW[wide wide wide] --> B; B --> C; C --> B",
       {"M 450.0 113.0 L 450.0 187.0", "M 450.0 187.0 L 443.0 176.5 L 457.0 176.5 Z",
        "M 450.0 233.0 L 450.0 307.0", "M 450.0 307.0 L 443.0 296.5 L 457.0 296.5 Z",
        "M 498.0 330.0 L 518.0 330.0 L 518.0 210.0 L 498.0 210.0",
        "M 498.0 210.0 L 508.5 203.0 L 508.5 217.0 Z"}},
      // Left to right: below the columns, the head pointing up into the target.
      {"graph LR\nA --> B; B --> C; C -->|again| A",
       {"M 168.0 350.0 L 272.0 350.0", "M 272.0 350.0 L 261.5 343.0 L 261.5 357.0 Z",
        "M 368.0 350.0 L 472.0 350.0", "M 472.0 350.0 L 461.5 343.0 L 461.5 357.0 Z",
        "M 520.0 373.0 L 520.0 393.0 L 120.0 393.0 L 120.0 373.0",
        "M 120.0 373.0 L 113.0 383.5 L 127.0 383.5 Z"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const NodeList nodes = render(c.source);
    const std::vector<std::string> drawn = paths(nodes);
    EXPECT_EQ(std::vector<std::string>(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(
                                                                           std::min(drawn.size(), c.paths.size()))),
              c.paths);
  }

  // No part of a loop passes through a box, and its label sits beside the middle
  // of the lane, off the edge from B to C.
  const NodeList nodes = render("graph TD\nA --> B; B --> C; C -->|no| B");
  const std::vector<std::pair<float, float>> route = corners(paths(nodes)[4]);
  ASSERT_EQ(route.size(), 4u);
  for (const Box& box : boxes(nodes)) {
    for (std::size_t i = 0; i + 1 < route.size(); ++i) EXPECT_FALSE(crosses(route[i], route[i + 1], box));
  }
  const auto& label = std::get<Text>(nodes[6]);
  EXPECT_EQ(label.text, "no");
  EXPECT_EQ(label.x, 524.0f);  // 6 px right of the lane at 518
  EXPECT_FLOAT_EQ(label.y, 270.0f - 5.5f + 0.8f * 11.0f);  // centred on the lane's middle
  const auto& lr = render("graph LR\nA --> B; B --> C; C -->|again| A");
  const auto& below = std::get<Text>(lr[6]);
  EXPECT_EQ(below.x, 320.0f - 3.5f * 5.0f);  // centred under the lane's middle
  EXPECT_FLOAT_EQ(below.y, 393.0f + 4.0f + 0.8f * 11.0f);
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
