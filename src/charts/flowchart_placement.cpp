// Flowchart placement: self-loops planned beside their boxes, boxes of a rank
// spaced along it, and ranks at the fixed pitches, columns moved apart where
// wide boxes would meet.
#include "charts/flowchart_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "charts/text_estimate.h"

namespace orvane::charts::flow {
namespace {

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
      beyond += kLabelSize + 2.0f * kBackingPad + kLabelClearance;
    }
  }
  return out;
}

// A label beside its own loop keeps within this of the loop's line.
constexpr float kLabelReach = 14.0f;

}  // namespace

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

// Beyond the outermost self-loop the labels stand clear of every line, but a
// label there lies far from its own loop once two labelled loops, or three
// loops, beside one box put more than one lane between: then each labelled
// self-loop keeps its label beside its own lane and the next lane steps past
// it. In rows a label stands 6 px beyond its lane on the box's middle, inside
// the loop (whose outward and inward runs pass 10 px either side of that
// middle) and the next lane 6 px past the label's backing. In columns a label
// stands on its lane, right of the loop's runs (its text 6 px right of them),
// and lanes whose labels would meet stand 21 px apart (the backing's 17 and
// the 4 px backings keep), the first no nearer its box than that clearance.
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
        if (each[j] && labelled_lane) {
          lane = std::max(lane, *labelled_lane + kLabelSize + 2.0f * kBackingPad + kLabelClearance);
        }
      }
    }
    // A label on its lane keeps its clearance from its own box.
    if (!axes.rows && each[j]) {
      lane = std::max(lane, axes.far_side(p) + kLabelClearance + kBackingPad + kLabelSize / 2.0f);
    }
    plan.lanes[j] = lane;
    if (!each[j]) continue;
    plan.labels.push_back(axes.rows ? EdgeLabel{*each[j], lane + 6.0f, p.cy - kLabelSize / 2.0f}
                                    : EdgeLabel{*each[j], p.cx + 16.0f, lane - kLabelSize / 2.0f});
    labelled_lane = lane;
  }
  return plan;
}

namespace {

// How far beyond its box's far side a node's self-loops and their labels reach.
float self_loop_reach(const SelfLoopTable& self, std::size_t node, const Axes& axes) {
  if (self.count[node] == 0) return 0.0f;
  const NodePlacement origin{.cx = 0.0f, .cy = 0.0f, .width = 0.0f, .height = 0.0f};
  const SelfLoopPlan plan = plan_self_loops(self, node, origin, axes);
  float reach = plan.lanes.back();
  for (const EdgeLabel& label : plan.labels) reach = std::max(reach, axes.across(label.backing()).hi);
  return reach;
}

// Columns stand at the fixed pitch (and the room asked) whatever the widths of
// their boxes, but where a box would come within 40 px of a box of an earlier
// column (the space boxes of a row keep), its column and all after it move
// right until 40 px lie between them, whatever the boxes' heights: an edge
// between neighbouring columns always has 40 px to run and show its head.
// `widths` holds every box's width; returns the space added after each column
// beyond the pitch.
std::vector<float> columns_apart(const std::vector<std::vector<std::size_t>>& ranks, const std::vector<float>& widths,
                                 const std::vector<float>& asked) {
  constexpr float kColumnsApart = 40.0f;
  std::vector<float> gap = asked;
  float reach = -std::numeric_limits<float>::infinity();  // the right edge of the columns so far
  double extra = 0.0;  // summed in double so that it stays exact
  for (std::size_t c = 0; c < ranks.size(); ++c) {
    if (c > 0) extra += gap[c - 1];
    const float centre = kColumnPitch * static_cast<float>(c) + 120.0f + static_cast<float>(extra);
    float half = 0.0f;
    for (const std::size_t i : ranks[c]) half = std::max(half, widths[i] / 2.0f);
    if (const float more = reach + kColumnsApart - (centre - half); c > 0 && more > 0.0f) {
      gap[c - 1] += more;
      extra += more;
    }
    reach = std::max(reach, kColumnPitch * static_cast<float>(c) + 120.0f + static_cast<float>(extra) + half);
  }
  return gap;
}

}  // namespace

std::vector<float> space_after(const SelfLoopTable& self, const Axes& axes) {
  std::vector<float> space(self.count.size(), 40.0f);
  for (std::size_t i = 0; i < space.size(); ++i) {
    space[i] = std::max(40.0f, self_loop_reach(self, i, axes) + 12.0f);
  }
  return space;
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
    placement[i].width = std::max(estimated_width(nodes[i].label, theme.font_size, 0.65f), 60.0f) + 36.0f;
    placement[i].height = 46.0f;
  }
  const bool rows = runs_in_rows(chart.direction);
  if (room.before.empty()) {
    room = Room{.gap = std::vector<float>(max_level, 0.0f),
                .before = std::vector<float>(nodes.size(), 0.0f),
                .gap_asks = std::vector<int>(max_level, 0),
                .before_asks = std::vector<int>(nodes.size(), 0)};
  }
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
  std::vector<float> widths(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) widths[i] = placement[i].width;
  const std::vector<float> gap = rows ? room.gap : columns_apart(by_rank, widths, room.gap);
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

}  // namespace orvane::charts::flow
