// Loops routed around the boxes: each edge that closes a cycle gets its own
// place in each gap it passes and a lane beyond everything standing along its
// stretch, its label beyond the lane.
#include "charts/flowchart_routing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvane::charts::flow {
namespace {

Span hull(Span a, Span b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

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
// How near a run may pass a label's backing and still count as under it.
constexpr float kClear = 2.0f;

// Whether a run placed at `u` passes under the obstacle: along its stretch from
// the box, or on its way out to its lane (farther across than its box).
bool passes_under(const Run& run, float u, const Obstacle& o) {
  const bool at_u = u >= o.u.lo - kClear && u <= o.u.hi + kClear;
  if (at_u && o.across.hi >= run.across - kClear) return true;
  // A loop's label lies beyond every box along its stretch: a run meets it
  // only where it turns out to its lane.
  if (o.loop) return false;
  const float lo = std::min(run.side, u), hi = std::max(run.side, u);
  return run.across >= o.across.lo - kClear && run.across <= o.across.hi + kClear && hi >= o.u.lo - kClear &&
         lo <= o.u.hi + kClear;
}

// Gives every loop its places in the two gaps it runs through and the stretch
// its label takes along the flow: in rows the middle of a row it spans, in
// columns the middle of a column it spans (the one halfway, nearer its target).
void place_loop_runs(std::vector<Loop>& loops, const FlowFrame& frame, const std::vector<std::size_t>& levels,
                     const std::vector<NodePlacement>& placement, const std::vector<EdgeLabel>& standing,
                     std::vector<Span>& crowded) {
  const Axes& axes = frame.axes;
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const auto t = static_cast<std::ptrdiff_t>(levels[loops[k].to]);
    const auto s = static_cast<std::ptrdiff_t>(levels[loops[k].from]);
    const float middle = frame.along(frame.centre_of((t + s) / 2));
    const float half =
        axes.rows ? kLabelSize / 2.0f + kBackingPad
                  : (loops[k].text ? label_width(*loops[k].text) / 2.0f : 0.0f) + kBackingPad;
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
  // The labels near each gap: every gap a label reaches, and one more each way.
  std::vector<std::vector<Obstacle>> near(gap_count);
  const auto gap_at = [&frame](float u) {  // the gap after the last level centred at or before u
    return static_cast<std::ptrdiff_t>(std::ranges::upper_bound(frame.centre, u) - frame.centre.begin()) - 1;
  };
  const auto add = [&](Span u, Span across, std::optional<std::size_t> loop) {
    const std::ptrdiff_t lo = gap_at(u.lo) - 1;
    const std::ptrdiff_t hi = gap_at(u.hi) + 2;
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
    if (loops[k].text) add(frame.u_of(loops[k].label_along), {-kEverywhere, kEverywhere}, k);
  }

  for (std::size_t g = 0; g < gap_count; ++g) {
    std::vector<Run> runs = firsts[g];
    runs.insert(runs.end(), lasts[g].rbegin(), lasts[g].rend());
    if (runs.empty()) continue;
    const Span gap = frame.gap(static_cast<std::ptrdiff_t>(g) - 1);
    bool under = false;
    const std::vector<float> places = place_runs(gap, runs, near[g], &under);
    if (under) crowded.push_back(frame.along(gap));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      (runs[i].first ? loops[runs[i].loop].place_first : loops[runs[i].loop].place_last) = places[i];
    }
  }
}

}  // namespace

FlowFrame flow_frame(FlowDirection direction, const std::vector<std::size_t>& levels,
                     const std::vector<NodePlacement>& placement, const std::vector<float>& ranks,
                     std::array<float, 2> outer) {
  FlowFrame frame;
  frame.axes.rows = runs_in_rows(direction);
  const bool reversed = direction == FlowDirection::BottomUp || direction == FlowDirection::RightLeft;
  frame.sign = reversed ? -1.0f : 1.0f;
  const auto max_level = static_cast<std::ptrdiff_t>(*std::ranges::max_element(levels));
  // Levels beyond the first and the last stand where a level of boxes at their
  // smallest would: 46 px high in rows, 96 px wide in columns.
  const float smallest = frame.axes.rows ? 23.0f : 48.0f;
  frame.half.assign(static_cast<std::size_t>(max_level + 3), smallest);
  // Beyond the first and the last rank, one pitch on and the room asked there.
  const float pitch = frame.axes.rows ? kRowPitch : kColumnPitch;
  for (std::ptrdiff_t level = -1; level <= max_level + 1; ++level) {
    const std::ptrdiff_t r = reversed ? max_level - level : level;
    const float along = r < 0             ? ranks.front() - pitch - outer[0]
                        : r > max_level   ? ranks.back() + pitch + outer[1]
                                          : ranks[static_cast<std::size_t>(r)];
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

std::vector<float> place_runs(Span gap, const std::vector<Run>& runs, const std::vector<Obstacle>& labels,
                              bool* crowded) {
  if (crowded != nullptr) *crowded = false;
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

  // The labels a run placed at u passes under. A label over the run's own line
  // where it leaves the box's side is passed wherever the run goes: it does
  // not count. One beyond that line there is passed only by a run that turns
  // out to its lane under it.
  // A loop's label lies beyond its lane, beyond every box: never on a run's
  // line at its box.
  const auto over_the_side = [](const Run& run, const Obstacle& o) {
    return !o.loop && run.side >= o.u.lo - kClear && run.side <= o.u.hi + kClear && o.across.lo <= run.across + kClear &&
           o.across.hi >= run.across - kClear;
  };
  const auto crossed = [&labels, &over_the_side](const Run& run, float u) {
    return std::ranges::count_if(labels, [&](const Obstacle& o) {
      return (!o.loop || *o.loop < run.loop) && passes_under(run, u, o) && !over_the_side(run, o);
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
  // The steps are counted and the places reckoned in double precision: far
  // along a long chart a float half a pixel on is the same float.
  const auto best = [&](const Run& run, float from, float to) {
    const double step = to >= from ? 0.5 : -0.5;
    const auto steps = static_cast<std::size_t>(std::fabs((static_cast<double>(to) - from) / step));
    float at = from;
    auto fewest = crossed(run, from);
    double u = from;
    for (std::size_t k = 0; fewest > 0 && k <= steps; ++k, u += step) {
      if (const auto count = crossed(run, static_cast<float>(u)); count < fewest) {
        fewest = count, at = static_cast<float>(u);
      }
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
  if (crowded != nullptr) *crowded = fewest > 0;
  return chosen;
}

std::vector<Span> route_loops(std::vector<Loop>& loops, const FlowFrame& frame, const std::vector<std::size_t>& levels,
                              const std::vector<NodePlacement>& placement, const Standing& standing) {
  std::vector<Span> crowded;
  if (loops.empty()) return crowded;
  place_loop_runs(loops, frame, levels, placement, standing.labels, crowded);
  const Axes& axes = frame.axes;
  const auto box_along = [&axes](const NodePlacement& p) {
    return Span{axes.along(p) - axes.half_along(p), axes.along(p) + axes.half_along(p)};
  };
  const auto stretch = [&frame](const Loop& loop) {
    return hull(frame.along(Span{loop.place_first, loop.place_last}), loop.label_along);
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
  for (Loop& loop : loops) {
    const Span along = stretch(loop);
    const float lane = skyline.highest(along);
    skyline.raise(along, lane + kLaneBeyondLane);
    loop.lane = lane;
    if (const auto& text = loop.text) {
      const float middle = (loop.label_along.lo + loop.label_along.hi) / 2.0f;
      loop.label = axes.rows ? EdgeLabel{*text, lane + kLabelBeyondLane, middle - kLabelSize / 2.0f}
                             : EdgeLabel{*text, middle - label_width(*text) / 2.0f, lane + kLabelBeyondLane};
      skyline.raise(loop.label_along, axes.across(loop.label->backing()).hi + kLaneBeyondLabel);
    }
  }
  return crowded;
}

}  // namespace orvane::charts::flow
