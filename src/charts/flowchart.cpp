// Mermaid flowcharts: node and edge statements, levels by longest path from the
// nodes no edge enters (edges that close a loop left out), rows or columns at
// fixed pitches, straight or curved edges with triangular heads, edges that
// close a loop routed outside the boxes, and boxes whose corner radius stands
// for the node's shape.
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

std::vector<NodePlacement> place_nodes(const Flowchart& chart, const std::vector<std::size_t>& levels,
                                       const MermaidTheme& theme) {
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
    if (runs_in_rows(chart.direction)) {
      const float y = kRowPitch * static_cast<float>(r) + 90.0f;
      float total = 0.0f;
      for (const std::size_t i : members) total += placement[i].width;
      total += 40.0f * (k - 1.0f);
      float left = std::max(50.0f, 450.0f - total / 2.0f);
      for (const std::size_t i : members) {
        placement[i].cx = left + placement[i].width / 2.0f;
        placement[i].cy = y;
        left = left + placement[i].width + 40.0f;
      }
    } else {
      const float x = kColumnPitch * static_cast<float>(r) + 120.0f;
      const float total = 46.0f * k + 40.0f * (k - 1.0f);
      float top = std::max(50.0f, 350.0f - total / 2.0f);
      for (const std::size_t i : members) {
        placement[i].cx = x;
        placement[i].cy = top + 23.0f;
        top = top + 86.0f;
      }
    }
  }
  return placement;
}

std::string point(float x, float y) { return one_decimal(x) + " " + one_decimal(y); }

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

// An edge's line `d` and, unless its style has none, its head with the tip at
// (x2, y2) pointing the way edges of `head` run.
void append_line(model::NodeList& out, const FlowEdge& edge, std::string d, float x2, float y2,
                 FlowDirection head, const MermaidTheme& theme) {
  out.push_back(model::Path{.d = std::move(d),
                            .stroke_width = edge.style == EdgeStyle::Thick ? 3.5f : theme.stroke_width,
                            .opacity = 1.0f,
                            .fill = std::nullopt,
                            .stroke = theme.edge_color});
  if (edge.style != EdgeStyle::Line) append_head(out, x2, y2, head, theme);
}

void append_edge(model::NodeList& out, const FlowEdge& edge, const NodePlacement& f,
                 const NodePlacement& t, FlowDirection direction, const MermaidTheme& theme) {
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
  std::string d;
  if (std::fabs(x1 - x2) < 5.0f || std::fabs(y1 - y2) < 5.0f) {
    d = "M " + point(x1, y1) + " L " + point(x2, y2);
  } else if (runs_in_rows(direction)) {
    const float my = (y1 + y2) / 2.0f;
    d = "M " + point(x1, y1) + " C " + point(x1, my) + ", " + point(x2, my) + ", " + point(x2, y2);
  } else {
    const float mx = (x1 + x2) / 2.0f;
    d = "M " + point(x1, y1) + " C " + point(mx, y1) + ", " + point(mx, y2) + ", " + point(x2, y2);
  }
  append_line(out, edge, std::move(d), x2, y2, direction, theme);
  if (edge.label) {
    out.push_back(model::Text{
        .text = std::string(*edge.label),
        .fonts = {},
        .x = (x1 + x2) / 2.0f - 3.5f * static_cast<float>(edge.label->size()),
        .y = baseline_below((y1 + y2) / 2.0f - 10.0f, 11.0f),
        .size = 11.0f,
        .color = theme.edge_color,
        .weight = 500});
  }
}

// The largest of a list of values over any range of it, in logarithmic time, so
// that many loop edges spanning many rows cost no more than a sort.
class RangeMax {
 public:
  explicit RangeMax(const std::vector<float>& values) : n_(values.size()), tree_(2 * n_) {
    std::ranges::copy(values, tree_.begin() + static_cast<std::ptrdiff_t>(n_));
    for (std::size_t i = n_; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  // The largest of values[first..last], both included.
  [[nodiscard]] float max(std::size_t first, std::size_t last) const {
    float best = -std::numeric_limits<float>::infinity();
    for (std::size_t l = first + n_, r = last + n_ + 1; l < r; l /= 2, r /= 2) {
      if (l % 2 == 1) best = std::max(best, tree_[l++]);
      if (r % 2 == 1) best = std::max(best, tree_[--r]);
    }
    return best;
  }

 private:
  std::size_t n_;
  std::vector<float> tree_;  // leaves at n_..2n_-1, each parent the larger of its two children
};

// Where the edges that close a cycle run: outside every box of the rows (or
// columns) they span, on the right of a chart in rows and below one in columns.
class LoopLanes {
 public:
  LoopLanes(const std::vector<std::size_t>& levels, const std::vector<NodePlacement>& placement,
            bool rows)
      : rows_(rows), reach_(far_edges(levels, placement, rows)) {}

  // The lane of the chart's loop edge number `k` between levels `a` and `b`: 20
  // px beyond the farthest box edge of those levels and the ones between, and
  // 15 px further for each loop edge before it, so loops that overlap stay apart.
  [[nodiscard]] float between(std::size_t a, std::size_t b, std::size_t k) const {
    return reach_.max(std::min(a, b), std::max(a, b)) + 20.0f + 15.0f * static_cast<float>(k);
  }

  // The lane of the self-loop number `j` of the box `own`: 12 px beyond its far
  // side, 8 px further for the second and the third, the later ones on the
  // third's line. It ignores the chart's other loops, so it stays clear of the
  // next box of its row or column, 40 px away.
  [[nodiscard]] float beside(const NodePlacement& own, std::size_t j) const {
    return far_edge(own, rows_) + 12.0f + 8.0f * static_cast<float>(std::min<std::size_t>(j, 2));
  }

 private:
  static float far_edge(const NodePlacement& p, bool rows) {
    return rows ? p.cx + p.width / 2.0f : p.cy + p.height / 2.0f;
  }
  static RangeMax far_edges(const std::vector<std::size_t>& levels,
                            const std::vector<NodePlacement>& placement, bool rows) {
    std::vector<float> far(*std::ranges::max_element(levels) + 1, -std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      far[levels[i]] = std::max(far[levels[i]], far_edge(placement[i], rows));
    }
    return RangeMax(far);
  }

  bool rows_;
  RangeMax reach_;
};

// A loop edge's label beside its lane, on the outer side: in rows 6 px right of
// the lane and centred on `middle` (a y), in columns 4 px below it and centred on
// `middle` (an x).
void append_loop_label(model::NodeList& out, const FlowEdge& edge, float lane, float middle,
                       bool rows, const MermaidTheme& theme) {
  if (!edge.label) return;
  constexpr float kSize = 11.0f;
  const float width = 7.0f * static_cast<float>(edge.label->size());  // as edge labels are centred
  const float x = rows ? lane + 6.0f : middle - width / 2.0f;
  const float top = rows ? middle - kSize / 2.0f : lane + 4.0f;
  out.push_back(model::Text{.text = std::string(*edge.label),
                            .fonts = {},
                            .x = x,
                            .y = baseline_below(top, kSize),
                            .size = kSize,
                            .color = theme.edge_color,
                            .weight = 500});
}

// An edge from a node to itself: out of the box's right side (its bottom in
// columns) 10 px before the middle of that side, to `lane`, along it and back in
// 10 px past the middle, the head there pointing in against the flow (leftwards
// in rows, upwards in columns). The label sits beside the middle of the lane.
void append_self_loop(model::NodeList& out, const FlowEdge& edge, const NodePlacement& p,
                      float lane, bool rows, const MermaidTheme& theme) {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string d;
  if (rows) {
    x1 = p.cx + p.width / 2.0f, y1 = p.cy - 10.0f;
    x2 = x1, y2 = p.cy + 10.0f;
    d = "M " + point(x1, y1) + " L " + point(lane, y1) + " L " + point(lane, y2) + " L " + point(x2, y2);
  } else {
    x1 = p.cx + 10.0f, y1 = p.cy + p.height / 2.0f;
    x2 = p.cx - 10.0f, y2 = y1;
    d = "M " + point(x1, y1) + " L " + point(x1, lane) + " L " + point(x2, lane) + " L " + point(x2, y2);
  }
  append_line(out, edge, std::move(d), x2, y2,
              rows ? FlowDirection::RightLeft : FlowDirection::BottomUp, theme);
  append_loop_label(out, edge, lane, rows ? (y1 + y2) / 2.0f : (x1 + x2) / 2.0f, rows, theme);
}

// An edge that closes a cycle from `f` back to `t` on a level before it, drawn
// through the gaps between the rows (columns). Along the
// flow it leaves `f` through the side facing the flow, a quarter of the box's
// width (height) past its centre, runs to the middle of the gap beyond f's row,
// along that gap to `lane`, along the lane to the middle of the gap before t's
// row, along that gap back to a quarter past t's centre, and into t through the
// side facing the flow's start, the head there pointing the way the flow runs.
// Boxes are 46 px high, so a gap between rows is 74 px high and the runs in it,
// `offset` from its middle so that loops sharing a gap stay apart, pass no box.
// Columns are 200 px apart while boxes grow with their labels, so a run between
// columns can touch a box wider than 168 px there, as forward edges can.
void append_loop_edge(model::NodeList& out, const FlowEdge& edge, const NodePlacement& f,
                      const NodePlacement& t, float lane, float offset, FlowDirection direction,
                      const MermaidTheme& theme) {
  const bool rows = runs_in_rows(direction);
  // +1 where the flow runs towards larger coordinates (down, right).
  const float s =
      direction == FlowDirection::TopDown || direction == FlowDirection::LeftRight ? 1.0f : -1.0f;
  const float half_gap = (rows ? kRowPitch : kColumnPitch) / 2.0f;
  // Positions along the flow (y in rows, x in columns) and across it.
  const auto along = [rows](const NodePlacement& p) { return rows ? p.cy : p.cx; };
  const auto half_along = [rows](const NodePlacement& p) { return (rows ? p.height : p.width) / 2.0f; };
  const auto quarter_across = [rows](const NodePlacement& p) {
    return rows ? p.cx + p.width / 4.0f : p.cy + p.height / 4.0f;
  };
  const float from_across = quarter_across(f);
  const float to_across = quarter_across(t);
  const float leave = along(f) + s * half_along(f);
  const float enter = along(t) - s * half_along(t);
  const float gap_after = along(f) + s * (half_gap + offset);
  const float gap_before = along(t) - s * (half_gap - offset);
  const auto at = [rows](float across, float on_flow) {
    return rows ? point(across, on_flow) : point(on_flow, across);
  };
  std::string d = "M " + at(from_across, leave) + " L " + at(from_across, gap_after) + " L " +
                  at(lane, gap_after) + " L " + at(lane, gap_before) + " L " +
                  at(to_across, gap_before) + " L " + at(to_across, enter);
  const float tip_x = rows ? to_across : enter;
  const float tip_y = rows ? enter : to_across;
  append_line(out, edge, std::move(d), tip_x, tip_y, direction, theme);
  append_loop_label(out, edge, lane, (gap_after + gap_before) / 2.0f, rows, theme);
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

}  // namespace

model::NodeList layout_flowchart(std::string_view text, const MermaidTheme& theme) {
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
  model::NodeList out;
  if (chart.nodes.nodes().empty()) return out;
  const Levels levels = node_levels(chart);
  const std::vector<NodePlacement> placement = place_nodes(chart, levels.of_node, theme);
  const bool rows = runs_in_rows(chart.direction);
  const LoopLanes lanes(levels.of_node, placement, rows);
  std::size_t loops = 0;  // loop edges drawn so far, self-loops included
  std::vector<std::size_t> self_loops(placement.size(), 0);  // by node
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const FlowEdge& edge = chart.edges[e];
    const std::size_t from = chart.nodes.index(edge.from);
    const std::size_t to = chart.nodes.index(edge.to);
    if (!levels.closes_cycle[e]) {
      append_edge(out, edge, placement[from], placement[to], chart.direction, theme);
      continue;
    }
    const std::size_t k = loops++;
    if (from == to) {
      const float lane = lanes.beside(placement[from], self_loops[from]++);
      append_self_loop(out, edge, placement[from], lane, rows, theme);
      continue;
    }
    // Five offsets, -16 to 16 px, repeating: loops that run in the same gap keep apart.
    const float offset = 8.0f * (static_cast<float>(k % 5) - 2.0f);
    const float lane = lanes.between(levels.of_node[from], levels.of_node[to], k);
    append_loop_edge(out, edge, placement[from], placement[to], lane, offset, chart.direction, theme);
  }
  for (std::size_t i = 0; i < chart.nodes.nodes().size(); ++i) {
    append_node(out, chart.nodes.nodes()[i], placement[i], theme);
  }
  return out;
}

}  // namespace orvane::charts
