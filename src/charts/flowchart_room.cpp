// Flowchart room-making: edges drawn between placed boxes, labels moved along
// their lines to clear places, and room asked where none is found.
#include "charts/flowchart_room.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

namespace orvane::charts::flow {
namespace {

// ---------------------------------------------------------------------------
// Edges
// ---------------------------------------------------------------------------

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
      lo = centre + frame.half_of(next) + kLabelClearance;
    } else {
      hi = centre - frame.half_of(next) - kLabelClearance;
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
  explicit Taken(RoomChecks& checks) : checks_(&checks) {}
  // The first area taken that `a` overlaps, if any.
  [[nodiscard]] std::optional<Area> first_over(const Area& a) const {
    checks_->used += wide_.size();
    for (const std::size_t i : wide_) {
      if (overlap(areas_[i], a)) return areas_[i];
    }
    std::optional<Area> found;
    if (!cells_of(a, [&](std::uint64_t key) {
          const auto it = cells_.find(key);
          if (it == cells_.end()) return true;
          for (const std::size_t i : it->second) {
            ++checks_->used;
            if (overlap(areas_[i], a)) {
              found = areas_[i];
              return false;
            }
          }
          return true;
        })) {
      // Wider than the grid serves: checked against everything.
      checks_->used += areas_.size();
      for (const Area& b : areas_) {
        if (overlap(b, a)) return b;
      }
    }
    return found;
  }
  [[nodiscard]] const Area& area(std::size_t i) const { return areas_[i]; }
  // Counts one place tried; whether the checks are spent.
  [[nodiscard]] bool count_place() const { return ++checks_->used, checks_->spent(); }
  // Calls `visit` with the index of every area taken that `a` may meet (those
  // in the cells it touches, and the wide ones; some more than once).
  template <class Visit>
  void each_near(const Area& a, Visit visit) const {
    checks_->used += wide_.size();
    for (const std::size_t i : wide_) visit(i);
    if (!cells_of(a, [&](std::uint64_t key) {
          if (const auto it = cells_.find(key); it != cells_.end()) {
            checks_->used += it->second.size();
            for (const std::size_t i : it->second) visit(i);
          }
          return true;
        })) {
      checks_->used += areas_.size();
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
  RoomChecks* checks_;
  std::vector<std::size_t> wide_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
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

// What a label's backing keeps clear of boxes and other labels' backings: 4 px
// on every side, so that a loop leaving a box can pass between and no two
// backings read as one.
Area clear_area(const EdgeLabel& label) {
  const Area b = label.backing();
  return {b.left - kLabelClearance, b.top - kLabelClearance, b.right + kLabelClearance, b.bottom + kLabelClearance};
}

// Which end of its edge a moved label looks at first: the edges of a fan
// spread apart at the end away from their shared box.
enum class Toward { Either, Start, End };

// A forward edge's label where the middle of its edge is taken: the place
// along its own line nearest the middle (the label centred on the line) where
// its backing keeps 4 px from every box and label standing so far, and off
// every self-loop and every stretch where a loop leaves or enters its box;
// where `most` allows and no such place is found, over those stretches, then
// over self-loops too. The line is tried at
// 64 points for each rank it spans, at most 4,096, nearest the middle first
// (on the side `toward` names first, if any).
std::optional<EdgeLabel> label_along_line(std::string_view text, const ForwardLine& line, std::size_t ranks,
                                          Toward toward, const Taken& taken, const Taken& self_areas,
                                          const Taken& stretches, Tier most) {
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
  for (const Tier tier : {Tier::OffLines, Tier::OverLoops, Tier::OverLines}) {
    if (tier > most) break;
    for (const std::size_t at : order) {
      const auto [x, y] = line.at(static_cast<float>(at) / static_cast<float>(steps));
      const EdgeLabel label{text, x - width / 2.0f, y - kLabelSize / 2.0f};
      const Area b = label.backing();
      if (taken.count_place()) return std::nullopt;
      if (taken.first_over(clear_area(label))) continue;
      if (tier < Tier::OverLines && self_areas.first_over(b)) continue;
      if (tier < Tier::OverLoops && stretches.first_over(b)) continue;
      return label;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<DrawnEdge> draw_edges(const Flowchart& chart, const Levels& levels, const SelfLoopTable& self,
                                  const std::vector<NodePlacement>& placement, const FlowFrame& frame,
                                  const std::vector<float>& ranks, Tier most, Asked& asked,
                                  RoomChecks& checks) {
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
  Taken taken(checks);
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
        if (const auto over = taken.first_over(clear_area(label))) {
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
  Taken beside(checks), stretches(checks), self_lines(checks);
  const auto area = [&axes](Span along, Span across) {
    return axes.rows ? Area{across.lo, along.lo, across.hi, along.hi} : Area{along.lo, across.lo, along.hi, across.hi};
  };
  for (std::size_t i = 0; i < placement.size(); ++i) {
    if (!plans[i]) continue;
    const NodePlacement& p = placement[i];
    // Its runs 10 px either side of the side's middle, and the head (7 px more).
    const Area loops_beside = area({axes.along(p) - 18.0f, axes.along(p) + 18.0f}, {axes.far_side(p), plans[i]->lanes.back() + 2.0f});
    beside.take(loops_beside);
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
      stretches.take(area(frame.along(u), {across - 8.0f, across + 8.0f}));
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
          (taken.first_over(clear_area(*drawn[e].label)) || self_lines.first_over(drawn[e].label->backing()))) {
        if (auto moved = label_along_line(*edge.label, line, std::max(a, b) - std::min(a, b),
                                           fanned_out[from] > 1 && fanned_out[from] >= fanned_in[to] ? Toward::End
                                           : fanned_in[to] > 1                                       ? Toward::Start
                                                                                                     : Toward::Either,
                                           taken, beside, stretches, most)) {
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
  Taken self_labels(checks);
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
    if (const auto over = taken.first_over(clear_area(*loop.label))) {
      ask_room(asked, ranks, (along_middle(loop.label->backing()) + along_middle(*over)) / 2.0f,
               more_for(loop.label->backing(), *over));
    }
    taken.take(loop.label->backing());
  }
  return drawn;
}

}  // namespace orvane::charts::flow
