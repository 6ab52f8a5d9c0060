// Mermaid flowcharts: node and edge statements, levels by longest path from the
// nodes no edge enters (edges that close a loop left out), rows or columns at
// fixed pitches, straight or curved edges with triangular heads, edges that
// close a loop routed around the boxes and the labels, self-loops beside their
// boxes, boxes whose corner radius stands for the node's shape, and every edge
// label last, on a backing that no line crosses.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "charts/diagram_text.h"
#include "charts/mermaid.h"
#include "charts/text_estimate.h"
#include "model/white_space.h"

namespace orvane::charts {
namespace {

enum class FlowDirection { TopDown, BottomUp, LeftRight, RightLeft };

enum class NodeShape { Cylinder, Stadium, Oval, Hexagon, Rhombus, Rounded, Box };

enum class EdgeStyle { Thick, Dotted, Arrow, Line };

struct FlowNode {
  std::string_view node_id;
  std::string_view label;
  NodeShape shape = NodeShape::Box;
};

struct FlowEdge {
  std::string_view from;
  std::string_view to;
  std::optional<std::string_view> label;
  EdgeStyle style = EdgeStyle::Arrow;
};

// Between the centres of successive rows (columns) of a chart.
constexpr float kRowPitch = 120.0f;
constexpr float kColumnPitch = 200.0f;

struct NodePlacement {
  float cx = 0.0f;
  float cy = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// Bracket pairs in the order they are tried.
struct ShapeBrackets {
  std::string_view opener;
  std::string_view closer;
  NodeShape shape;
};
constexpr ShapeBrackets kShapes[] = {
    {"[(", ")]", NodeShape::Cylinder}, {"([", "])", NodeShape::Stadium},
    {"((", "))", NodeShape::Oval},     {"{{", "}}", NodeShape::Hexagon},
    {"{", "}", NodeShape::Rhombus},    {"(", ")", NodeShape::Rounded},
    {"[", "]", NodeShape::Box},
};

struct EdgeToken {
  std::string_view token;
  EdgeStyle style;
};
constexpr EdgeToken kEdgeTokens[] = {{"==>", EdgeStyle::Thick},
                                     {"-.->", EdgeStyle::Dotted},
                                     {"-->", EdgeStyle::Arrow},
                                     {"---", EdgeStyle::Line}};

FlowNode parse_node_shape(std::string_view side) {
  const std::string_view t = model::trim_white_space(side);
  for (const ShapeBrackets& pair : kShapes) {
    const std::size_t open = t.find(pair.opener);
    if (open == std::string_view::npos) continue;
    const std::size_t close = t.rfind(pair.closer);
    if (close == std::string_view::npos || close < open) continue;
    const std::size_t label_begin = std::min(open + pair.opener.size(), close);
    return FlowNode{model::trim_white_space(t.substr(0, open)),
                    model::trim_white_space(t.substr(label_begin, close - label_begin)),
                    pair.shape};
  }
  return FlowNode{t, t, NodeShape::Box};
}

float corner_radius(NodeShape shape, float width, float height) {
  switch (shape) {
    case NodeShape::Cylinder: return 6.0f;
    case NodeShape::Stadium: return height / 2.0f;
    case NodeShape::Oval: return width / 2.0f;
    case NodeShape::Hexagon: return 6.0f;
    case NodeShape::Rhombus: return 0.0f;
    case NodeShape::Rounded: return 12.0f;
    case NodeShape::Box: return 4.0f;
  }
  std::unreachable();
}

FlowDirection direction_from_word(std::string_view word) {
  const std::string upper = ascii_upper(word);
  if (upper == "LR") return FlowDirection::LeftRight;
  if (upper == "RL") return FlowDirection::RightLeft;
  if (upper == "BT") return FlowDirection::BottomUp;
  return FlowDirection::TopDown;
}

bool runs_in_rows(FlowDirection d) {
  return d == FlowDirection::TopDown || d == FlowDirection::BottomUp;
}

// The nodes in order of first appearance, looked up by id.
class NodeTable {
 public:
  // Adds the node unless its id is known; returns its index either way.
  std::size_t add(const FlowNode& node) {
    const auto [it, inserted] = index_.emplace(node.node_id, nodes_.size());
    if (inserted) nodes_.push_back(node);
    return it->second;
  }
  // Adds the node, or replaces the one of the same id in its place.
  void replace(const FlowNode& node) { nodes_[add(node)] = node; }
  [[nodiscard]] std::size_t index(std::string_view id) const { return index_.at(id); }
  [[nodiscard]] const std::vector<FlowNode>& nodes() const { return nodes_; }

 private:
  std::vector<FlowNode> nodes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

struct Flowchart {
  FlowDirection direction = FlowDirection::TopDown;
  NodeTable nodes;
  std::vector<FlowEdge> edges;
};

void read_statement(std::string_view statement, Flowchart& chart) {
  if (statement.starts_with("graph ") || statement.starts_with("flowchart ")) {
    const auto words = white_space_words(statement);
    chart.direction = words.size() > 1 ? direction_from_word(words[1]) : FlowDirection::TopDown;
    return;
  }
  for (const EdgeToken& token : kEdgeTokens) {
    const std::size_t at = statement.find(token.token);
    if (at == std::string_view::npos) continue;
    const std::string_view left = model::trim_white_space(statement.substr(0, at));
    std::string_view target = model::trim_white_space(statement.substr(at + token.token.size()));
    std::optional<std::string_view> label;
    if (target.starts_with('|')) {
      const std::size_t second = target.find('|', 1);
      if (second != std::string_view::npos) {
        label = model::trim_white_space(target.substr(1, second - 1));
        target = model::trim_white_space(target.substr(second + 1));
      }
    }
    const FlowNode from = parse_node_shape(left);
    const FlowNode to = parse_node_shape(target);
    chart.edges.push_back(FlowEdge{from.node_id, to.node_id, label, token.style});
    chart.nodes.add(from);
    chart.nodes.add(to);
    return;
  }
  const FlowNode node = parse_node_shape(statement);
  if (!node.node_id.empty()) chart.nodes.replace(node);
}

// The edges that close a cycle, by index: a depth-first walk starts from every
// node no edge enters, in the order the nodes were first read, then from every
// node not yet reached in that order, and follows each node's edges in
// edge-list order; an edge to a node on the current walk path closes a cycle.
// The walk keeps its own stack, so a long chain cannot exhaust the call stack.
std::vector<bool> cycle_closing_edges(std::size_t node_count,
                                      const std::vector<std::vector<std::size_t>>& out_edges,
                                      const std::vector<std::size_t>& edge_to,
                                      const std::vector<std::size_t>& incoming) {
  enum class Mark { Unseen, OnPath, Done };
  std::vector<Mark> mark(node_count, Mark::Unseen);
  std::vector<bool> closing(edge_to.size(), false);
  struct Step {
    std::size_t node;
    std::size_t next_edge;  // position in out_edges[node]
  };
  std::vector<Step> path;
  const auto walk_from = [&](std::size_t start) {
    mark[start] = Mark::OnPath;
    path.push_back({start, 0});
    while (!path.empty()) {
      Step& step = path.back();
      const auto& edges = out_edges[step.node];
      if (step.next_edge == edges.size()) {
        mark[step.node] = Mark::Done;
        path.pop_back();
        continue;
      }
      const std::size_t e = edges[step.next_edge++];
      const std::size_t to = edge_to[e];
      if (mark[to] == Mark::OnPath) {
        closing[e] = true;
      } else if (mark[to] == Mark::Unseen) {
        mark[to] = Mark::OnPath;
        path.push_back({to, 0});
      }
    }
  };
  for (std::size_t i = 0; i < node_count; ++i) {
    if (incoming[i] == 0 && mark[i] == Mark::Unseen) walk_from(i);
  }
  for (std::size_t i = 0; i < node_count; ++i) {
    if (mark[i] == Mark::Unseen) walk_from(i);
  }
  return closing;
}

struct Levels {
  std::vector<std::size_t> of_node;  // by node index
  std::vector<bool> closes_cycle;    // by edge index
};

// Each node's level: the length of the longest path reaching it from a node no
// edge enters, counted without the edges that close a cycle (those are still
// drawn, outside the boxes), so the nodes of a loop take rows below the node that
// leads into it.
Levels node_levels(const Flowchart& chart) {
  const std::size_t n = chart.nodes.nodes().size();
  std::vector<std::size_t> incoming(n, 0);
  std::vector<std::vector<std::size_t>> out_edges(n);
  std::vector<std::size_t> edge_to;
  edge_to.reserve(chart.edges.size());
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const std::size_t to = chart.nodes.index(chart.edges[e].to);
    edge_to.push_back(to);
    ++incoming[to];
    out_edges[chart.nodes.index(chart.edges[e].from)].push_back(e);
  }
  const std::vector<bool> closing = cycle_closing_edges(n, out_edges, edge_to, incoming);
  for (std::size_t e = 0; e < edge_to.size(); ++e) {
    if (closing[e]) --incoming[edge_to[e]];
  }
  // Without those edges the graph has no cycle: every node joins the queue.
  std::vector<std::size_t> level(n, 0);
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < n; ++i) {
    if (incoming[i] == 0) queue.push_back(i);
  }
  while (!queue.empty()) {
    const std::size_t u = queue.front();
    queue.pop_front();
    for (const std::size_t e : out_edges[u]) {
      if (closing[e]) continue;
      const std::size_t c = edge_to[e];
      level[c] = std::max(level[c], level[u] + 1);
      if (--incoming[c] == 0) queue.push_back(c);
    }
  }
  return Levels{std::move(level), std::move(closing)};
}

// ---------------------------------------------------------------------------
// Geometry shared by the placement and the edges
// ---------------------------------------------------------------------------

// Edge labels are not measured: their text is 11 px high and estimated at 7 px a
// UTF-8 byte, the estimate that centres a forward edge's label on its edge.
constexpr float kLabelSize = 11.0f;
float label_width(std::string_view text) { return 7.0f * static_cast<float>(text.size()); }
// The backing drawn under an edge label reaches this far beyond its text.
constexpr float kBackingPad = 3.0f;

// A rectangle in frame pixels.
struct Area {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// A closed interval of one coordinate.
struct Span {
  float lo = 0.0f;
  float hi = 0.0f;
};

Span hull(Span a, Span b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// An edge label placed by the top left of its text.
struct EdgeLabel {
  std::string_view text;
  float x = 0.0f;
  float top = 0.0f;
  [[nodiscard]] Area backing() const {
    return {x - kBackingPad, top - kBackingPad, x + label_width(text) + kBackingPad,
            top + kLabelSize + kBackingPad};
  }
};

// The two axes of a chart: along the flow (y in rows, x in columns) and across it
// (x in rows, y in columns). Loops and self-loops lie on the far side across:
// right of a chart in rows, below one in columns.
struct Axes {
  bool rows = true;
  [[nodiscard]] Span along(const Area& a) const { return rows ? Span{a.top, a.bottom} : Span{a.left, a.right}; }
  [[nodiscard]] Span across(const Area& a) const { return rows ? Span{a.left, a.right} : Span{a.top, a.bottom}; }
  [[nodiscard]] float along(const NodePlacement& p) const { return rows ? p.cy : p.cx; }
  [[nodiscard]] float across(const NodePlacement& p) const { return rows ? p.cx : p.cy; }
  [[nodiscard]] float half_along(const NodePlacement& p) const { return (rows ? p.height : p.width) / 2.0f; }
  [[nodiscard]] float half_across(const NodePlacement& p) const { return (rows ? p.width : p.height) / 2.0f; }
  [[nodiscard]] float far_side(const NodePlacement& p) const { return across(p) + half_across(p); }
};

// ---------------------------------------------------------------------------
// Self-loops: beside their own box, with room made for them
// ---------------------------------------------------------------------------

// The j-th self-loop of a node runs this far beyond its box's far side: each on
// its own line, the room beside the box growing with them.
float self_lane_offset(std::size_t j) { return 12.0f + 8.0f * static_cast<float>(j); }

// The labels of a node's self-loops, in edge-list order, beyond its outermost
// self-loop: side by side 12 px apart in rows, centred on the box's middle;
// under one another in columns, centred on the box.
std::vector<EdgeLabel> self_loop_labels(const std::vector<std::string_view>& labels, std::size_t loops,
                                        const NodePlacement& p, const Axes& axes) {
  std::vector<EdgeLabel> out;
  if (loops == 0) return out;
  float beyond = axes.far_side(p) + self_lane_offset(loops - 1) + 6.0f;
  for (const std::string_view text : labels) {
    const float width = label_width(text);
    if (axes.rows) {
      out.push_back({text, beyond, p.cy - kLabelSize / 2.0f});
      beyond += width + 12.0f;
    } else {
      out.push_back({text, p.cx - width / 2.0f, beyond});
      beyond += kLabelSize + 2.0f * kBackingPad + 2.0f;
    }
  }
  return out;
}

// How far beyond its box's far side a node's self-loops and their labels reach.
float self_loop_reach(const std::vector<std::string_view>& labels, std::size_t loops, const Axes& axes) {
  if (loops == 0) return 0.0f;
  const NodePlacement origin{.cx = 0.0f, .cy = 0.0f, .width = 0.0f, .height = 0.0f};
  float reach = self_lane_offset(loops - 1);
  for (const EdgeLabel& label : self_loop_labels(labels, loops, origin, axes)) {
    reach = std::max(reach, axes.across(label.backing()).hi);
  }
  return reach;
}

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------

// Each node's self-loops: how many, and their labels in edge-list order.
struct SelfLoopTable {
  std::vector<std::size_t> count;
  std::vector<std::vector<std::string_view>> labels;
};

SelfLoopTable self_loop_table(const Flowchart& chart, const Levels& levels) {
  const std::size_t n = chart.nodes.nodes().size();
  SelfLoopTable table{std::vector<std::size_t>(n, 0), std::vector<std::vector<std::string_view>>(n)};
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const FlowEdge& edge = chart.edges[e];
    if (edge.from != edge.to || !levels.closes_cycle[e]) continue;
    const std::size_t i = chart.nodes.index(edge.from);
    ++table.count[i];
    if (edge.label) table.labels[i].push_back(*edge.label);
  }
  return table;
}

// Boxes of a level stand 40 px apart, and further where the first box's
// self-loops and their labels need more: they keep 12 px from the next box.
std::vector<float> space_after(const SelfLoopTable& self, const Axes& axes) {
  std::vector<float> space(self.count.size(), 40.0f);
  for (std::size_t i = 0; i < space.size(); ++i) {
    space[i] = std::max(40.0f, self_loop_reach(self.labels[i], self.count[i], axes) + 12.0f);
  }
  return space;
}

std::vector<NodePlacement> place_nodes(const Flowchart& chart, const std::vector<std::size_t>& levels,
                                       const std::vector<float>& space, const MermaidTheme& theme) {
  const auto& nodes = chart.nodes.nodes();
  const std::size_t max_level = *std::ranges::max_element(levels);
  std::vector<std::vector<std::size_t>> by_level(max_level + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) by_level[levels[i]].push_back(i);

  std::vector<NodePlacement> placement(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto n = static_cast<float>(scalar_count(nodes[i].label));
    placement[i].width = std::max(n * theme.font_size * 0.65f, 60.0f) + 36.0f;
    placement[i].height = 46.0f;
  }
  const bool reversed =
      chart.direction == FlowDirection::BottomUp || chart.direction == FlowDirection::RightLeft;
  for (std::size_t r = 0; r <= max_level; ++r) {
    const auto& members = by_level[reversed ? max_level - r : r];
    const auto k = static_cast<float>(members.size());
    float spacing = 0.0f;  // between the boxes: 40 x (k - 1) without self-loops
    for (std::size_t m = 0; m + 1 < members.size(); ++m) spacing += space[members[m]];
    if (runs_in_rows(chart.direction)) {
      const float y = kRowPitch * static_cast<float>(r) + 90.0f;
      float total = 0.0f;
      for (const std::size_t i : members) total += placement[i].width;
      total += spacing;
      float left = std::max(50.0f, 450.0f - total / 2.0f);
      for (const std::size_t i : members) {
        placement[i].cx = left + placement[i].width / 2.0f;
        placement[i].cy = y;
        left = left + placement[i].width + space[i];
      }
    } else {
      const float x = kColumnPitch * static_cast<float>(r) + 120.0f;
      const float total = 46.0f * k + spacing;
      float top = std::max(50.0f, 350.0f - total / 2.0f);
      for (const std::size_t i : members) {
        placement[i].cx = x;
        placement[i].cy = top + 23.0f;
        top = top + (46.0f + space[i]);
      }
    }
  }
  return placement;
}

// ---------------------------------------------------------------------------
// Edges
// ---------------------------------------------------------------------------

std::string point(float x, float y) { return one_decimal(x) + " " + one_decimal(y); }

// One edge as drawn: its line, the tip of its head pointing the way edges of
// `head` run, and its label.
struct DrawnEdge {
  std::string d{};
  float tip_x = 0.0f;
  float tip_y = 0.0f;
  FlowDirection head = FlowDirection::TopDown;
  std::optional<EdgeLabel> label{};
};

// A forward edge: straight or an S-curve between the facing sides of its boxes,
// its label centred 10 px above the middle of the two ends.
DrawnEdge forward_edge(const FlowEdge& edge, const NodePlacement& f, const NodePlacement& t,
                       FlowDirection direction) {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  switch (direction) {
    case FlowDirection::TopDown:
      x1 = f.cx, y1 = f.cy + f.height / 2.0f, x2 = t.cx, y2 = t.cy - t.height / 2.0f;
      break;
    case FlowDirection::BottomUp:
      x1 = f.cx, y1 = f.cy - f.height / 2.0f, x2 = t.cx, y2 = t.cy + t.height / 2.0f;
      break;
    case FlowDirection::LeftRight:
      x1 = f.cx + f.width / 2.0f, y1 = f.cy, x2 = t.cx - t.width / 2.0f, y2 = t.cy;
      break;
    case FlowDirection::RightLeft:
      x1 = f.cx - f.width / 2.0f, y1 = f.cy, x2 = t.cx + t.width / 2.0f, y2 = t.cy;
      break;
  }
  DrawnEdge out{.tip_x = x2, .tip_y = y2, .head = direction};
  if (std::fabs(x1 - x2) < 5.0f || std::fabs(y1 - y2) < 5.0f) {
    out.d = "M " + point(x1, y1) + " L " + point(x2, y2);
  } else if (runs_in_rows(direction)) {
    const float my = (y1 + y2) / 2.0f;
    out.d = "M " + point(x1, y1) + " C " + point(x1, my) + ", " + point(x2, my) + ", " + point(x2, y2);
  } else {
    const float mx = (x1 + x2) / 2.0f;
    out.d = "M " + point(x1, y1) + " C " + point(mx, y1) + ", " + point(mx, y2) + ", " + point(x2, y2);
  }
  if (edge.label) {
    out.label = EdgeLabel{*edge.label, (x1 + x2) / 2.0f - label_width(*edge.label) / 2.0f,
                          (y1 + y2) / 2.0f - 10.0f};
  }
  return out;
}

// An edge from a node to itself: out of the box's far side (its right side in
// rows, its bottom in columns) 10 px before the middle of that side, to `lane`,
// along it and back in 10 px past the middle, the head there pointing in
// against the flow (leftwards in rows, upwards in columns).
DrawnEdge self_loop(const NodePlacement& p, float lane, bool rows) {
  if (rows) {
    const float x = p.cx + p.width / 2.0f, y1 = p.cy - 10.0f, y2 = p.cy + 10.0f;
    return {.d = "M " + point(x, y1) + " L " + point(lane, y1) + " L " + point(lane, y2) + " L " + point(x, y2),
            .tip_x = x,
            .tip_y = y2,
            .head = FlowDirection::RightLeft};
  }
  const float y = p.cy + p.height / 2.0f, x1 = p.cx + 10.0f, x2 = p.cx - 10.0f;
  return {.d = "M " + point(x1, y) + " L " + point(x1, lane) + " L " + point(x2, lane) + " L " + point(x2, y),
          .tip_x = x2,
          .tip_y = y,
          .head = FlowDirection::BottomUp};
}

// ---------------------------------------------------------------------------
// Loops: the edges that close a cycle, routed around the boxes
// ---------------------------------------------------------------------------

// The farthest point across that anything standing along a stretch of the flow
// requires of a lane there, over any stretch, in logarithmic time: the chart's
// boxes, long edges, labels, self-loops and the loops placed so far raise it.
// Every stretch ever raised or asked about is named up front, so the stretches
// become runs of the sorted ends; two closed stretches overlap exactly when they
// share one of those ends.
class Skyline {
 public:
  explicit Skyline(std::vector<float> ends) : ends_(std::move(ends)) {
    std::ranges::sort(ends_);
    ends_.erase(std::unique(ends_.begin(), ends_.end()), ends_.end());
    size_ = 1;
    while (size_ < ends_.size()) size_ *= 2;
    whole_.assign(2 * size_, kNothing);
    below_.assign(2 * size_, kNothing);
  }
  // From now on a lane along `along` lies at `value` or beyond.
  void raise(Span along, float value) { raise(1, 0, size_ - 1, first(along), last(along), value); }
  // Where a lane along `along` may lie at the nearest.
  [[nodiscard]] float highest(Span along) const { return highest(1, 0, size_ - 1, first(along), last(along)); }

 private:
  static constexpr float kNothing = -std::numeric_limits<float>::infinity();
  [[nodiscard]] std::size_t first(Span s) const {
    return static_cast<std::size_t>(std::ranges::lower_bound(ends_, s.lo) - ends_.begin());
  }
  [[nodiscard]] std::size_t last(Span s) const {
    return static_cast<std::size_t>(std::ranges::upper_bound(ends_, s.hi) - ends_.begin()) - 1;
  }
  void raise(std::size_t node, std::size_t lo, std::size_t hi, std::size_t a, std::size_t b, float value) {
    if (b < lo || hi < a) return;
    below_[node] = std::max(below_[node], value);
    if (a <= lo && hi <= b) {
      whole_[node] = std::max(whole_[node], value);
      return;
    }
    const std::size_t mid = (lo + hi) / 2;
    raise(2 * node, lo, mid, a, b, value);
    raise(2 * node + 1, mid + 1, hi, a, b, value);
  }
  [[nodiscard]] float highest(std::size_t node, std::size_t lo, std::size_t hi, std::size_t a,
                              std::size_t b) const {
    if (b < lo || hi < a) return kNothing;
    if (a <= lo && hi <= b) return below_[node];
    const std::size_t mid = (lo + hi) / 2;
    return std::max({whole_[node], highest(2 * node, lo, mid, a, b), highest(2 * node + 1, mid + 1, hi, a, b)});
  }

  std::vector<float> ends_;
  std::size_t size_ = 1;
  std::vector<float> whole_;  // raised over the whole of a node's range
  std::vector<float> below_;  // the highest anywhere in a node's range
};

// How far a lane keeps beyond what stands beside it.
constexpr float kLaneBeyondBox = 20.0f;    // a box or an edge passing between its rows
constexpr float kLaneBeyondLane = 15.0f;   // another loop's or a self-loop's lane
constexpr float kLaneBeyondLabel = 9.0f;   // a label's backing
// A loop's label lies this far beyond its lane (the text; its backing 3 px less).
constexpr float kLabelBeyondLane = 6.0f;

// Positions along the flow as u = sign x along, so that u grows the way the flow
// runs in every direction; levels are numbered the same way.
struct FlowFrame {
  Axes axes;
  float sign = 1.0f;
  std::vector<float> centre;  // u of each level's middle, for levels -1 to max + 1
  std::vector<float> half;    // half the extent along of the level's widest box

  [[nodiscard]] float centre_of(std::ptrdiff_t level) const { return centre[static_cast<std::size_t>(level + 1)]; }
  [[nodiscard]] float half_of(std::ptrdiff_t level) const { return half[static_cast<std::size_t>(level + 1)]; }
  // The gap between level g and g + 1 (g from -1 to the highest level), in u.
  [[nodiscard]] Span gap(std::ptrdiff_t g) const {
    return {centre_of(g) + half_of(g), centre_of(g + 1) - half_of(g + 1)};
  }
  [[nodiscard]] float along(float u) const { return sign * u; }
  [[nodiscard]] Span along(Span u) const {
    const float a = along(u.lo), b = along(u.hi);
    return {std::min(a, b), std::max(a, b)};
  }
  [[nodiscard]] Span u_of(Span along_span) const {
    const float a = sign * along_span.lo, b = sign * along_span.hi;
    return {std::min(a, b), std::max(a, b)};
  }
};

FlowFrame flow_frame(FlowDirection direction, const std::vector<std::size_t>& levels,
                     const std::vector<NodePlacement>& placement) {
  FlowFrame frame;
  frame.axes.rows = runs_in_rows(direction);
  const bool reversed = direction == FlowDirection::BottomUp || direction == FlowDirection::RightLeft;
  frame.sign = reversed ? -1.0f : 1.0f;
  const auto max_level = static_cast<std::ptrdiff_t>(*std::ranges::max_element(levels));
  // Levels beyond the first and the last stand where a level of boxes at their
  // smallest would: 46 px high in rows, 96 px wide in columns.
  const float smallest = frame.axes.rows ? 23.0f : 48.0f;
  frame.half.assign(static_cast<std::size_t>(max_level + 3), smallest);
  for (std::ptrdiff_t level = -1; level <= max_level + 1; ++level) {
    const std::ptrdiff_t r = reversed ? max_level - level : level;
    const float along = frame.axes.rows ? kRowPitch * static_cast<float>(r) + 90.0f
                                        : kColumnPitch * static_cast<float>(r) + 120.0f;
    frame.centre.push_back(frame.sign * along);
  }
  if (!frame.axes.rows) {
    std::vector<bool> seen(frame.half.size(), false);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::size_t at = levels[i] + 1;
      frame.half[at] = seen[at] ? std::max(frame.half[at], placement[i].width / 2.0f) : placement[i].width / 2.0f;
      seen[at] = true;
    }
  }
  return frame;
}

// A loop's stretch in a gap: out of (or into) its box's side at `across`, from
// `side` (u of that side) to its place in the gap, then out to its lane.
struct Run {
  std::size_t loop = 0;
  bool first = true;   // leaving its source, else entering its target
  float across = 0.0f;
  float side = 0.0f;
};

// A label standing in or near a gap, in u along and frame pixels across. A
// loop's label lies beyond its lane, which only the later loops that pass it
// reach: it stands in the way of those alone.
struct Obstacle {
  Span u;
  Span across;
  std::optional<std::size_t> loop{};  // the loop whose label it is
};

// Whether a run placed at `u` passes under the obstacle: along its stretch from
// the box, or on its way out to its lane (farther across than its box).
bool passes_under(const Run& run, float u, const Obstacle& o) {
  constexpr float kClear = 2.0f;
  const bool at_u = u >= o.u.lo - kClear && u <= o.u.hi + kClear;
  if (at_u && o.across.hi >= run.across - kClear) return true;
  const float lo = std::min(run.side, u), hi = std::max(run.side, u);
  return run.across >= o.across.lo - kClear && run.across <= o.across.hi + kClear && hi >= o.u.lo - kClear &&
         lo <= o.u.hi + kClear;
}

// The places of the runs sharing one gap, in the runs' order along the flow.
// Each run gets its own place, at least 6 px from the boxes where the gap is
// wide enough: centred 8 px apart, or evenly spread where more runs share the
// gap than fit 8 px apart. Where labels stand in the gap, the runs leaving
// their sources are stacked 8 px apart from the sources' side and those
// entering their targets from the targets' side, each moved on until it passes
// under no label; if they cannot all pass clear, the centred places hold.
std::vector<float> place_runs(Span gap, const std::vector<Run>& runs, const std::vector<Obstacle>& labels) {
  constexpr float kApart = 8.0f;
  const std::size_t n = runs.size();
  const float free = gap.hi - gap.lo;
  // 6 px from the boxes while the runs between keep at least 1 px apart.
  const float margin = free >= 12.0f + static_cast<float>(n) ? 6.0f : free / static_cast<float>(n + 1);
  float lo = gap.lo + margin, hi = gap.hi - margin;
  if (margin < 0.5f) {  // no room between the boxes: 2 px apart about the middle
    const float middle = (gap.lo + gap.hi) / 2.0f;
    lo = middle - static_cast<float>(n - 1);
    hi = middle + static_cast<float>(n - 1);
  }
  std::vector<float> places(n);
  const float step = n > 1 ? std::min(kApart, (hi - lo) / static_cast<float>(n - 1)) : 0.0f;
  const float start = (lo + hi) / 2.0f - step * static_cast<float>(n - 1) / 2.0f;
  for (std::size_t i = 0; i < n; ++i) places[i] = start + step * static_cast<float>(i);

  // The labels a run placed at u passes under. A label over the box's side
  // where the run leaves it is passed wherever the run goes: it does not count.
  const auto crossed = [&labels](const Run& run, float u) {
    return std::ranges::count_if(labels, [&](const Obstacle& o) {
      return (!o.loop || *o.loop < run.loop) && passes_under(run, u, o) && !passes_under(run, run.side, o);
    });
  };
  // Stacking tries every half pixel of the gap for every run against every
  // label: past this many runs times labels the gap is a thicket that no place
  // clears, and the centred places hold.
  constexpr std::size_t kStackingBudget = 100000;
  if (n * labels.size() > kStackingBudget) return places;
  bool all_clear = true;
  for (std::size_t i = 0; i < n && all_clear; ++i) all_clear = crossed(runs[i], places[i]) == 0;
  if (all_clear) return places;

  // Stacked 8 px apart, else closer where the space clear of labels is narrow,
  // each run at the first place where it passes under the fewest labels.
  const auto best = [&](const Run& run, float from, float to) {
    const float step = to >= from ? 0.5f : -0.5f;
    float at = from;
    auto fewest = crossed(run, from);
    for (float u = from; fewest > 0 && (to - u) * step >= 0.0f; u += step) {
      if (const auto count = crossed(run, u); count < fewest) fewest = count, at = u;
    }
    return at;
  };
  const auto firsts = static_cast<std::size_t>(std::ranges::count_if(runs, [](const Run& r) { return r.first; }));
  std::vector<float> chosen = places;
  std::ptrdiff_t fewest = 0;
  for (std::size_t i = 0; i < n; ++i) fewest += crossed(runs[i], places[i]);
  for (const float apart : {kApart, 4.0f, 2.0f}) {
    std::vector<float> stacked(n);
    float next = lo;
    for (std::size_t i = 0; i < firsts; ++i) {
      stacked[i] = best(runs[i], next, hi);
      next = stacked[i] + apart;
    }
    float back = hi;
    for (std::size_t i = n; i-- > firsts;) {
      stacked[i] = best(runs[i], back, lo);
      back = stacked[i] - apart;
    }
    // The runs leaving their sources all lie before those entering their targets.
    if (next - apart > hi || back + apart < lo || next > back + apart) continue;
    std::ptrdiff_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += crossed(runs[i], stacked[i]);
    if (count < fewest) fewest = count, chosen = stacked;
    if (count == 0) break;
  }
  return chosen;
}

struct Loop {
  std::size_t edge = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  float place_first = 0.0f;  // u of its run in the gap after its source's level
  float place_last = 0.0f;   // u of its run in the gap before its target's level
  Span label_along{};        // where its label stands along the flow (frame pixels)
};

// Where a loop's stretches cross the flow: a quarter of the box's width right
// of its centre in rows, 16 px below its centre in columns, so that the loop's
// head (14 px wide) stays clear of the forward edges' head at the side's middle.
float loop_across(const NodePlacement& p, bool rows) { return rows ? p.cx + p.width / 4.0f : p.cy + 16.0f; }

// Gives every loop its places in the two gaps it runs through and the stretch
// its label takes along the flow: in rows the middle of a row it spans, in
// columns the middle of a column it spans (the one halfway, nearer its target).
void place_loop_runs(std::vector<Loop>& loops, const FlowFrame& frame, const std::vector<std::size_t>& levels,
                     const std::vector<NodePlacement>& placement, const std::vector<EdgeLabel>& standing,
                     const std::vector<std::optional<std::string_view>>& loop_labels) {
  const Axes& axes = frame.axes;
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const auto t = static_cast<std::ptrdiff_t>(levels[loops[k].to]);
    const auto s = static_cast<std::ptrdiff_t>(levels[loops[k].from]);
    const float middle = frame.along(frame.centre_of((t + s) / 2));
    const float half =
        axes.rows ? kLabelSize / 2.0f + kBackingPad
                  : (loop_labels[k] ? label_width(*loop_labels[k]) / 2.0f : 0.0f) + kBackingPad;
    loops[k].label_along = {middle - half, middle + half};
  }
  // The runs of each gap, gap -1 first.
  const std::size_t gap_count = frame.centre.size() - 1;
  std::vector<std::vector<Run>> firsts(gap_count), lasts(gap_count);
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const NodePlacement& f = placement[loops[k].from];
    const NodePlacement& t = placement[loops[k].to];
    firsts[levels[loops[k].from] + 1].push_back(
        {k, true, loop_across(f, axes.rows), frame.sign * axes.along(f) + axes.half_along(f)});
    lasts[levels[loops[k].to]].push_back(
        {k, false, loop_across(t, axes.rows), frame.sign * axes.along(t) - axes.half_along(t)});
  }
  // The labels near each gap: every gap a label reaches, give or take a pitch.
  const float pitch = axes.rows ? kRowPitch : kColumnPitch;
  std::vector<std::vector<Obstacle>> near(gap_count);
  const auto add = [&](Span u, Span across, std::optional<std::size_t> loop) {
    const float base = frame.centre_of(-1);
    const auto lo = static_cast<std::ptrdiff_t>(std::floor((u.lo - base) / pitch)) - 1;
    const auto hi = static_cast<std::ptrdiff_t>(std::ceil((u.hi - base) / pitch)) + 1;
    for (std::ptrdiff_t g = std::max<std::ptrdiff_t>(lo, 0);
         g <= std::min<std::ptrdiff_t>(hi, static_cast<std::ptrdiff_t>(gap_count) - 1); ++g) {
      if (!firsts[static_cast<std::size_t>(g)].empty() || !lasts[static_cast<std::size_t>(g)].empty()) {
        near[static_cast<std::size_t>(g)].push_back({u, across, loop});
      }
    }
  };
  for (const EdgeLabel& label : standing) {
    add(frame.u_of(axes.along(label.backing())), axes.across(label.backing()), std::nullopt);
  }
  // A loop's label lies beyond lanes not placed yet: it stands all the way across.
  constexpr float kEverywhere = std::numeric_limits<float>::infinity();
  for (std::size_t k = 0; k < loops.size(); ++k) {
    if (loop_labels[k]) add(frame.u_of(loops[k].label_along), {-kEverywhere, kEverywhere}, k);
  }

  for (std::size_t g = 0; g < gap_count; ++g) {
    std::vector<Run> runs = firsts[g];
    runs.insert(runs.end(), lasts[g].rbegin(), lasts[g].rend());
    if (runs.empty()) continue;
    const std::vector<float> places = place_runs(frame.gap(static_cast<std::ptrdiff_t>(g) - 1), runs, near[g]);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      (runs[i].first ? loops[runs[i].loop].place_first : loops[runs[i].loop].place_last) = places[i];
    }
  }
}

// The route of a loop edge from `f` back to `t`: out of f's side facing the
// flow at its stretch across, to its place in the gap beyond f's level, along
// the gap to `lane`, along the lane to its place in the gap before t's level,
// back along that gap and into t's side facing the flow's start, the head
// pointing the way the flow runs.
DrawnEdge loop_edge(const Loop& loop, const NodePlacement& f, const NodePlacement& t, float lane,
                    const FlowFrame& frame, FlowDirection direction) {
  const Axes& axes = frame.axes;
  const float from_across = loop_across(f, axes.rows);
  const float to_across = loop_across(t, axes.rows);
  const float leave = axes.along(f) + frame.sign * axes.half_along(f);
  const float enter = axes.along(t) - frame.sign * axes.half_along(t);
  const float gap_after = frame.along(loop.place_first);
  const float gap_before = frame.along(loop.place_last);
  const auto at = [&axes](float across, float along) {
    return axes.rows ? point(across, along) : point(along, across);
  };
  return {.d = "M " + at(from_across, leave) + " L " + at(from_across, gap_after) + " L " +
               at(lane, gap_after) + " L " + at(lane, gap_before) + " L " + at(to_across, gap_before) +
               " L " + at(to_across, enter),
          .tip_x = axes.rows ? to_across : enter,
          .tip_y = axes.rows ? enter : to_across,
          .head = direction};
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// The triangular head of an edge whose tip is (x, y), pointing the way edges of
// `direction` run.
void append_head(model::NodeList& out, float x, float y, FlowDirection direction,
                 const MermaidTheme& theme) {
  std::pair<float, float> a, b;
  switch (direction) {
    case FlowDirection::TopDown: a = {x - 7.0f, y - 10.5f}, b = {x + 7.0f, y - 10.5f}; break;
    case FlowDirection::BottomUp: a = {x - 7.0f, y + 10.5f}, b = {x + 7.0f, y + 10.5f}; break;
    case FlowDirection::LeftRight: a = {x - 10.5f, y - 7.0f}, b = {x - 10.5f, y + 7.0f}; break;
    case FlowDirection::RightLeft: a = {x + 10.5f, y - 7.0f}, b = {x + 10.5f, y + 7.0f}; break;
  }
  out.push_back(model::Path{.d = "M " + point(x, y) + " L " + point(a.first, a.second) + " L " +
                                 point(b.first, b.second) + " Z",
                            .stroke_width = 0.0f,
                            .opacity = 1.0f,
                            .fill = theme.edge_color,
                            .stroke = std::nullopt});
}

// An edge's line and, unless its style has none, its head.
void append_line(model::NodeList& out, const FlowEdge& edge, const DrawnEdge& drawn, const MermaidTheme& theme) {
  out.push_back(model::Path{.d = drawn.d,
                            .stroke_width = edge.style == EdgeStyle::Thick ? 3.5f : theme.stroke_width,
                            .opacity = 1.0f,
                            .fill = std::nullopt,
                            .stroke = theme.edge_color});
  if (edge.style != EdgeStyle::Line) append_head(out, drawn.tip_x, drawn.tip_y, drawn.head, theme);
}

// An edge label on its backing, a rounded rectangle in the boxes' fill colour,
// so that no line drawn before it crosses the text.
void append_label(model::NodeList& out, const EdgeLabel& label, const MermaidTheme& theme) {
  const Area b = label.backing();
  out.push_back(model::Rect{.x = b.left,
                            .y = b.top,
                            .width = b.right - b.left,
                            .height = b.bottom - b.top,
                            .fill = theme.node_fill,
                            .stroke_width = 0.0f,
                            .corner_radius = 3.0f,
                            .stroke = std::nullopt});
  out.push_back(model::Text{.text = std::string(label.text),
                            .fonts = {},
                            .x = label.x,
                            .y = baseline_below(label.top, kLabelSize),
                            .size = kLabelSize,
                            .color = theme.edge_color,
                            .weight = 500});
}

void append_node(model::NodeList& out, const FlowNode& node, const NodePlacement& p,
                 const MermaidTheme& theme) {
  const float w = p.width;
  const float h = p.height;
  const float x = p.cx - w / 2.0f;
  const float y = p.cy - h / 2.0f;
  out.push_back(model::Rect{.x = x,
                            .y = y,
                            .width = w,
                            .height = h,
                            .fill = theme.node_fill,
                            .stroke_width = 2.0f,
                            .corner_radius = corner_radius(node.shape, w, h),
                            .stroke = theme.node_stroke});
  if (node.shape == NodeShape::Cylinder) {
    out.push_back(model::Path{.d = "M " + point(x, y + 10.0f) + " A " + one_decimal(w / 2.0f) +
                                   " 6.0 0 0 1 " + point(x + w, y + 10.0f),
                              .stroke_width = 1.5f,
                              .opacity = 0.7f,
                              .fill = std::nullopt,
                              .stroke = theme.node_stroke});
  }
  const auto n = static_cast<float>(scalar_count(node.label));
  out.push_back(model::Text{.text = std::string(node.label),
                            .fonts = {},
                            .x = p.cx - (n * theme.font_size * 0.55f) / 2.0f,
                            .y = baseline_below(p.cy - 0.4f * theme.font_size, theme.font_size),
                            .size = theme.font_size,
                            .color = theme.text_color,
                            .weight = 600});
}

Flowchart read_flowchart(std::string_view text) {
  Flowchart chart;
  for (const std::string_view line : diagram_lines(text)) {
    if (line.empty() || line.starts_with("%%")) continue;
    std::size_t begin = 0;
    while (begin <= line.size()) {
      std::size_t end = line.find(';', begin);
      if (end == std::string_view::npos) end = line.size();
      const std::string_view statement = model::trim_white_space(line.substr(begin, end - begin));
      begin = end + 1;
      if (!statement.empty()) read_statement(statement, chart);
    }
  }
  return chart;
}

// In columns a self-loop's label, centred under its box, can be wider than the
// box: it keeps clear of the widest boxes of the columns either side where it
// fits between them. Returns the left end of its text.
float clear_of_next_columns(const EdgeLabel& label, std::size_t level, const FlowFrame& frame) {
  const auto own = static_cast<std::ptrdiff_t>(level);
  const auto last = static_cast<std::ptrdiff_t>(frame.centre.size()) - 3;  // the highest real level
  float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
  for (const std::ptrdiff_t next : {own - 1, own + 1}) {
    if (next < 0 || next > last) continue;
    const float centre = frame.along(frame.centre_of(next));
    if (centre < frame.along(frame.centre_of(own))) {
      lo = centre + frame.half_of(next) + 1.0f;
    } else {
      hi = centre - frame.half_of(next) - 1.0f;
    }
  }
  const Area b = label.backing();
  const float width = b.right - b.left;
  if (width > hi - lo) return label.x;
  return label.x + std::max(0.0f, lo - b.left) - std::max(0.0f, b.right - hi);
}

// What stands beside the loops before any is routed.
struct Standing {
  std::vector<EdgeLabel> labels;  // of forward edges and self-loops
  std::vector<Area> long_lines;   // forward edges passing levels between their ends
  std::vector<std::pair<Span, float>> self_lanes;  // along, and the lane across
};

// The loops' lanes, in edge-list order: each lies beyond everything standing
// along its stretch (between its two gap runs, and where its label stands):
// boxes and edges passing between rows (columns) by 20 px, self-loops and the
// lanes of earlier loops by 15 px, and labels (forward edges', self-loops' and
// earlier loops') by 9 px past their backing. Its label then stands beyond it.
void route_loops(std::vector<DrawnEdge>& drawn, const std::vector<Loop>& loops, const Flowchart& chart,
                 const std::vector<NodePlacement>& placement, const FlowFrame& frame, const Standing& standing,
                 FlowDirection direction) {
  const Axes& axes = frame.axes;
  const auto box_along = [&axes](const NodePlacement& p) {
    return Span{axes.along(p) - axes.half_along(p), axes.along(p) + axes.half_along(p)};
  };
  const auto stretch = [&frame](const Loop& loop) {
    return hull(frame.along(Span{std::min(loop.place_first, loop.place_last),
                                 std::max(loop.place_first, loop.place_last)}),
                loop.label_along);
  };
  std::vector<float> ends;
  const auto add_ends = [&ends](Span s) { ends.push_back(s.lo), ends.push_back(s.hi); };
  for (const NodePlacement& p : placement) add_ends(box_along(p));
  for (const Area& a : standing.long_lines) add_ends(axes.along(a));
  for (const EdgeLabel& label : standing.labels) add_ends(axes.along(label.backing()));
  for (const auto& [along, lane] : standing.self_lanes) add_ends(along);
  for (const Loop& loop : loops) add_ends(stretch(loop)), add_ends(loop.label_along);

  Skyline skyline(std::move(ends));
  for (const NodePlacement& p : placement) skyline.raise(box_along(p), axes.far_side(p) + kLaneBeyondBox);
  for (const Area& a : standing.long_lines) skyline.raise(axes.along(a), axes.across(a).hi + kLaneBeyondBox);
  for (const EdgeLabel& label : standing.labels) {
    skyline.raise(axes.along(label.backing()), axes.across(label.backing()).hi + kLaneBeyondLabel);
  }
  for (const auto& [along, lane] : standing.self_lanes) skyline.raise(along, lane + kLaneBeyondLane);
  for (const Loop& loop : loops) {
    const Span along = stretch(loop);
    const float lane = skyline.highest(along);
    skyline.raise(along, lane + kLaneBeyondLane);
    DrawnEdge& edge = drawn[loop.edge];
    edge = loop_edge(loop, placement[loop.from], placement[loop.to], lane, frame, direction);
    if (const auto& text = chart.edges[loop.edge].label) {
      const float middle = (loop.label_along.lo + loop.label_along.hi) / 2.0f;
      edge.label = axes.rows ? EdgeLabel{*text, lane + kLabelBeyondLane, middle - kLabelSize / 2.0f}
                             : EdgeLabel{*text, middle - label_width(*text) / 2.0f, lane + kLabelBeyondLane};
      skyline.raise(loop.label_along, axes.across(edge.label->backing()).hi + kLaneBeyondLabel);
    }
  }
}

// Every edge as drawn, in edge-list order: forward edges and self-loops first,
// then the loops, routed past them.
std::vector<DrawnEdge> draw_edges(const Flowchart& chart, const Levels& levels, const SelfLoopTable& self,
                                  const std::vector<NodePlacement>& placement, const FlowFrame& frame) {
  const Axes& axes = frame.axes;
  std::vector<DrawnEdge> drawn(chart.edges.size());
  Standing standing;
  std::vector<Loop> loops;
  std::vector<std::optional<std::string_view>> loop_labels;
  std::vector<std::size_t> self_drawn(placement.size(), 0), self_labelled(placement.size(), 0);
  std::vector<std::vector<EdgeLabel>> self_labels(placement.size());  // each node's, made at its first
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const FlowEdge& edge = chart.edges[e];
    const std::size_t from = chart.nodes.index(edge.from);
    const std::size_t to = chart.nodes.index(edge.to);
    const NodePlacement& p = placement[from];
    if (!levels.closes_cycle[e]) {
      drawn[e] = forward_edge(edge, p, placement[to], chart.direction);
      if (drawn[e].label) standing.labels.push_back(*drawn[e].label);
      const std::size_t a = levels.of_node[from], b = levels.of_node[to];
      if (std::max(a, b) - std::min(a, b) > 1) {
        const NodePlacement& q = placement[to];
        standing.long_lines.push_back(Area{std::min(p.cx, q.cx), std::min(p.cy, q.cy), std::max(p.cx, q.cx),
                                           std::max(p.cy, q.cy)});
      }
    } else if (from == to) {
      const float lane = axes.far_side(p) + self_lane_offset(self_drawn[from]++);
      drawn[e] = self_loop(p, lane, axes.rows);
      if (edge.label) {
        if (self_labels[from].empty()) self_labels[from] = self_loop_labels(self.labels[from], self.count[from], p, axes);
        EdgeLabel label = self_labels[from][self_labelled[from]++];
        if (!axes.rows) label.x = clear_of_next_columns(label, levels.of_node[from], frame);
        drawn[e].label = label;
        standing.labels.push_back(label);
      }
      standing.self_lanes.push_back({{axes.along(p) - 10.0f, axes.along(p) + 10.0f}, lane});
    } else {
      loops.push_back({.edge = e, .from = from, .to = to});
      loop_labels.push_back(edge.label);
    }
  }
  if (!loops.empty()) {
    place_loop_runs(loops, frame, levels.of_node, placement, standing.labels, loop_labels);
    route_loops(drawn, loops, chart, placement, frame, standing, chart.direction);
  }
  return drawn;
}

}  // namespace

model::NodeList layout_flowchart(std::string_view text, const MermaidTheme& theme) {
  const Flowchart chart = read_flowchart(text);
  model::NodeList out;
  if (chart.nodes.nodes().empty()) return out;
  const Levels levels = node_levels(chart);
  const Axes axes{.rows = runs_in_rows(chart.direction)};
  const SelfLoopTable self = self_loop_table(chart, levels);
  const std::vector<NodePlacement> placement = place_nodes(chart, levels.of_node, space_after(self, axes), theme);
  const FlowFrame frame = flow_frame(chart.direction, levels.of_node, placement);
  const std::vector<DrawnEdge> drawn = draw_edges(chart, levels, self, placement, frame);

  for (std::size_t e = 0; e < chart.edges.size(); ++e) append_line(out, chart.edges[e], drawn[e], theme);
  for (std::size_t i = 0; i < chart.nodes.nodes().size(); ++i) {
    append_node(out, chart.nodes.nodes()[i], placement[i], theme);
  }
  for (const DrawnEdge& e : drawn) {
    if (e.label) append_label(out, *e.label, theme);
  }
  return out;
}

}  // namespace orvane::charts
