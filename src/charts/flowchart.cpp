// Mermaid flowcharts: node and edge statements, levels by longest path from the
// nodes no edge enters (edges that close a loop left out), rows or columns at
// fixed pitches, straight or curved edges with triangular heads, edges that
// close a loop routed around the boxes and the labels, self-loops beside their
// boxes, boxes whose corner radius stands for the node's shape, and every edge
// label last, on a backing that no line crosses.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "charts/diagram_text.h"
#include "charts/flowchart_routing.h"
#include "charts/flowchart_statements.h"
#include "charts/mermaid.h"
#include "charts/text_estimate.h"

namespace orvane::charts {
namespace {

using namespace flow;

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

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------

// Each node's self-loops: how many, their labels in edge-list order, and each
// self-loop's label (or none) in edge-list order.
struct SelfLoopTable {
  std::vector<std::size_t> count;
  std::vector<std::vector<std::string_view>> labels;
  std::vector<std::vector<std::optional<std::string_view>>> each;
};

SelfLoopTable self_loop_table(const Flowchart& chart, const Levels& levels) {
  const std::size_t n = chart.nodes.nodes().size();
  SelfLoopTable table{std::vector<std::size_t>(n, 0), std::vector<std::vector<std::string_view>>(n),
                      std::vector<std::vector<std::optional<std::string_view>>>(n)};
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const FlowEdge& edge = chart.edges[e];
    if (edge.from != edge.to || !levels.closes_cycle[e]) continue;
    const std::size_t i = chart.nodes.index(edge.from);
    ++table.count[i];
    if (edge.label) table.labels[i].push_back(*edge.label);
    table.each[i].push_back(edge.label);
  }
  return table;
}

// A node's self-loops as placed: each one's lane across, and the labels of
// those that have one, in edge-list order.
struct SelfLoopPlan {
  std::vector<float> lanes;
  std::vector<EdgeLabel> labels;
  bool stepped = false;  // each label beside its own lane
};

// A label beside its own loop keeps within this of the loop's line.
constexpr float kLabelReach = 14.0f;

// Beyond the outermost self-loop the labels stand clear of every line, but a
// label there lies far from its own loop once two labelled loops, or three
// loops, beside one box put more than one lane between: then each labelled
// self-loop keeps its label beside its own lane and the next lane steps past
// it. In rows a label stands 6 px beyond its lane on the box's middle, inside
// the loop (whose outward and inward runs pass 10 px either side of that
// middle) and the next lane 6 px past the label's backing. In columns a label
// stands on its lane, right of the loop's runs (its text 6 px right of them),
// and lanes whose labels would meet stand 19 px apart (the backing's 17 and 2).
SelfLoopPlan plan_self_loops(const SelfLoopTable& self, std::size_t node, const NodePlacement& p,
                             const Axes& axes) {
  SelfLoopPlan plan;
  const auto& each = self.each[node];
  for (std::size_t j = 0; j < each.size(); ++j) plan.lanes.push_back(axes.far_side(p) + self_lane_offset(j));
  plan.labels = self_loop_labels(self.labels[node], self.count[node], p, axes);
  bool near = true;
  for (std::size_t j = 0, m = 0; j < each.size(); ++j) {
    if (each[j]) near = near && axes.across(plan.labels[m++].backing()).lo - plan.lanes[j] <= kLabelReach;
  }
  if (near) return plan;
  plan.stepped = true;
  plan.labels.clear();
  float lane = axes.far_side(p) + self_lane_offset(0);
  std::optional<float> labelled_lane;  // the lane of the last labelled loop so far
  for (std::size_t j = 0; j < each.size(); ++j) {
    if (j > 0) {
      const bool previous_labelled = each[j - 1].has_value();
      if (axes.rows) {
        lane = previous_labelled ? plan.labels.back().backing().right + 6.0f : lane + 8.0f;
      } else {
        lane += 8.0f;
        if (each[j] && labelled_lane) lane = std::max(lane, *labelled_lane + kLabelSize + 2.0f * kBackingPad + 2.0f);
      }
    }
    plan.lanes[j] = lane;
    if (!each[j]) continue;
    plan.labels.push_back(axes.rows ? EdgeLabel{*each[j], lane + 6.0f, p.cy - kLabelSize / 2.0f}
                                    : EdgeLabel{*each[j], p.cx + 16.0f, lane - kLabelSize / 2.0f});
    labelled_lane = lane;
  }
  return plan;
}

// How far beyond its box's far side a node's self-loops and their labels reach.
float self_loop_reach(const SelfLoopTable& self, std::size_t node, const Axes& axes) {
  if (self.count[node] == 0) return 0.0f;
  const NodePlacement origin{.cx = 0.0f, .cy = 0.0f, .width = 0.0f, .height = 0.0f};
  const SelfLoopPlan plan = plan_self_loops(self, node, origin, axes);
  float reach = plan.lanes.back();
  for (const EdgeLabel& label : plan.labels) reach = std::max(reach, axes.across(label.backing()).hi);
  return reach;
}

// Boxes of a level stand 40 px apart, and further where the first box's
// self-loops and their labels need more: they keep 12 px from the next box.
std::vector<float> space_after(const SelfLoopTable& self, const Axes& axes) {
  std::vector<float> space(self.count.size(), 40.0f);
  for (std::size_t i = 0; i < space.size(); ++i) {
    space[i] = std::max(40.0f, self_loop_reach(self, i, axes) + 12.0f);
  }
  return space;
}

// Boxes placed, and the middle of each rank along the flow (rows from the top,
// columns from the left).
struct Placed {
  std::vector<NodePlacement> boxes;
  std::vector<float> ranks;
};

// The room a chart makes beyond the fixed pitches: more space between two
// neighbouring ranks, by the gap after each rank (rows from the top, columns
// from the left), and more space before a box within its rank, by node.
struct Room {
  std::vector<float> gap;
  std::vector<float> before;
  std::array<float, 2> outer{0.0f, 0.0f};  // before the first rank and after the last, for loops
};

// Whether two areas share more than a sliver: path numbers are written to a
// tenth of a pixel.
bool overlap(const Area& a, const Area& b) {
  constexpr float kSliver = 0.1f;
  return a.left < b.right - kSliver && b.left < a.right - kSliver && a.top < b.bottom - kSliver &&
         b.top < a.bottom - kSliver;
}

Area box_area(const NodePlacement& p) {
  return {p.cx - p.width / 2.0f, p.cy - p.height / 2.0f, p.cx + p.width / 2.0f, p.cy + p.height / 2.0f};
}

// Columns stand at the fixed pitch (and the room asked) whatever the widths of
// their boxes, but where a box would overlap a box of an earlier column, its
// column (and all after it) moves right until 40 px lie between them, the
// space boxes of a row keep. `boxes` holds every box's centre y and width;
// returns the space added after each column beyond the pitch.
std::vector<float> columns_apart(const std::vector<std::vector<std::size_t>>& ranks, std::vector<NodePlacement> boxes,
                                 const std::vector<float>& asked) {
  std::vector<float> gap = asked;
  std::vector<float> reach(ranks.size(), -std::numeric_limits<float>::infinity());  // right edges, columns 0..c
  double extra = 0.0;  // summed in double so that it stays exact
  for (std::size_t c = 0; c < ranks.size(); ++c) {
    if (c > 0) extra += gap[c - 1];
    const auto at = [&]() {
      for (const std::size_t i : ranks[c]) {
        boxes[i].cx = kColumnPitch * static_cast<float>(c) + 120.0f + static_cast<float>(extra);
      }
    };
    at();
    float more = 0.0f;
    for (std::size_t before = c; before-- > 0;) {
      float left = std::numeric_limits<float>::infinity();
      for (const std::size_t i : ranks[c]) left = std::min(left, box_area(boxes[i]).left);
      if (reach[before] <= left) break;
      for (const std::size_t j : ranks[before]) {
        for (const std::size_t i : ranks[c]) {
          if (overlap(box_area(boxes[j]), box_area(boxes[i]))) {
            more = std::max(more, box_area(boxes[j]).right + 40.0f - box_area(boxes[i]).left);
          }
        }
      }
    }
    if (more > 0.0f) {
      gap[c - 1] += more;
      extra += more;
      at();
    }
    reach[c] = c > 0 ? reach[c - 1] : reach[c];
    for (const std::size_t i : ranks[c]) reach[c] = std::max(reach[c], box_area(boxes[i]).right);
  }
  return gap;
}

Placed place_nodes(const Flowchart& chart, const std::vector<std::size_t>& levels, const std::vector<float>& space,
                   const MermaidTheme& theme, Room& room) {
  const auto& nodes = chart.nodes.nodes();
  const std::size_t max_level = *std::ranges::max_element(levels);
  const bool reversed =
      chart.direction == FlowDirection::BottomUp || chart.direction == FlowDirection::RightLeft;
  std::vector<std::vector<std::size_t>> by_rank(max_level + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) by_rank[reversed ? max_level - levels[i] : levels[i]].push_back(i);

  Placed placed{std::vector<NodePlacement>(nodes.size()), {}};
  std::vector<NodePlacement>& placement = placed.boxes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto n = static_cast<float>(scalar_count(nodes[i].label));
    placement[i].width = std::max(n * theme.font_size * 0.65f, 60.0f) + 36.0f;
    placement[i].height = 46.0f;
  }
  const bool rows = runs_in_rows(chart.direction);
  if (room.gap.empty()) room = Room{std::vector<float>(max_level, 0.0f), std::vector<float>(nodes.size(), 0.0f)};
  // The space between the boxes of a rank: 40 x (k - 1) without self-loops
  // and the room asked.
  const auto spacing_of = [&](const std::vector<std::size_t>& members) {
    float spacing = 0.0f;
    for (std::size_t m = 0; m + 1 < members.size(); ++m) spacing += space[members[m]];
    for (const std::size_t i : members) spacing += room.before[i];
    return spacing;
  };
  // Across the flow each box's place depends on its rank alone.
  for (std::size_t r = 0; r <= max_level && !rows; ++r) {
    const auto& members = by_rank[r];
    const float total = 46.0f * static_cast<float>(members.size()) + spacing_of(members);
    float top = std::max(50.0f, 350.0f - total / 2.0f);
    for (const std::size_t i : members) {
      top += room.before[i];
      placement[i].cy = top + 23.0f;
      top = top + (46.0f + space[i]);
    }
  }
  const std::vector<float> gap = rows ? room.gap : columns_apart(by_rank, placement, room.gap);
  // The room before each rank, summed in double so that it stays exact.
  double extra = 0.0;
  for (std::size_t r = 0; r <= max_level; ++r) {
    if (r > 0) extra += gap[r - 1];
    const auto& members = by_rank[r];
    if (rows) {
      const float spacing = spacing_of(members);
      const float y = kRowPitch * static_cast<float>(r) + 90.0f + static_cast<float>(extra);
      placed.ranks.push_back(y);
      float total = 0.0f;
      for (const std::size_t i : members) total += placement[i].width;
      total += spacing;
      float left = std::max(50.0f, 450.0f - total / 2.0f);
      for (const std::size_t i : members) {
        left += room.before[i];
        placement[i].cx = left + placement[i].width / 2.0f;
        placement[i].cy = y;
        left = left + placement[i].width + space[i];
      }
    } else {
      const float x = kColumnPitch * static_cast<float>(r) + 120.0f + static_cast<float>(extra);
      placed.ranks.push_back(x);
      for (const std::size_t i : members) placement[i].cx = x;
    }
  }
  return placed;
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

// A forward edge's line: straight where its ends nearly line up, else an
// S-curve leaving and entering along the flow.
struct ForwardLine {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool curve = false;
  bool rows = true;

  // The point at t, from 0 at the start to 1 at the head.
  [[nodiscard]] std::pair<float, float> at(float t) const {
    if (!curve) return {x1 + (x2 - x1) * t, y1 + (y2 - y1) * t};
    // Rows: (x1, y1), (x1, my), (x2, my), (x2, y2); columns: (x1, y1), (mx, y1), (mx, y2), (x2, y2).
    const float u = 1.0f - t;
    const float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
    const float mx = (x1 + x2) / 2.0f, my = (y1 + y2) / 2.0f;
    return rows ? std::pair{a * x1 + b * x1 + c * x2 + d * x2, a * y1 + (b + c) * my + d * y2}
                : std::pair{a * x1 + (b + c) * mx + d * x2, a * y1 + b * y1 + c * y2 + d * y2};
  }
};

ForwardLine forward_line(const NodePlacement& f, const NodePlacement& t, FlowDirection direction) {
  ForwardLine line{.rows = runs_in_rows(direction)};
  float& x1 = line.x1;
  float& y1 = line.y1;
  float& x2 = line.x2;
  float& y2 = line.y2;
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
  line.curve = !(std::fabs(x1 - x2) < 5.0f || std::fabs(y1 - y2) < 5.0f);
  return line;
}

// A forward edge: straight or an S-curve between the facing sides of its boxes,
// its label centred 10 px above the middle of the two ends.
DrawnEdge forward_edge(const FlowEdge& edge, const ForwardLine& line, FlowDirection direction) {
  const float x1 = line.x1, y1 = line.y1, x2 = line.x2, y2 = line.y2;
  DrawnEdge out{.tip_x = x2, .tip_y = y2, .head = direction};
  if (!line.curve) {
    out.d = "M " + point(x1, y1) + " L " + point(x2, y2);
  } else if (line.rows) {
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


// The route of a loop edge from `f` back to `t`: out of f's side facing the
// flow at its stretch across, to its place in the gap beyond f's level, along
// the gap to its lane, along the lane to its place in the gap before t's level,
// back along that gap and into t's side facing the flow's start, the head
// pointing the way the flow runs.
DrawnEdge loop_edge(const Loop& loop, const NodePlacement& f, const NodePlacement& t,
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
               at(loop.lane, gap_after) + " L " + at(loop.lane, gap_before) + " L " + at(to_across, gap_before) +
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

// ---------------------------------------------------------------------------
// Room: where boxes and labels stand
// ---------------------------------------------------------------------------

// The boxes and labels standing so far, found through the cells of a grid
// they touch; an area wider than a few cells is kept aside and always checked.
class Taken {
 public:
  // The first area taken that `a` overlaps, if any.
  [[nodiscard]] std::optional<Area> first_over(const Area& a) const {
    for (const std::size_t i : wide_) {
      if (overlap(areas_[i], a)) return areas_[i];
    }
    std::optional<Area> found;
    if (!cells_of(a, [&](std::uint64_t key) {
          const auto it = cells_.find(key);
          if (it == cells_.end()) return true;
          for (const std::size_t i : it->second) {
            if (overlap(areas_[i], a)) {
              found = areas_[i];
              return false;
            }
          }
          return true;
        })) {
      // Wider than the grid serves: checked against everything.
      for (const Area& b : areas_) {
        if (overlap(b, a)) return b;
      }
    }
    return found;
  }
  [[nodiscard]] const Area& area(std::size_t i) const { return areas_[i]; }
  // Calls `visit` with the index of every area taken that `a` may meet (those
  // in the cells it touches, and the wide ones; some more than once).
  template <class Visit>
  void each_near(const Area& a, Visit visit) const {
    for (const std::size_t i : wide_) visit(i);
    if (!cells_of(a, [&](std::uint64_t key) {
          if (const auto it = cells_.find(key); it != cells_.end()) {
            for (const std::size_t i : it->second) visit(i);
          }
          return true;
        })) {
      for (std::size_t i = 0; i < areas_.size(); ++i) visit(i);
    }
  }
  void take(const Area& a) {
    const std::size_t i = areas_.size();
    areas_.push_back(a);
    if (!cells_of(a, [&](std::uint64_t key) { return cells_[key].push_back(i), true; })) wide_.push_back(i);
  }

 private:
  static constexpr float kCell = 128.0f;
  static constexpr std::int64_t kMostCells = 16;
  // Calls `visit` with each cell `a` touches until it returns false; false
  // without a call where `a` touches more than kMostCells cells each way.
  template <class Visit>
  bool cells_of(const Area& a, Visit visit) const {
    const auto cell = [](float v) { return static_cast<std::int64_t>(std::floor(static_cast<double>(v) / kCell)); };
    const std::int64_t x0 = cell(a.left), x1 = cell(a.right), y0 = cell(a.top), y1 = cell(a.bottom);
    if (x1 - x0 >= kMostCells || y1 - y0 >= kMostCells) return false;
    for (std::int64_t x = x0; x <= x1; ++x) {
      for (std::int64_t y = y0; y <= y1; ++y) {
        if (!visit((static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y))) return true;
      }
    }
    return true;
  }
  std::vector<Area> areas_;
  std::vector<std::size_t> wide_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
};

// The room a layout asks for before its next try: more space in each gap
// between neighbouring ranks, and whether any was asked.
struct Asked {
  std::vector<float> gap;
  std::vector<float> before;
  std::array<float, 2> outer{0.0f, 0.0f};
  bool any = false;
};

// What a gap grows by where loops passing it find no place clear of labels.
constexpr float kGrowCrowdedGap = 24.0f;

// Asks the gap between ranks that holds `along` (or the room before the first
// rank or after the last) for `more` px.
void ask_room(Asked& asked, const std::vector<float>& ranks, float along, float more) {
  const auto after = static_cast<std::ptrdiff_t>(std::ranges::upper_bound(ranks, along) - ranks.begin()) - 1;
  float& room = after < 0 ? asked.outer[0]
                : static_cast<std::size_t>(after) >= asked.gap.size() ? asked.outer[1]
                                                                        : asked.gap[static_cast<std::size_t>(after)];
  room = std::max(room, more);
  asked.any = true;
}

// Which end of its edge a moved label looks at first: the edges of a fan
// spread apart at the end away from their shared box.
enum class Toward { Either, Start, End };

// A forward edge's label where the middle of its edge is taken: the place
// along its own line nearest the middle (the label centred on the line) where
// its backing keeps 4 px from every box and label standing so far, and no self-loop nor
// the stretch where a loop leaves or enters its box (on the last try, if it
// must, over those). The line is tried at
// 64 points for each rank it spans, at most 4,096, nearest the middle first
// (on the side `toward` names first, if any).
std::optional<EdgeLabel> label_along_line(std::string_view text, const ForwardLine& line, std::size_t ranks,
                                          Toward toward, const Taken& taken, const Taken& lines, bool over_lines) {
  const std::size_t steps = std::min<std::size_t>(64 * std::max<std::size_t>(ranks, 1), 4096);
  const std::size_t half = steps / 2;
  // The places in the order they are tried, as steps from the start.
  std::vector<std::size_t> order;
  order.reserve(steps);
  for (std::size_t k = 1; k < half; ++k) {
    if (toward != Toward::Start) order.push_back(half + k);
    if (toward != Toward::End) order.push_back(half - k);
  }
  for (std::size_t k = 1; k < half && toward != Toward::Either; ++k) {
    order.push_back(toward == Toward::End ? half - k : half + k);
  }
  const float width = label_width(text);
  for (const bool off_lines : {true, false}) {
    if (!off_lines && !over_lines) break;
    for (const std::size_t at : order) {
      const auto [x, y] = line.at(static_cast<float>(at) / static_cast<float>(steps));
      const EdgeLabel label{text, x - width / 2.0f, y - kLabelSize / 2.0f};
      // 4 px clear of what stands, so that a loop leaving a box can pass between.
      const Area b = label.backing();
      const Area clear{b.left - 4.0f, b.top - 4.0f, b.right + 4.0f, b.bottom + 4.0f};
      if (!taken.first_over(clear) && !(off_lines && lines.first_over(b))) return label;
    }
  }
  return std::nullopt;
}

// Every edge as drawn, in edge-list order: self-loops first, then forward
// edges, their labels kept clear of the boxes and the labels before them, then
// the loops, routed past them. Where a label finds no clear place, the room
// for it is asked of the gap where it stands.
std::vector<DrawnEdge> draw_edges(const Flowchart& chart, const Levels& levels, const SelfLoopTable& self,
                                  const std::vector<NodePlacement>& placement, const FlowFrame& frame,
                                  const std::vector<float>& ranks, bool last_try, Asked& asked) {
  const Axes& axes = frame.axes;
  const auto along_middle = [&axes](const Area& a) { return (axes.along(a).lo + axes.along(a).hi) / 2.0f; };
  const auto more_for = [&axes](const Area& a, const Area& b) {  // to move two areas apart along the flow
    const Span p = axes.along(a), q = axes.along(b);
    return std::min(p.hi, q.hi) - std::max(p.lo, q.lo) + 4.0f;
  };
  std::vector<DrawnEdge> drawn(chart.edges.size());
  Standing standing;
  // Where nothing is labelled, nothing needs a place.
  const bool labelled = std::ranges::any_of(chart.edges, [](const FlowEdge& e) { return e.label.has_value(); });
  Taken taken;
  if (labelled) {
    for (const NodePlacement& p : placement) taken.take(box_area(p));
  }
  // Self-loops, each node's placed at its first.
  std::vector<std::optional<SelfLoopPlan>> plans(placement.size());
  std::vector<std::size_t> self_drawn(placement.size(), 0), self_labelled(placement.size(), 0);
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const FlowEdge& edge = chart.edges[e];
    const std::size_t from = chart.nodes.index(edge.from);
    if (levels.closes_cycle[e] && edge.from == edge.to && !plans[from]) {
      plans[from] = plan_self_loops(self, from, placement[from], axes);
      for (EdgeLabel& label : plans[from]->labels) {
        if (!axes.rows && !plans[from]->stepped) label.x = clear_of_next_columns(label, levels.of_node[from], frame);
        if (const auto over = taken.first_over(label.backing())) {
          ask_room(asked, ranks, (along_middle(label.backing()) + along_middle(*over)) / 2.0f,
                   more_for(label.backing(), *over));
        }
        taken.take(label.backing());
      }
    }
  }
  // Where the lines of self-loops and loops will stand beside their boxes: a
  // label moves off a self-loop and off where a loop leaves or enters its box,
  // and a moved label keeps off both.
  Taken lines, self_lines;
  const auto area = [&axes](Span along, Span across) {
    return axes.rows ? Area{across.lo, along.lo, across.hi, along.hi} : Area{along.lo, across.lo, along.hi, across.hi};
  };
  for (std::size_t i = 0; i < placement.size(); ++i) {
    if (!plans[i]) continue;
    const NodePlacement& p = placement[i];
    // Its runs 10 px either side of the side's middle, and the head (7 px more).
    const Area loops_beside = area({axes.along(p) - 18.0f, axes.along(p) + 18.0f}, {axes.far_side(p), plans[i]->lanes.back() + 2.0f});
    lines.take(loops_beside);
    self_lines.take(loops_beside);
  }
  for (std::size_t e = 0; e < chart.edges.size() && labelled; ++e) {
    const FlowEdge& edge = chart.edges[e];
    if (!levels.closes_cycle[e] || edge.from == edge.to) continue;
    for (const bool first : {true, false}) {
      const std::size_t node = chart.nodes.index(first ? edge.from : edge.to);
      const auto level = static_cast<std::ptrdiff_t>(levels.of_node[node]);
      const Span gap = frame.gap(first ? level : level - 1);
      const float across = loop_across(placement[node], axes.rows);
      // From the box's middle to the middle of the gap, as wide as a head; no
      // label stands on the first 8 px out of the box.
      const float middle = (gap.lo + gap.hi) / 2.0f;
      const Span u = first ? Span{frame.centre_of(level), middle} : Span{middle, frame.centre_of(level)};
      lines.take(area(frame.along(u), {across - 8.0f, across + 8.0f}));
      const Span end = first ? Span{frame.centre_of(level), gap.lo + 8.0f} : Span{gap.hi - 8.0f, frame.centre_of(level)};
      self_lines.take(area(frame.along(end), {across - 8.0f, across + 8.0f}));
    }
  }
  // How many labelled forward edges leave and enter each box.
  std::vector<std::size_t> fanned_out(placement.size(), 0), fanned_in(placement.size(), 0);
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    if (levels.closes_cycle[e] || !chart.edges[e].label) continue;
    ++fanned_out[chart.nodes.index(chart.edges[e].from)];
    ++fanned_in[chart.nodes.index(chart.edges[e].to)];
  }
  std::vector<Loop> loops;
  std::vector<ForwardLine> forward_lines;
  for (std::size_t e = 0; e < chart.edges.size(); ++e) {
    const FlowEdge& edge = chart.edges[e];
    const std::size_t from = chart.nodes.index(edge.from);
    const std::size_t to = chart.nodes.index(edge.to);
    const NodePlacement& p = placement[from];
    if (!levels.closes_cycle[e]) {
      const ForwardLine line = forward_line(p, placement[to], chart.direction);
      forward_lines.push_back(line);
      drawn[e] = forward_edge(edge, line, chart.direction);
      const std::size_t a = levels.of_node[from], b = levels.of_node[to];
      if (drawn[e].label &&
          (taken.first_over(drawn[e].label->backing()) || self_lines.first_over(drawn[e].label->backing()))) {
        if (auto moved = label_along_line(*edge.label, line, std::max(a, b) - std::min(a, b),
                                           fanned_out[from] > 1 && fanned_out[from] >= fanned_in[to] ? Toward::End
                                           : fanned_in[to] > 1                                       ? Toward::Start
                                                                                                     : Toward::Either,
                                           taken, lines, last_try)) {
          drawn[e].label = moved;
        } else {
          const Area backing = drawn[e].label->backing();
          ask_room(asked, ranks, along_middle(backing), axes.along(backing).hi - axes.along(backing).lo + 4.0f);
        }
      }
      if (drawn[e].label) {
        taken.take(drawn[e].label->backing());
        standing.labels.push_back(*drawn[e].label);
      }
      if (std::max(a, b) - std::min(a, b) > 1) {
        const NodePlacement& q = placement[to];
        standing.long_lines.push_back(Area{std::min(p.cx, q.cx), std::min(p.cy, q.cy), std::max(p.cx, q.cx),
                                           std::max(p.cy, q.cy)});
      }
    } else if (from == to) {
      const SelfLoopPlan& plan = *plans[from];
      const float lane = plan.lanes[self_drawn[from]++];
      drawn[e] = self_loop(p, lane, axes.rows);
      if (edge.label) {
        drawn[e].label = plan.labels[self_labelled[from]++];
        standing.labels.push_back(*drawn[e].label);
      }
      standing.self_lanes.push_back({{axes.along(p) - 10.0f, axes.along(p) + 10.0f}, lane});
    } else {
      loops.push_back({.edge = e, .from = from, .to = to, .text = edge.label});
    }
  }
  // A self-loop's label that a forward edge passes under moves: where the edge
  // passes in a gap, that gap grows; where it passes through the label's rank,
  // the label's box moves across, clear of the edge.
  Taken self_labels;
  std::vector<std::size_t> label_node;
  for (std::size_t i = 0; i < placement.size(); ++i) {
    if (!plans[i]) continue;
    for (const EdgeLabel& label : plans[i]->labels) self_labels.take(label.backing()), label_node.push_back(i);
  }
  if (!label_node.empty()) {
    for (const ForwardLine& line : forward_lines) {
      const std::size_t samples = line.curve ? 64 : 1;
      for (std::size_t k = 0; k < samples; ++k) {
        const auto [ax, ay] = line.at(static_cast<float>(k) / static_cast<float>(samples));
        const auto [bx, by] = line.at(static_cast<float>(k + 1) / static_cast<float>(samples));
        const Area segment{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
        self_labels.each_near(segment, [&](std::size_t j) {
          const Area& label = self_labels.area(j);
          if (!(segment.left < label.right && segment.right > label.left && segment.top < label.bottom &&
                segment.bottom > label.top)) {
            return;
          }
          const NodePlacement& box = placement[label_node[j]];
          const Span band{axes.along(box) - axes.half_along(box), axes.along(box) + axes.half_along(box)};
          const Span along = axes.along(segment);
          const float middle = (std::max(along.lo, axes.along(label).lo) + std::min(along.hi, axes.along(label).hi)) / 2.0f;
          if (middle > band.lo && middle < band.hi) {
            // Twice the shift: the rank stays centred.
            const float shift = axes.across(segment).hi - axes.across(label).lo + 4.0f;
            asked.before[label_node[j]] = std::max(asked.before[label_node[j]], 2.0f * shift);
            asked.any = true;
          } else {
            ask_room(asked, ranks, middle, axes.along(label).hi - axes.along(label).lo + 4.0f);
          }
        });
      }
    }
  }
  // A gap where loops find no place clear of the labels there grows.
  for (const Span gap : route_loops(loops, frame, levels.of_node, placement, standing)) {
    ask_room(asked, ranks, (gap.lo + gap.hi) / 2.0f, kGrowCrowdedGap);
  }
  for (const Loop& loop : loops) {
    drawn[loop.edge] = loop_edge(loop, placement[loop.from], placement[loop.to], frame, chart.direction);
    drawn[loop.edge].label = loop.label;
    if (!loop.label) continue;
    if (const auto over = taken.first_over(loop.label->backing())) {
      ask_room(asked, ranks, (along_middle(loop.label->backing()) + along_middle(*over)) / 2.0f,
               more_for(loop.label->backing(), *over));
    }
    taken.take(loop.label->backing());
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
  const std::vector<float> space = space_after(self, axes);
  // Laid out at the fixed pitches first; while a label finds no clear place,
  // the gaps it asks for grow and the chart is laid out again, a bounded
  // number of times.
  constexpr int kMostTries = 48;
  Room room;
  Placed placed;
  std::vector<DrawnEdge> drawn;
  for (int attempt = 0; attempt < kMostTries; ++attempt) {
    placed = place_nodes(chart, levels.of_node, space, theme, room);
    const FlowFrame frame = flow_frame(chart.direction, levels.of_node, placed.boxes, placed.ranks, room.outer);
    Asked asked{std::vector<float>(room.gap.size(), 0.0f), std::vector<float>(room.before.size(), 0.0f)};
    drawn = draw_edges(chart, levels, self, placed.boxes, frame, placed.ranks, attempt + 1 == kMostTries, asked);
    if (!asked.any) break;
    for (std::size_t g = 0; g < room.gap.size(); ++g) room.gap[g] += asked.gap[g];
    for (std::size_t i = 0; i < room.before.size(); ++i) room.before[i] += asked.before[i];
    for (std::size_t k = 0; k < 2; ++k) room.outer[k] += asked.outer[k];
  }
  const std::vector<NodePlacement>& placement = placed.boxes;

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
