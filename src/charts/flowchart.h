// The flowchart layout with its room-making counted: how many times the chart
// was laid out before no label asked for more room, and the checks that cost.
// For mermaid.cpp and the layout's tests. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "charts/mermaid.h"
#include "model/scene_node.h"

namespace orvane::charts {

// The room-making of one flowchart may check this many places and areas: about
// 0.8 s of layout here, reached by some 3,000 labelled edges between one pair
// of boxes (2,000 spend 134,000,000).
inline constexpr std::uint64_t kFlowchartRoomChecks = 400'000'000;

// Bounds of the room-making. A chart is laid out at the fixed pitches, then
// again with the room its labels asked for, until none asks: `most_passes`
// layouts at the most (at least one), after which the last is drawn as it
// stands. Every place tried for a label and every area it is compared with
// counts one check; past `most_checks` the layout stops with an error naming
// the limit.
struct FlowchartLimits {
  int most_passes = 24;
  std::uint64_t most_checks = kFlowchartRoomChecks;
};

struct FlowchartLayout {
  model::NodeList nodes;
  int passes = 0;           // layouts made, the last one drawn
  bool settled = false;     // the last layout asked for no more room
  std::uint64_t checks = 0;  // spent over all layouts
};

// The nodes of a flowchart (layout_flowchart in mermaid.h) and what its
// room-making took; fails only past `limits.most_checks`.
[[nodiscard]] std::expected<FlowchartLayout, std::string> lay_out_flowchart(std::string_view text,
                                                                           const MermaidTheme& theme,
                                                                           const FlowchartLimits& limits = {});

}  // namespace orvane::charts
