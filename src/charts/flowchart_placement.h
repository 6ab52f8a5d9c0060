// Placement of a flowchart's boxes: each node's level read from the edges,
// its self-loops planned beside its box, and the ranks (rows or columns) laid
// out at the fixed pitches plus the room a layout asked for. Pure; callable
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "charts/flowchart_routing.h"
#include "charts/flowchart_statements.h"
#include "charts/mermaid.h"

namespace orvane::charts::flow {

// Each node's level (rank along the flow, before a reversed direction turns it
// round) and which edges close a cycle.
struct Levels {
  std::vector<std::size_t> of_node;  // by node index
  std::vector<bool> closes_cycle;    // by edge index
};

// Each node's self-loops: how many, their labels in edge-list order, and each
// self-loop's label (or none) in edge-list order.
struct SelfLoopTable {
  std::vector<std::size_t> count;
  std::vector<std::vector<std::string_view>> labels;
  std::vector<std::vector<std::optional<std::string_view>>> each;
};

[[nodiscard]] SelfLoopTable self_loop_table(const Flowchart& chart, const Levels& levels);

// A node's self-loops as placed: each one's lane across, and the labels of
// those that have one, in edge-list order.
struct SelfLoopPlan {
  std::vector<float> lanes;
  std::vector<EdgeLabel> labels;
  bool stepped = false;  // each label beside its own lane
};

// The lanes and labels of node `node`'s self-loops beside its box `p`.
[[nodiscard]] SelfLoopPlan plan_self_loops(const SelfLoopTable& self, std::size_t node, const NodePlacement& p,
                                           const Axes& axes);

// Boxes of a level stand 40 px apart, and further where the first box's
// self-loops and their labels need more: they keep 12 px from the next box.
// By node: the space after its box within its rank.
[[nodiscard]] std::vector<float> space_after(const SelfLoopTable& self, const Axes& axes);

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
  // How many layouts asked for each of those.
  std::vector<int> gap_asks;
  std::vector<int> before_asks;
  std::array<int, 2> outer_asks{0, 0};
};

// The boxes placed at the fixed pitches plus `room`; an empty `room` is sized
// to the chart (no room asked yet).
[[nodiscard]] Placed place_nodes(const Flowchart& chart, const std::vector<std::size_t>& levels,
                                 const std::vector<float>& space, const MermaidTheme& theme, Room& room);

// Whether two areas share more than a sliver: path numbers are written to a
// tenth of a pixel.
inline bool overlap(const Area& a, const Area& b) {
  constexpr float kSliver = 0.1f;
  return a.left < b.right - kSliver && b.left < a.right - kSliver && a.top < b.bottom - kSliver &&
         b.top < a.bottom - kSliver;
}

inline Area box_area(const NodePlacement& p) {
  return {p.cx - p.width / 2.0f, p.cy - p.height / 2.0f, p.cx + p.width / 2.0f, p.cy + p.height / 2.0f};
}

}  // namespace orvane::charts::flow
