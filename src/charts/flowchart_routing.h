// Between placement and routing in a flowchart: the placed boxes, the labels
// and lines standing beside them and the frame of levels go in; each loop (an
// edge that closes a cycle) comes out with its run places in the gaps it passes,
// its lane and its label's place.
//
// Positions along the flow are kept as u = sign x along, so that u grows the way
// the flow runs in every direction. Pure; callable from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "charts/flowchart_statements.h"
#include "charts/text_estimate.h"

namespace orvane::charts::flow {

// Between the centres of successive rows (columns) of a chart.
constexpr float kRowPitch = 120.0f;
constexpr float kColumnPitch = 200.0f;

struct NodePlacement {
  float cx = 0.0f;
  float cy = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// ---------------------------------------------------------------------------
// Geometry shared by the placement and the edges
// ---------------------------------------------------------------------------

// Edge labels are not measured: their text is 11 px high and estimated at 7 px a
// UTF-8 byte, an emoji at the width of its picture, the estimate that centres a
// forward edge's label on its edge.
constexpr float kLabelSize = 11.0f;
inline float label_width(std::string_view text) { return byte_width_estimate(text, 7.0f, kPictureEm * kLabelSize); }
// The backing drawn under an edge label reaches this far beyond its text.
constexpr float kBackingPad = 3.0f;
// A label's backing keeps this far from boxes and other labels' backings.
constexpr float kLabelClearance = 4.0f;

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

// An edge label placed by the top left of its text; its width is estimated once,
// as it is made.
struct EdgeLabel {
  std::string_view text;
  float x = 0.0f;
  float top = 0.0f;
  float width = label_width(text);
  [[nodiscard]] Area backing() const {
    return {x - kBackingPad, top - kBackingPad, x + width + kBackingPad,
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
// The frame of levels
// ---------------------------------------------------------------------------

// Positions along the flow in u (see above); levels are numbered the way u grows.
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
  // sign is 1 or -1: the same map takes u to along and back.
  [[nodiscard]] Span u_of(Span along_span) const { return along(along_span); }
};

// The frame of a chart's levels from its placed boxes, the middle of each rank
// along the flow (rows from the top, columns from the left), and the room
// beyond the first and the last rank (before the top or left one, after the
// bottom or right one).
[[nodiscard]] FlowFrame flow_frame(FlowDirection direction, const std::vector<std::size_t>& levels,
                                   const std::vector<NodePlacement>& placement, const std::vector<float>& ranks,
                                   std::array<float, 2> outer = {0.0f, 0.0f});

// ---------------------------------------------------------------------------
// Loop routing
// ---------------------------------------------------------------------------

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

// The places of the runs sharing one gap, in the runs' order along the flow.
// Each run gets its own place, at least 6 px from the boxes where the gap is
// wide enough: centred 8 px apart, or evenly spread where more runs share the
// gap than fit 8 px apart. Where labels stand in the gap, the runs leaving
// their sources are stacked 8 px apart from the sources' side and those
// entering their targets from the targets' side, each moved on until it passes
// under no label; if they cannot all pass clear, the centred places hold.
// Where `crowded` is given, it tells whether a run passes under a label there
// for want of a clear place.
[[nodiscard]] std::vector<float> place_runs(Span gap, const std::vector<Run>& runs,
                                            const std::vector<Obstacle>& labels, bool* crowded = nullptr);

// An edge that closes a cycle: which edge, its ends and its label going in;
// its run places, lane and label's place coming out of route_loops.
struct Loop {
  std::size_t edge = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  std::optional<std::string_view> text{};  // its label, if it has one
  float place_first = 0.0f;  // u of its run in the gap after its source's level
  float place_last = 0.0f;   // u of its run in the gap before its target's level
  Span label_along{};        // where its label stands along the flow (frame pixels)
  float lane = 0.0f;         // across, where it runs past the levels between
  std::optional<EdgeLabel> label{};
};

// Where a loop's stretches cross the flow: a quarter of the box's width right
// of its centre in rows, 16 px below its centre in columns, so that the loop's
// head (14 px wide) stays clear of the forward edges' head at the side's middle.
inline float loop_across(const NodePlacement& p, bool rows) { return rows ? p.cx + p.width / 4.0f : p.cy + 16.0f; }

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
// The loops come in edge-list order, each with its edge, ends and label.
// Returns the gaps (along the flow, in frame pixels) where a run passes under
// a label for want of a clear place.
std::vector<Span> route_loops(std::vector<Loop>& loops, const FlowFrame& frame,
                              const std::vector<std::size_t>& levels, const std::vector<NodePlacement>& placement,
                              const Standing& standing);

}  // namespace orvane::charts::flow
