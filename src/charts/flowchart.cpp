// Mermaid flowcharts: node and edge statements, levels by longest path from the
// nodes no edge enters (edges that close a loop left out), rows or columns at
// fixed pitches (flowchart_placement), straight or curved edges with triangular
// heads and their labels given room (flowchart_room), edges that close a loop
// routed around the boxes and the labels (flowchart_routing), self-loops beside
// their boxes, boxes whose corner radius stands for the node's shape, and every
// edge label last, on a backing that no line crosses.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "charts/diagram_text.h"
#include "charts/flowchart.h"
#include "charts/flowchart_placement.h"
#include "charts/flowchart_room.h"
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
  out.push_back(model::Text{.text = std::string(node.label),
                            .fonts = {},
                            .x = p.cx - estimated_width(node.label, theme.font_size, 0.55f) / 2.0f,
                            .y = baseline_below(p.cy - 0.4f * theme.font_size, theme.font_size),
                            .size = theme.font_size,
                            .color = theme.text_color,
                            .weight = 600});
}

// Each room asked grows by what was asked the first time, and by twice as
// much each time the same room is asked again: a place that more room moves
// as well (a label on another line through the gap, a loop's run) is reached
// in a few layouts rather than one small step at a time.
template <class Sizes, class Counts>
void grow(Sizes& room, Counts& times, const Sizes& asked) {
  for (std::size_t i = 0; i < room.size(); ++i) {
    if (!(asked[i] > 0.0f)) continue;
    room[i] += asked[i] * static_cast<float>(1u << std::min(times[i], 10));
    ++times[i];
  }
}

// A label stands over a loop's stretch from the third layout on: a stretch
// runs from its box's middle to the middle of the gap, so it grows with the
// gap and more room would not clear it. On the last layout it may stand over
// a self-loop as well.
Tier tier_of(int pass, int most_passes) {
  if (pass == most_passes) return Tier::OverLines;
  return pass > 2 ? Tier::OverLoops : Tier::OffLines;
}

}  // namespace

std::expected<FlowchartLayout, std::string> lay_out_flowchart(std::string_view text, const MermaidTheme& theme,
                                                             const FlowchartLimits& limits) {
  const Flowchart chart = read_flowchart(text);
  FlowchartLayout layout;
  model::NodeList& out = layout.nodes;
  if (chart.nodes.nodes().empty()) {
    layout.settled = true;
    return layout;
  }
  const Levels levels = node_levels(chart);
  const Axes axes{.rows = runs_in_rows(chart.direction)};
  const SelfLoopTable self = self_loop_table(chart, levels);
  const std::vector<float> space = space_after(self, axes);
  // Laid out at the fixed pitches first; while a label finds no clear place,
  // the gaps it asks for grow and the chart is laid out again, a bounded
  // number of times.
  const int most_passes = std::max(limits.most_passes, 1);
  RoomChecks checks{.used = 0, .most = limits.most_checks};
  Room room;
  Placed placed;
  std::vector<DrawnEdge> drawn;
  while (layout.passes < most_passes) {
    ++layout.passes;
    placed = place_nodes(chart, levels.of_node, space, theme, room);
    const FlowFrame frame = flow_frame(chart.direction, levels.of_node, placed.boxes, placed.ranks, room.outer);
    Asked asked{std::vector<float>(room.gap.size(), 0.0f), std::vector<float>(room.before.size(), 0.0f)};
    drawn = draw_edges(chart, levels, self, placed.boxes, frame, placed.ranks, tier_of(layout.passes, most_passes),
                       asked, checks);
    layout.checks = checks.used;
    if (checks.spent()) {
      return std::unexpected("flowchart labels need more room-making than the limit of " +
                             std::to_string(checks.most) +
                             " checks (about 3,000 labelled edges between one pair of boxes reach it); label fewer "
                             "edges or split the chart");
    }
    if (!asked.any) {
      layout.settled = true;
      break;
    }
    grow(room.gap, room.gap_asks, asked.gap);
    grow(room.before, room.before_asks, asked.before);
    grow(room.outer, room.outer_asks, asked.outer);
  }
  const std::vector<NodePlacement>& placement = placed.boxes;

  for (std::size_t e = 0; e < chart.edges.size(); ++e) append_line(out, chart.edges[e], drawn[e], theme);
  for (std::size_t i = 0; i < chart.nodes.nodes().size(); ++i) {
    append_node(out, chart.nodes.nodes()[i], placement[i], theme);
  }
  for (const DrawnEdge& e : drawn) {
    if (e.label) append_label(out, *e.label, theme);
  }
  return layout;
}

std::expected<model::NodeList, std::string> layout_flowchart(std::string_view text, const MermaidTheme& theme) {
  auto layout = lay_out_flowchart(text, theme);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return std::move(layout->nodes);
}

}  // namespace orvane::charts
