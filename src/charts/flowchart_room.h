// Room-making in a flowchart: every edge drawn between the placed boxes, its
// label kept clear of the boxes and the labels standing before it, and where a
// label finds no clear place, the room asked of the gap where it stands, for
// the layout's next try. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charts/diagram_text.h"
#include "charts/flowchart_placement.h"

namespace orvane::charts::flow {

// A point of path data, each number to a tenth of a pixel.
inline std::string point(float x, float y) { return one_decimal(x) + " " + one_decimal(y); }

// One edge as drawn: its line, the tip of its head pointing the way edges of
// `head` run, and its label.
struct DrawnEdge {
  std::string d{};
  float tip_x = 0.0f;
  float tip_y = 0.0f;
  FlowDirection head = FlowDirection::TopDown;
  std::optional<EdgeLabel> label{};
};

// The room a layout asks for before its next try: more space in each gap
// between neighbouring ranks, and whether any was asked.
struct Asked {
  std::vector<float> gap;
  std::vector<float> before;
  std::array<float, 2> outer{0.0f, 0.0f};
  bool any = false;
};

// The checks room-making spends: each place tried for a label and each area it
// is compared with counts one. Once `most` is spent, labels stop looking for
// places and the layout gives up (flowchart.h).
struct RoomChecks {
  std::uint64_t used = 0;
  std::uint64_t most = 0;
  [[nodiscard]] bool spent() const { return used > most; }
};

// How far a moved label may go over lines when it finds no place clear of
// them: off every line; over the stretches where loops leave and enter their
// boxes (the loops are routed after the labels, past them); over self-loops
// too.
enum class Tier { OffLines, OverLoops, OverLines };

// Every edge as drawn, in edge-list order: self-loops first, then forward
// edges, their labels kept clear of the boxes and the labels before them, then
// the loops, routed past them. Where a label finds no clear place, the room
// for it is asked of the gap where it stands. `most` says how far over lines
// a moved label may stand.
[[nodiscard]] std::vector<DrawnEdge> draw_edges(const Flowchart& chart, const Levels& levels,
                                                const SelfLoopTable& self, const std::vector<NodePlacement>& placement,
                                                const FlowFrame& frame, const std::vector<float>& ranks, Tier most,
                                                Asked& asked, RoomChecks& checks);

}  // namespace orvane::charts::flow
