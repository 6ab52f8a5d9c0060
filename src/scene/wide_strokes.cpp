#include "scene/wide_strokes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/far_paths.h"

namespace orvane::scene {

namespace {

double distance(const PointD& a, const PointD& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

double distance_to_segment(const PointD& p, const PointD& a, const PointD& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return distance(p, {a.x + t * dx, a.y + t * dy});
}

PointD plus(const PointD& a, const PointD& b) { return {a.x + b.x, a.y + b.y}; }
PointD minus(const PointD& a, const PointD& b) { return {a.x - b.x, a.y - b.y}; }
PointD times(const PointD& a, double k) { return {a.x * k, a.y * k}; }
double dot(const PointD& a, const PointD& b) { return a.x * b.x + a.y * b.y; }
double cross(const PointD& a, const PointD& b) { return a.x * b.y - a.y * b.x; }
// Twice the signed area of a closed polygon (the shoelace sum).
double twice_area(std::span<const PointD> polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) sum += cross(polygon[i], polygon[(i + 1) % polygon.size()]);
  return sum;
}

// `a` turned a quarter: the left normal of a direction, on screen the right one.
PointD normal(const PointD& a) { return {-a.y, a.x}; }

// `v` scaled to length 1; nothing for a zero or non-finite vector.
std::optional<PointD> unit(const PointD& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
  return PointD{v.x / length, v.y / length};
}

// The directions a curve (3 or 4 control points) leaves its start and arrives at its
// end, from its control points as cairo takes them; nothing for a curve of one point.
std::optional<std::pair<PointD, PointD>> end_tangents(std::span<const PointD> c) {
  std::optional<PointD> start, end;
  for (std::size_t i = 1; i < c.size() && !start; ++i) start = unit(minus(c[i], c[0]));
  for (std::size_t i = c.size() - 1; i-- > 0 && !end;) end = unit(minus(c.back(), c[i]));
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

// The point and derivative of a quadratic or cubic at t.
template <std::size_t N>
std::pair<PointD, PointD> at(const std::array<PointD, N>& c, double t) {
  const double s = 1.0 - t;
  if constexpr (N == 3) {
    const PointD p = plus(plus(times(c[0], s * s), times(c[1], 2 * s * t)), times(c[2], t * t));
    const PointD d = plus(times(minus(c[1], c[0]), 2 * s), times(minus(c[2], c[1]), 2 * t));
    return {p, d};
  } else {
    const PointD p = plus(plus(times(c[0], s * s * s), times(c[1], 3 * s * s * t)),
                          plus(times(c[2], 3 * s * t * t), times(c[3], t * t * t)));
    const PointD d = plus(plus(times(minus(c[1], c[0]), 3 * s * s), times(minus(c[2], c[1]), 6 * s * t)),
                          times(minus(c[3], c[2]), 3 * t * t));
    return {p, d};
  }
}

// The widest angle between two of the differences of consecutive control points
// (the directions the curve's derivative is a positive sum of), or pi when they
// point apart by half a turn or more.
template <std::size_t N>
double turn_bound(const std::array<PointD, N>& c) {
  std::array<PointD, N - 1> d{};
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (auto u = unit(minus(c[i + 1], c[i]))) d[n++] = *u;
  double widest = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      widest = std::max(widest, std::acos(std::clamp(dot(d[i], d[j]), -1.0, 1.0)));
  return widest;
}

// Where the lines a + u m and b + v k cross: (u, v), nothing when they are parallel.
std::optional<std::pair<double, double>> crossing(const PointD& a, const PointD& m, const PointD& b,
                                                  const PointD& k) {
  const double det = cross(m, k);
  if (det == 0.0) return std::nullopt;
  const PointD ab = minus(b, a);
  return std::pair{cross(ab, k) / det, cross(ab, m) / det};
}

// How far, in frame pixels, the outline's center line and each offset line may
// stray from the true ones: together the rasterizer's own tolerance of 0.1 px.
constexpr double kCenterFlatness = 0.05;
constexpr double kOffsetFlatness = 0.05;
// A piece of curve smaller than this many frame pixels that still turns (a cusp) is
// kept as a point with a round join.
constexpr double kPointSize = 1e-3;
// The frame pixels a path unit's last bit may span for the sides' polygons.
constexpr double kPrecision = 1e-3;
// Halvings of one quarter of a round join or cap at most: 64 bring any arc of a
// float-sized pen within tolerance of its chord.
constexpr int kMaxArcDepth = 64;

// A flattened piece of curve: its ends and the curve's directions there. A dropped
// piece's stroke misses the frame; a point piece is a cusp, joined round.
struct Piece {
  enum class Kind : std::uint8_t { kDrawn, kDropped, kPoint };
  PointD p0, t0, p1, t1;
  Kind kind = Kind::kDrawn;
};

// Writes polygons whose union is what a wide stroke covers near the frame, each
// turned to positive area, in frame pixels. Geometry is built in path units, where
// the pen is a circle, and mapped onto the frame.
//
// A line's stroke is its rectangle. A curve is halved until, where it can show, its
// center line and both offset lines (the curve moved by the pen's radius along its
// normals, the normals taken from the curve's own derivative) lie within tolerance
// of their chords; each side of it is then written as one polygon: the center line
// forward and the offset line back. Where the pen is wider than the curve's radius of
// curvature the normals of a piece's ends cross before the offset line: that piece
// gives the triangle between the center line and the crossing, and the triangle
// beyond the crossing, which are written as two polygons (each the sum of its pieces'
// triangles, all turned alike, so the nonzero rule fills their union). Caps, and joins
// between segments, are written as cairo draws them: butt, square and round caps;
// miter (within its limit), bevel and round joins, on the outer side.
class Outliner {
 public:
  Outliner(const TransformD& to_frame, const TransformD& to_path, const Stroke& stroke, std::uint32_t width,
           std::uint32_t height, std::size_t halving_limit, const std::atomic<bool>* cancel)
      : to_frame_(to_frame), stroke_(stroke), radius_(stroke.width / 2.0),
        pixels_{-1.0, -1.0, double(width) + 1.0, double(height) + 1.0}, halving_limit_(halving_limit),
        cancel_(cancel) {
    const std::array<PointD, 4> corners{PointD{pixels_.min_x, pixels_.min_y}, PointD{pixels_.max_x, pixels_.min_y},
                                        PointD{pixels_.max_x, pixels_.max_y}, PointD{pixels_.min_x, pixels_.max_y}};
    for (std::size_t i = 0; i < 4; ++i) corners_[i] = apply(to_path, corners[i]);
    // How much the transform enlarges a length at most.
    stretch_ = reach_in_pixels(to_frame_, 1.0);
  }

  // Done once the frame is covered, or the frame was cancelled.
  [[nodiscard]] bool done() const { return full_ || (cancel_ && cancel_->load(std::memory_order_relaxed)); }
  [[nodiscard]] bool full() const { return full_; }

  void move(const PointD& p) {
    end_subpath();
    start_ = current_ = p;
    open_ = true;
  }

  void line(const PointD& to) {
    drawn_ = true;
    const auto d = unit(minus(to, current_));
    if (d) {
      segment_start(current_, *d);
      rectangle(current_, to, *d);
      segment_end(*d);
    }
    current_ = to;
  }

  template <std::size_t N>
  void curve(const std::array<PointD, N>& c) {
    drawn_ = true;
    const auto tangents = end_tangents(c);
    if (!tangents) return;  // a curve of one point, as a line of no length
    segment_start(c.front(), tangents->first);
    pieces_.clear();
    piece(c, 0);
    // Where a path unit's last bit spans more than kPrecision frame pixels, the
    // offset lines near the frame are placed no better than that, and the polygons of
    // the sides could fold over: each piece is then written as its chord's band and a
    // disc of the pen at its end, which overlap.
    double largest = radius_;
    for (const PointD& p : c) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    if (stretch_ * largest * std::numeric_limits<double>::epsilon() > kPrecision) {
      write_bands();
    } else {
      write_curve();
    }
    segment_end(tangents->second);
    current_ = c.back();
  }

  void close() {
    drawn_ = true;
    line(start_);
    if (any_) {
      // Closed: the last segment joins the first, and there are no caps.
      join(start_, last_out_, first_in_);
      any_ = false;
      drawn_ = false;
    }
    end_subpath();
    // What follows without a move starts where this subpath started.
    move(start_);
  }

  PathD finish() {
    end_subpath();
    return std::move(out_);
  }

  [[nodiscard]] std::size_t halvings() const { return halvings_; }

 private:
  // A segment starts at `p` leaving along `d`: joined to the one before it.
  void segment_start(const PointD& p, const PointD& d) {
    if (!any_) {
      any_ = true;
      first_in_ = d;
    } else {
      join(p, last_out_, d);
    }
  }
  // A segment ends arriving along `d`.
  void segment_end(const PointD& d) { last_out_ = d; }

  void end_subpath() {
    if (!open_) return;
    open_ = false;
    if (!std::exchange(drawn_, false)) return;
    if (!any_) {
      // A subpath of no length: cairo draws its caps, a square one upright.
      if (stroke_.cap == LineCap::kRound) round_cap(current_, {1.0, 0.0}, true);
      if (stroke_.cap == LineCap::kSquare) {
        const double r = radius_;
        polygon({{current_.x - r, current_.y - r}, {current_.x + r, current_.y - r},
                 {current_.x + r, current_.y + r}, {current_.x - r, current_.y + r}});
      }
      return;
    }
    any_ = false;
    cap(start_, times(first_in_, -1.0));
    cap(current_, last_out_);
  }

  // --- Halving ---------------------------------------------------------------------------

  template <std::size_t N>
  void piece(const std::array<PointD, N>& c, int depth) {
    const auto [centre, extent] = circle_around(c);
    const auto tangents = end_tangents(c);
    if (!tangents) return;
    if (beyond(centre, extent + radius_)) {
      pieces_.push_back({c.front(), tangents->first, c.back(), tangents->second, Piece::Kind::kDropped});
      return;
    }
    if (!flat(c, centre, extent)) {
      if (stretch_ * extent < kPointSize || depth >= kMaxCurveSplitDepth) {
        pieces_.push_back({c.front(), tangents->first, c.back(), tangents->second, Piece::Kind::kPoint});
        return;
      }
      if (halvings_ < halving_limit_) {
        ++halvings_;
        const auto [first, second] = halves(c);
        piece(first, depth + 1);
        piece(second, depth + 1);
        return;
      }
      // Past the allowance the piece is kept as it is.
    }
    pieces_.push_back({c.front(), tangents->first, c.back(), tangents->second, Piece::Kind::kDrawn});
  }

  // Whether the piece's lines lie within tolerance of their chords wherever they can
  // show: its center line, and on each side its offset line and, where the pen is
  // wider than the curve's radius, the crossing of its end normals.
  template <std::size_t N>
  bool flat(const std::array<PointD, N>& c, const PointD& centre, double extent) const {
    const double turn = turn_bound(c);
    if (!(turn <= std::numbers::pi / 2.0)) return false;
    if (!beyond(centre, extent)) {
      const PointD a = apply(to_frame_, c.front()), b = apply(to_frame_, c.back());
      for (std::size_t i = 1; i + 1 < N; ++i)
        if (!(distance_to_segment(apply(to_frame_, c[i]), a, b) <= kCenterFlatness)) return false;
    }
    const auto tangents = end_tangents(c);
    const auto middle = unit(minus(c.back(), c.front()));
    const PointD mid_normal = normal(middle ? *middle : tangents->first);
    constexpr std::array<double, 3> kSamples{0.25, 0.5, 0.75};
    for (const double side : {1.0, -1.0}) {
      // The offset line lies within `turn` of the pen's radius beside the curve.
      const PointD offset_centre = plus(centre, times(mid_normal, side * radius_));
      if (!beyond(offset_centre, extent + radius_ * turn)) {
        const PointD o0 = offset(c.front(), tangents->first, side), o1 = offset(c.back(), tangents->second, side);
        const PointD f0 = apply(to_frame_, o0), f1 = apply(to_frame_, o1);
        for (const double t : kSamples) {
          const auto [p, d] = at(c, t);
          const auto u = unit(d);
          if (!u) return false;
          if (!(distance_to_segment(apply(to_frame_, offset(p, *u, side)), f0, f1) <= kOffsetFlatness)) return false;
        }
      }
      // Where the end normals cross within the pen, the piece is written as the two
      // triangles they bound; the normal in its middle crosses each end's normal
      // within tolerance of the other's.
      const PointD n0 = times(normal(tangents->first), side), n1 = times(normal(tangents->second), side);
      const auto whole = crossing(c.front(), n0, c.back(), n1);
      if (!whole || !(whole->first > 0.0 && whole->first < radius_ && whole->second > 0.0 && whole->second < radius_))
        continue;
      const auto [pm, dm] = at(c, 0.5);
      const auto um = unit(dm);
      if (!um) return false;
      const PointD nm = times(normal(*um), side);
      const std::array<std::pair<PointD, PointD>, 2> ends{std::pair{c.front(), n0}, std::pair{c.back(), n1}};
      for (std::size_t e = 0; e < 2; ++e) {
        const auto part = crossing(ends[e].first, ends[e].second, pm, nm);
        if (!part) continue;
        const PointD cp = apply(to_frame_, plus(ends[e].first, times(ends[e].second, part->first)));
        const PointD other = apply(to_frame_, ends[1 - e].first);
        const PointD along = minus(apply(to_frame_, plus(ends[1 - e].first, ends[1 - e].second)), other);
        const double length = std::sqrt(dot(along, along));
        if (length > 0.0 && !(std::fabs(cross(along, minus(cp, other))) / length <= kOffsetFlatness)) return false;
      }
    }
    return true;
  }

  // A direction in path units mapped onto the frame.
  PointD apply_linear(const PointD& d) const {
    return {to_frame_.sx * d.x + to_frame_.kx * d.y, to_frame_.ky * d.x + to_frame_.sy * d.y};
  }

  PointD offset(const PointD& p, const PointD& t, double side) const {
    return plus(p, times(normal(t), side * radius_));
  }

  // --- Writing ---------------------------------------------------------------------------

  // Each drawn piece as its chord's band and a disc of the pen at each end within the
  // curve, where the curve's points are placed too coarsely for write_curve.
  void write_bands() {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      if (p.kind == Piece::Kind::kDropped) continue;
      if (const auto d = unit(minus(p.p1, p.p0))) rectangle(p.p0, p.p1, *d);
      if (p.kind == Piece::Kind::kPoint || i + 1 < pieces_.size()) round_cap(p.p1, p.t1, true);
    }
  }

  // The two sides of the pieces of one curve, each as the polygons described above.
  void write_curve() {
    for (const double side : {1.0, -1.0}) {
      std::vector<PointD> forward, back;        // the side's polygon: forward, then back reversed
      std::vector<PointD> crossings, beyond_o;  // the polygon beyond the crossings
      const auto flush_side = [&] {
        if (forward.size() > 1) {
          forward.insert(forward.end(), back.rbegin(), back.rend());
          polygon(std::move(forward));
        }
        forward.clear();
        back.clear();
      };
      const auto flush_beyond = [&] {
        if (!crossings.empty()) {
          std::vector<PointD> points{beyond_o.front()};
          points.insert(points.end(), crossings.begin(), crossings.end());
          points.insert(points.end(), beyond_o.rbegin(), beyond_o.rend() - 1);
          polygon(std::move(points));
        }
        crossings.clear();
        beyond_o.clear();
      };
      for (const Piece& p : pieces_) {
        if (p.kind != Piece::Kind::kDrawn) {
          flush_side();
          flush_beyond();
          continue;
        }
        const PointD n0 = times(normal(p.t0), side), n1 = times(normal(p.t1), side);
        const PointD o0 = plus(p.p0, times(n0, radius_)), o1 = plus(p.p1, times(n1, radius_));
        const auto cross_at = crossing(p.p0, n0, p.p1, n1);
        const bool folds = cross_at && cross_at->first > 0.0 && cross_at->first < radius_ &&
                           cross_at->second > 0.0 && cross_at->second < radius_;
        if (forward.empty()) forward.push_back(p.p0);
        forward.push_back(p.p1);
        // `back` holds each piece's far points in order, start then end.
        if (folds) {
          const PointD c = plus(p.p0, times(n0, cross_at->first));
          back.push_back(c);
          back.push_back(c);
          if (crossings.empty()) beyond_o.push_back(o0);
          crossings.push_back(c);
          beyond_o.push_back(o1);
        } else {
          flush_beyond();
          back.push_back(o0);
          back.push_back(o1);
        }
      }
      // `back` reversed gives end then start for each piece, last piece first.
      flush_side();
      flush_beyond();
    }
    for (const Piece& p : pieces_)
      if (p.kind == Piece::Kind::kPoint) round_join(times(plus(p.p0, p.p1), 0.5), p.t0, p.t1);
  }

  void rectangle(const PointD& a, const PointD& b, const PointD& d) {
    const PointD centre = times(plus(a, b), 0.5);
    if (beyond(centre, distance(a, b) / 2.0 + radius_)) return;
    const PointD n = times(normal(d), radius_);
    polygon({minus(a, n), minus(b, n), plus(b, n), plus(a, n)});
  }

  // The join at `v` between a segment arriving along unit direction `in` and one
  // leaving along `out`, as cairo joins them.
  void join(const PointD& v, const PointD& in, const PointD& out) {
    if (beyond(v, radius_ * std::max(1.0, double(stroke_.miter_limit)))) return;
    const double turn = cross(in, out);
    const double cosine = dot(in, out);
    if (turn == 0.0 && cosine > 0.0) return;
    if (stroke_.join == LineJoin::kRound) return round_join(v, in, out);
    // The outer side: right of the path for a left turn, left for a right one.
    const double side = turn > 0.0 ? -1.0 : 1.0;
    const PointD a = plus(v, times(normal(in), side * radius_));
    const PointD b = plus(v, times(normal(out), side * radius_));
    // Cairo measures the angle for its miter limit on the frame.
    const auto frame_in = unit(apply_linear(in)), frame_out = unit(apply_linear(out));
    const double frame_cosine = frame_in && frame_out ? dot(*frame_in, *frame_out) : cosine;
    const double limit = stroke_.miter_limit;
    if (stroke_.join == LineJoin::kMiter && 2.0 <= limit * limit * (1.0 + frame_cosine)) {
      const double k = radius_ / (1.0 + cosine);
      const PointD tip = plus(v, times(plus(normal(in), normal(out)), side * k));
      polygon({v, a, tip, b});
    } else {
      polygon({v, a, b});
    }
  }

  // The pen's wedge at `v` on the outer side of a turn from `in` to `out`: the arc
  // between the two normals that passes ahead of `in`.
  void round_join(const PointD& v, const PointD& in, const PointD& out) {
    if (beyond(v, radius_)) return;
    const double turn = cross(in, out);
    const double side = turn > 0.0 ? -1.0 : 1.0;
    const double from = std::atan2(normal(in).y * side, normal(in).x * side);
    double sweep = std::atan2(turn, dot(in, out));  // signed turn, -pi..pi
    if (turn == 0.0) sweep = dot(in, out) < 0.0 ? std::numbers::pi : 0.0;
    if (sweep == 0.0) return;
    pie(v, from, side > 0.0 ? -std::fabs(sweep) : std::fabs(sweep));
  }

  void cap(const PointD& e, const PointD& away) {
    switch (stroke_.cap) {
      case LineCap::kButt: return;
      case LineCap::kRound: return round_cap(e, away, false);
      case LineCap::kSquare: {
        if (beyond(e, radius_ * 1.5)) return;
        const PointD n = times(normal(away), radius_);
        const PointD f = plus(e, times(away, radius_));
        polygon({minus(e, n), minus(f, n), plus(f, n), plus(e, n)});
        return;
      }
    }
  }

  // The half of the pen's disc at `e` ahead of `away`, or the whole disc.
  void round_cap(const PointD& e, const PointD& away, bool whole) {
    if (beyond(e, radius_)) return;
    if (whole) {
      pie(e, 0.0, 2.0 * std::numbers::pi);
      return;
    }
    const PointD n = normal(away);
    pie(e, std::atan2(-n.y, -n.x), std::numbers::pi);
  }

  // The sector of the pen's disc at `c` from angle `from` turning by `sweep`
  // (either way, up to a whole turn), its arc flattened near the frame. The arc is
  // split at each quarter turn it passes, so the disc's extremes along the axes are
  // vertices.
  void pie(const PointD& c, double from, double sweep) {
    const auto point = [&](double angle) {
      return PointD{c.x + radius_ * std::cos(angle), c.y + radius_ * std::sin(angle)};
    };
    const bool whole = std::fabs(sweep) >= 2.0 * std::numbers::pi - 1e-12;
    const double quarter = std::numbers::pi / 2.0;
    std::vector<double> angles{from};
    if (sweep > 0.0) {
      for (double k = std::floor(from / quarter) + 1.0; k * quarter < from + sweep; k += 1.0)
        angles.push_back(k * quarter);
    } else {
      for (double k = std::ceil(from / quarter) - 1.0; k * quarter > from + sweep; k -= 1.0)
        angles.push_back(k * quarter);
    }
    angles.push_back(from + sweep);
    std::vector<PointD> points;
    if (!whole) points.push_back(c);
    points.push_back(point(from));
    for (std::size_t i = 0; i + 1 < angles.size(); ++i)
      arc(c, angles[i], angles[i + 1], point(angles[i]), point(angles[i + 1]), points, 0);
    if (whole) points.pop_back();
    polygon(std::move(points));
  }

  // Appends the points after `p0` of the arc of the pen at `c` from angle a0 (at p0)
  // to a1 (at p1): its chord where the arc and chord lie beside the frame or within
  // tolerance of each other, otherwise the points of its halves.
  void arc(const PointD& c, double a0, double a1, const PointD& p0, const PointD& p1, std::vector<PointD>& points,
           int depth) const {
    const double half = (a1 - a0) / 2.0;
    const double middle = a0 + half;
    // The tangents at both ends meet at `apex`: the arc lies in the triangle p0, apex, p1.
    const double out = radius_ / std::cos(half);
    const PointD apex{c.x + out * std::cos(middle), c.y + out * std::sin(middle)};
    const auto [centre, extent] = circle_around(std::array{p0, apex, p1});
    const PointD f0 = apply(to_frame_, p0), f1 = apply(to_frame_, p1);
    const PointD pm{c.x + radius_ * std::cos(middle), c.y + radius_ * std::sin(middle)};
    const double off = distance_to_segment(apply(to_frame_, pm), f0, f1);
    if (depth >= kMaxArcDepth || beyond(centre, extent) || off <= kCenterFlatness) {
      points.push_back(p1);
      return;
    }
    arc(c, a0, middle, p0, pm, points, depth + 1);
    arc(c, middle, a1, pm, p1, points, depth + 1);
  }

  // A closed polygon in path units, turned to positive area, mapped onto the frame.
  void polygon(std::vector<PointD> points) {
    if (points.size() < 3) return;
    const double area = twice_area(points);
    if (area == 0.0) return;
    if (area < 0.0) std::ranges::reverse(points);
    for (PointD& p : points) p = apply(to_frame_, p);
    if (covers_frame(points)) {
      full_ = true;
      return;
    }
    out_.verbs.push_back(PathVerb::kMove);
    for (std::size_t i = 1; i < points.size(); ++i) out_.verbs.push_back(PathVerb::kLine);
    out_.verbs.push_back(PathVerb::kClose);
    out_.points.insert(out_.points.end(), points.begin(), points.end());
  }

  // Whether a polygon in frame pixels covers the whole frame (widened by a pixel):
  // every corner within it and no edge crossing the frame.
  bool covers_frame(const std::vector<PointD>& points) const {
    const std::array<PointD, 4> corners{PointD{pixels_.min_x, pixels_.min_y}, PointD{pixels_.max_x, pixels_.min_y},
                                        PointD{pixels_.max_x, pixels_.max_y}, PointD{pixels_.min_x, pixels_.max_y}};
    for (const PointD& q : corners) {
      int winding = 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const PointD& a = points[i];
        const PointD& b = points[(i + 1) % points.size()];
        const double side = cross(minus(b, a), minus(q, a));
        if (a.y <= q.y && b.y > q.y && side > 0) ++winding;
        if (a.y > q.y && b.y <= q.y && side < 0) --winding;
      }
      if (winding == 0) return false;
    }
    for (std::size_t i = 0; i < points.size(); ++i)
      if (crosses_frame(points[i], points[(i + 1) % points.size()])) return false;
    return true;
  }

  // Whether the segment a b meets the frame (widened by a pixel).
  bool crosses_frame(const PointD& a, const PointD& b) const {
    double t0 = 0.0, t1 = 1.0;
    const double d[2] = {b.x - a.x, b.y - a.y};
    const double from[2] = {a.x, a.y};
    const double low[2] = {pixels_.min_x, pixels_.min_y}, high[2] = {pixels_.max_x, pixels_.max_y};
    for (int k = 0; k < 2; ++k) {
      if (d[k] == 0.0) {
        if (from[k] < low[k] || from[k] > high[k]) return false;
        continue;
      }
      double u0 = (low[k] - from[k]) / d[k], u1 = (high[k] - from[k]) / d[k];
      if (u0 > u1) std::swap(u0, u1);
      t0 = std::max(t0, u0);
      t1 = std::min(t1, u1);
      if (t0 > t1) return false;
    }
    return true;
  }

  // --- Where the frame is ----------------------------------------------------------------

  // The centre and half the diagonal of the box of `points`.
  static std::pair<PointD, double> circle_around(std::span<const PointD> points) {
    const BoxD box = box_of(points);
    return {{(box.min_x + box.max_x) * 0.5, (box.min_y + box.max_y) * 0.5},
            0.5 * distance({box.min_x, box.min_y}, {box.max_x, box.max_y})};
  }

  // Distance in path units from `p` to the frame (widened by a pixel), seen in path units.
  double distance_to_frame(const PointD& p) const {
    const PointD q = apply(to_frame_, p);
    if (q.x >= pixels_.min_x && q.x <= pixels_.max_x && q.y >= pixels_.min_y && q.y <= pixels_.max_y) return 0.0;
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 4; ++i) d = std::min(d, distance_to_segment(p, corners_[i], corners_[(i + 1) % 4]));
    return d;
  }

  // Whether everything within `extent` of `p` misses the frame.
  bool beyond(const PointD& p, double extent) const { return !(distance_to_frame(p) <= extent); }

  TransformD to_frame_;
  Stroke stroke_;
  double radius_;
  double stretch_ = 1.0;
  BoxD pixels_;
  std::array<PointD, 4> corners_{};
  // The subpath: its start, current point, and the directions it leaves its first
  // segment's start and arrives at its last segment's end.
  PointD start_, current_;
  PointD first_in_, last_out_;
  bool open_ = false;
  bool drawn_ = false;  // a line, curve or close since the move
  bool any_ = false;    // a segment of some length since the move
  std::vector<Piece> pieces_;
  // Halvings of curves made, and allowed. A curve is halved until it lies within
  // tolerance of its chords where it can show; past the allowance a piece is kept
  // as it is.
  std::size_t halvings_ = 0;
  std::size_t halving_limit_;
  bool full_ = false;  // one polygon covers the whole frame
  const std::atomic<bool>* cancel_;
  PathD out_;
};

}  // namespace

std::size_t outline_halving_limit(std::uint32_t width, std::uint32_t height, std::size_t verbs) {
  return kOutlineHalvingsPerPixel * (std::size_t{width} + height) + kOutlineHalvingsPerVerb * verbs +
         kOutlineHalvingsBase;
}

StrokeOutline outline_stroke(const Path& path, const TransformD& transform, const Stroke& stroke,
                             std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel) {
  StrokeOutline result;
  const auto inverse = invert(transform);
  if (!inverse) return result;
  const std::size_t limit = outline_halving_limit(width, height, path.verbs().size());
  Outliner outliner(transform, *inverse, stroke, width, height, limit, cancel);
  feed(path, outliner);
  result.path = outliner.finish();
  result.halvings = outliner.halvings();
  result.halving_limit = limit;
  if (outliner.full()) {
    const double w = width, h = height;
    result.path = PathD{{PathVerb::kMove, PathVerb::kLine, PathVerb::kLine, PathVerb::kLine, PathVerb::kClose},
                        {{-1.0, -1.0}, {w + 1.0, -1.0}, {w + 1.0, h + 1.0}, {-1.0, h + 1.0}}};
    return result;
  }
  if (auto cut = cut_in_pixels(result.path, BoxD{0.0, 0.0, double(width), double(height)}, PathUse::kFill))
    result.path = std::move(*cut);
  return result;
}

namespace {

// Splits an outline's polygons over a grid of tiles (see OutlineTiles). Each polygon
// is cut in halves of its region of tiles, along the region's longer side, until a
// piece either covers its region whole (every edge lies on the region's box: the
// winding inside is then the same everywhere, its area over the box's) or lies in
// one tile, where it is kept unless the tile is already covered.
class Tiler {
 public:
  Tiler(int x0, int y0, int x1, int y1, double limit, const std::atomic<bool>* cancel)
      : limit_(limit), cancel_(cancel) {
    t_.x0 = x0;
    t_.y0 = y0;
    t_.x1 = x1;
    t_.y1 = y1;
    t_.columns = (x1 - x0 + kOutlineTileSize - 1) / kOutlineTileSize;
    t_.rows = (y1 - y0 + kOutlineTileSize - 1) / kOutlineTileSize;
    const std::size_t tiles = std::size_t(t_.columns) * std::size_t(t_.rows);
    t_.kinds.assign(tiles, OutlineTiles::Kind::kEmpty);
    t_.pieces.resize(tiles);
    edges_.resize(tiles);
    uncovered_.resize(tiles);
  }

  // Adds one polygon; false once past the budget.
  bool add(const std::vector<PointD>& polygon) {
    if (polygon.size() < 3) return !t_.over_budget;
    segments_.clear();
    Loop loop{polygon, {}};
    for (std::size_t k = 0; k < polygon.size(); ++k) {
      segments_.emplace_back(polygon[(k + polygon.size() - 1) % polygon.size()], polygon[k]);
      loop.from.push_back(std::int32_t(k));
    }
    split(std::move(loop), Region{0, 0, t_.columns, t_.rows});
    return !t_.over_budget;
  }

 private:
  // A piece of a polygon: its points, and for each the edge of the polygon the edge
  // arriving at it lies on (or -1 for a piece of a box's side).
  struct Loop {
    std::vector<PointD> points;
    std::vector<std::int32_t> from;
  };

  struct Region {
    int i0, j0, i1, j1;  // tiles, half-open
  };

  // The box of a region's pixels widened by the margin.
  BoxD box(const Region& r) const {
    return {t_.x0 + double(r.i0) * kOutlineTileSize - kOutlineTileMargin,
            t_.y0 + double(r.j0) * kOutlineTileSize - kOutlineTileMargin,
            std::min(t_.x0 + double(r.i1) * kOutlineTileSize, double(t_.x1)) + kOutlineTileMargin,
            std::min(t_.y0 + double(r.j1) * kOutlineTileSize, double(t_.y1)) + kOutlineTileMargin};
  }

  void split(Loop loop, Region r) {
    if (t_.over_budget || stop()) return;
    // The work of cutting: bounded by the same limit as what it is settled into.
    t_.points_cut += double(loop.points.size());
    if (!(t_.points_cut <= kPointsCutPerRow * limit_)) {
      t_.over_budget = true;
      return;
    }
    // Cut to the region's box where the piece reaches past it.
    BoxD b = box(r);
    // A piece wholly beyond one side leaves nothing to cut to the next.
    BoxD reach = box_of(loop.points);
    if (reach.min_x < b.min_x) loop = clipped(loop, true, b.min_x, false);
    if (loop.points.size() >= 3 && reach.max_x > b.max_x) loop = clipped(loop, true, b.max_x, true);
    if (loop.points.size() >= 3 && reach.min_y < b.min_y) loop = clipped(loop, false, b.min_y, false);
    if (loop.points.size() >= 3 && reach.max_y > b.max_y) loop = clipped(loop, false, b.max_y, true);
    const std::vector<PointD>& polygon = loop.points;
    if (polygon.size() < 3) return;
    // The tiles the piece's box reaches.
    reach = box_of(polygon);
    const auto tile_of = [](double v, double origin) { return std::floor((v - origin) / kOutlineTileSize); };
    r.i0 = int(std::max(double(r.i0), tile_of(reach.min_x, t_.x0)));
    r.j0 = int(std::max(double(r.j0), tile_of(reach.min_y, t_.y0)));
    r.i1 = int(std::min(double(r.i1), tile_of(reach.max_x, t_.x0) + 1.0));
    r.j1 = int(std::min(double(r.j1), tile_of(reach.max_y, t_.y0) + 1.0));
    if (r.i0 >= r.i1 || r.j0 >= r.j1) return;
    b = box(r);
    if (on_sides(polygon, b)) {
      // No edge crosses the box: the winding within is its area over the box's.
      if (std::fabs(twice_area(polygon)) > (b.max_x - b.min_x) * (b.max_y - b.min_y)) {
        for (int j = r.j0; j < r.j1; ++j)
          for (int i = r.i0; i < r.i1; ++i) cover(index(i, j));
      }
      return;
    }
    if (r.i1 - r.i0 == 1 && r.j1 - r.j0 == 1) {
      keep(polygon, r);
      return;
    }
    if (r.i1 - r.i0 >= r.j1 - r.j0) {
      const int middle = (r.i0 + r.i1) / 2;
      split(loop, {r.i0, r.j0, middle, r.j1});
      split(std::move(loop), {middle, r.j0, r.i1, r.j1});
    } else {
      const int middle = (r.j0 + r.j1) / 2;
      split(loop, {r.i0, r.j0, r.i1, middle});
      split(std::move(loop), {r.i0, middle, r.i1, r.j1});
    }
  }

  // The part of `polygon` on one side of a line (x = at, or y = at): below it when
  // `below`, otherwise above. Each run of points beyond the line is replaced by the
  // piece of the line between where the polygon leaves and meets it again. Where an
  // edge crosses the line is found from the whole edge of the polygon it lies on,
  // its ends in one order, so that two polygons sharing an edge are cut at the same
  // points whatever boxes each was cut to before. `loop` holds a point at least.
  Loop clipped(const Loop& loop, bool vertical, double at, bool below) const {
    const std::vector<PointD>& polygon = loop.points;
    const auto inside = [&](const PointD& p) {
      const double v = vertical ? p.x : p.y;
      return below ? v <= at : v >= at;
    };
    const auto meet = [&](PointD a, PointD b) {
      // From the end nearer the line's low side, so both pieces share the point.
      if ((vertical ? a.x : a.y) > (vertical ? b.x : b.y)) std::swap(a, b);
      if (vertical) {
        const double u = (at - a.x) / (b.x - a.x);
        return PointD{at, std::clamp(a.y + u * (b.y - a.y), std::min(a.y, b.y), std::max(a.y, b.y))};
      }
      const double u = (at - a.y) / (b.y - a.y);
      return PointD{std::clamp(a.x + u * (b.x - a.x), std::min(a.x, b.x), std::max(a.x, b.x)), at};
    };
    Loop out;
    out.points.reserve(polygon.size() + 4);
    out.from.reserve(polygon.size() + 4);
    const PointD* previous = &polygon.back();
    bool was_inside = inside(*previous);
    for (std::size_t k = 0; k < polygon.size(); ++k) {
      const PointD& p = polygon[k];
      const std::int32_t from = loop.from[k];
      const bool in = inside(p);
      if (in != was_inside) {
        const auto& [a, b] = from >= 0 ? segments_[std::size_t(from)] : std::pair{*previous, p};
        out.points.push_back(meet(a, b));
        // Leaving, the edge arriving at the crossing is the polygon's; coming back,
        // a piece of the line.
        out.from.push_back(in ? -1 : from);
      }
      if (in) {
        out.points.push_back(p);
        out.from.push_back(from);
      }
      previous = &p;
      was_inside = in;
    }
    return out;
  }

  // Whether the edge from p to q lies on one side of `b`.
  static bool on_side(const PointD& p, const PointD& q, const BoxD& b) {
    return (p.x == b.min_x && q.x == b.min_x) || (p.x == b.max_x && q.x == b.max_x) ||
           (p.y == b.min_y && q.y == b.min_y) || (p.y == b.max_y && q.y == b.max_y);
  }

  // Whether every edge of `polygon` lies on one side of `b`.
  static bool on_sides(const std::vector<PointD>& polygon, const BoxD& b) {
    for (std::size_t i = 0; i < polygon.size(); ++i)
      if (!on_side(polygon[i], polygon[(i + 1) % polygon.size()], b)) return false;
    return true;
  }

  std::size_t index(int i, int j) const { return std::size_t(j) * std::size_t(t_.columns) + std::size_t(i); }

  void cover(std::size_t k) {
    t_.kinds[k] = OutlineTiles::Kind::kFull;
    edges_[k] = {};
  }

  // The part of convex `polygon` where cross(d, p - a) is at most zero (`at_most`)
  // or at least zero.
  static std::vector<PointD> halved(const std::vector<PointD>& polygon, const PointD& a, const PointD& d,
                                    bool at_most) {
    std::vector<PointD> out;
    if (polygon.empty()) return out;
    const auto side = [&](const PointD& p) {
      const double s = cross(d, minus(p, a));
      return at_most ? -s : s;
    };
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const PointD& p = polygon[i];
      const PointD& q = polygon[(i + 1) % polygon.size()];
      const double sp = side(p), sq = side(q);
      if (sp >= 0.0) out.push_back(p);
      if ((sp > 0.0 && sq < 0.0) || (sp < 0.0 && sq > 0.0)) out.push_back(plus(p, times(minus(q, p), sp / (sp - sq))));
    }
    return out;
  }

  // Where a piece is the tile's box on one side of a single line (one edge off the
  // box's sides, and the area of that side), its polygon's winding is one on that
  // side throughout: what is left uncovered of the tile's pixels loses it. A tile
  // the union of such pieces covers needs no edges, whichever polygons they come
  // from, as every polygon winds positively.
  bool covers_with_others(const std::vector<PointD>& polygon, const Region& r, std::size_t k) {
    const BoxD b = box(r);
    const PointD* a = nullptr;
    const PointD* c = nullptr;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const PointD& p = polygon[i];
      const PointD& q = polygon[(i + 1) % polygon.size()];
      if (on_side(p, q, b)) continue;
      if (a) return false;
      a = &p;
      c = &q;
    }
    if (!a) return false;
    const PointD d = minus(*c, *a);
    const double area = twice_area(polygon);
    const std::vector<PointD> whole{{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
    const double expected = twice_area(halved(whole, *a, d, false));
    if (!(area > 0.0) || std::fabs(area - expected) > 1e-9 * (b.max_x - b.min_x) * (b.max_y - b.min_y)) return false;
    std::vector<PointD>& open = uncovered_[k];
    if (open.empty()) {
      const double left = t_.x0 + double(r.i0) * kOutlineTileSize, top = t_.y0 + double(r.j0) * kOutlineTileSize;
      const double right = std::min(left + kOutlineTileSize, double(t_.x1));
      const double bottom = std::min(top + kOutlineTileSize, double(t_.y1));
      open = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    }
    open = halved(open, *a, d, true);
    if (open.size() >= 3 && twice_area(open) > 0.0) return false;
    cover(k);
    return true;
  }

  // A piece within one tile: its edges are kept unless the tile is covered.
  void keep(const std::vector<PointD>& polygon, const Region& r) {
    const std::size_t k = index(r.i0, r.j0);
    if (t_.kinds[k] == OutlineTiles::Kind::kFull) return;
    if (covers_with_others(polygon, r, k)) return;
    t_.kinds[k] = OutlineTiles::Kind::kEdges;
    for (std::size_t e = 0; e < polygon.size(); ++e) edges_[k].push_back({polygon[e], polygon[(e + 1) % polygon.size()]});
  }

 public:
  // Settles each tile of edges: what the rasterizer is handed there, and the count.
  OutlineTiles finish() {
    t_.rows_counted = double(t_.y1 - t_.y0) * double(t_.columns);
    for (int j = 0; j < t_.rows && !t_.over_budget && !stop(); ++j)
      for (int i = 0; i < t_.columns && !t_.over_budget; ++i)
        if (t_.kinds[index(i, j)] == OutlineTiles::Kind::kEdges) settle(i, j);
    if (!(t_.rows_counted <= limit_)) t_.over_budget = true;
    return std::move(t_);
  }

 private:
  struct Edge {
    PointD a, b;
  };

  // The edges a tile's pieces left, as the rasterizer sums them: the winding at a
  // point is that of the edges crossing its row to its left, and a horizontal edge
  // has none. So edges along the box's top, bottom and right side, which have none
  // within it, are dropped; an edge met twice in opposite directions (where two
  // polygons share a side: the outline's pieces meet along their normals) is
  // dropped twice; and the edges along the box's left side, summed over their rows,
  // are kept only as far as a winding can matter: past the number of other edges it
  // can never be cancelled. With no other edge left, the winding is the same over
  // the whole tile: covered or clear. Each edge is handed as a loop closed beyond
  // the box's right side.
  void settle(int i, int j) {
    const std::size_t k = index(i, j);
    const BoxD b = box({i, j, i + 1, j + 1});
    std::vector<Edge>& edges = edges_[k];
    std::vector<std::pair<double, int>> left;  // (y, change of winding below it)
    std::vector<Edge> sides;                   // the edges along the left side
    std::vector<std::pair<Edge, int>> inner;   // (edge with a before b, winding)
    const auto before = [](const PointD& p, const PointD& q) { return p.y < q.y || (p.y == q.y && p.x < q.x); };
    bool level = false;  // a horizontal edge within the box
    for (const Edge& e : edges) {
      if (e.a.y == e.b.y) {
        level = level || (e.a.y != b.min_y && e.a.y != b.max_y);
        continue;
      }
      if (e.a.x == b.max_x && e.b.x == b.max_x) continue;
      const int dir = e.a.y < e.b.y ? 1 : -1;
      if (e.a.x == b.min_x && e.b.x == b.min_x) {
        left.emplace_back(std::min(e.a.y, e.b.y), dir);
        left.emplace_back(std::max(e.a.y, e.b.y), -dir);
        sides.push_back(e);
        continue;
      }
      inner.push_back(before(e.a, e.b) ? std::pair{e, 1} : std::pair{Edge{e.b, e.a}, -1});
    }
    edges = {};
    std::ranges::sort(inner, [&](const auto& p, const auto& q) {
      if (p.first.a != q.first.a) return before(p.first.a, q.first.a);
      return before(p.first.b, q.first.b);
    });
    std::vector<std::pair<Edge, int>> kept;
    for (const auto& e : inner) {
      if (!kept.empty() && kept.back().first.a == e.first.a && kept.back().first.b == e.first.b) {
        kept.back().second += e.second;
        if (kept.back().second == 0) kept.pop_back();
      } else {
        kept.push_back(e);
      }
    }
    long long others = 0;
    for (const auto& e : kept) others += std::abs(e.second);
    std::ranges::sort(left);
    const double top = t_.y0 + double(j) * kOutlineTileSize;
    const double bottom = std::min(top + kOutlineTileSize, double(t_.y1));
    if (others == 0 && !level) {
      // One winding over the tile: that of its left side at its middle row.
      const double middle = (top + bottom) / 2.0;
      long long winding = 0;
      for (const auto& [y, change] : left)
        if (y <= middle) winding += change;
      if (winding != 0) {
        t_.kinds[k] = OutlineTiles::Kind::kFull;
      } else {
        t_.kinds[k] = OutlineTiles::Kind::kEmpty;
      }
      return;
    }
    PathD& out = t_.pieces[k];
    const double beyond = b.max_x + 1.0;
    // The rows an edge from y0 to y1 and the side closing its loop cross.
    const auto rows_of = [&](double y0, double y1) {
      const double low = std::floor(std::max(std::min(y0, y1), top));
      const double high = std::ceil(std::min(std::max(y0, y1), bottom));
      return 2.0 * std::max(1.0, high - low);
    };
    double rows = double(bottom - top);
    const auto hand = [&](const PointD& from, const PointD& to) {
      out.verbs.insert(out.verbs.end(), {PathVerb::kMove, PathVerb::kLine, PathVerb::kLine, PathVerb::kLine,
                                         PathVerb::kClose});
      out.points.insert(out.points.end(), {from, to, PointD{beyond, to.y}, PointD{beyond, from.y}});
      rows += rows_of(from.y, to.y);
      if (!(t_.rows_counted + rows <= limit_)) t_.over_budget = true;
    };
    for (const auto& [e, winding] : kept)
      for (int n = 0; n < std::abs(winding) && !t_.over_budget; ++n) winding > 0 ? hand(e.a, e.b) : hand(e.b, e.a);
    // The left side summed over its rows, or its edges as they are (where many
    // pieces reach the tile from the left at different rows), whichever counts less.
    const auto each_run = [&](auto&& visit) {
      long long winding = 0;
      for (std::size_t n = 0; n + 1 < left.size(); ++n) {
        winding += left[n].second;
        if (left[n + 1].first == left[n].first || winding == 0) continue;
        visit(left[n].first, left[n + 1].first, winding, std::min<long long>(std::llabs(winding), others + 1));
      }
    };
    double summed = 0.0, apart = 0.0;
    each_run([&](double y0, double y1, long long, long long count) { summed += double(count) * rows_of(y0, y1); });
    for (const Edge& e : sides) apart += rows_of(e.a.y, e.b.y);
    if (summed <= apart) {
      each_run([&](double y0, double y1, long long winding, long long count) {
        const PointD upper{b.min_x, y0}, lower{b.min_x, y1};
        for (long long c = 0; c < count && !t_.over_budget; ++c) winding > 0 ? hand(upper, lower) : hand(lower, upper);
      });
    } else {
      for (const Edge& e : sides) {
        if (t_.over_budget) break;
        hand(e.a, e.b);
      }
    }
    t_.rows_counted += rows;
  }

  OutlineTiles t_;
  std::vector<std::vector<Edge>> edges_;  // each tile's edges, before it is settled
  // Each tile's pixels no piece covering one side of a line covers (convex; empty
  // before the first such piece).
  std::vector<std::vector<PointD>> uncovered_;
  std::vector<std::pair<PointD, PointD>> segments_;  // the edges of the polygon being added
  // Stops the work, over budget, once the frame is cancelled.
  bool stop() {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) t_.over_budget = true;
    return t_.over_budget;
  }

  double limit_;
  const std::atomic<bool>* cancel_;
};

}  // namespace

std::optional<OutlineTiles> tile_outline(const PathD& outline, int x0, int y0, int x1, int y1, double limit,
                                         const std::atomic<bool>* cancel) {
  // Every tile counts its rows: past the limit before any polygon is split.
  const double columns = std::ceil(double(x1 - x0) / kOutlineTileSize);
  if (!(double(y1 - y0) * columns <= limit)) {
    OutlineTiles over;
    over.rows_counted = double(y1 - y0) * columns;
    over.over_budget = true;
    return over;
  }
  Tiler tiler(x0, y0, x1, y1, limit, cancel);
  // A polygon met again (a path that goes over itself) adds nothing to the union.
  std::unordered_map<std::size_t, std::vector<std::vector<PointD>>> seen;
  std::vector<PointD> polygon;
  bool lines = true, going = true;
  const auto flush = [&] {
    if (going && polygon.size() >= 3) {
      std::size_t hash = polygon.size();
      for (const PointD& p : polygon)
        for (const double v : {p.x, p.y}) hash = hash * 1'000'003u ^ std::hash<double>{}(v);
      auto& same = seen[hash];
      if (std::ranges::find(same, polygon) == same.end()) {
        going = tiler.add(polygon);
        same.push_back(polygon);
      }
    }
    polygon.clear();
  };
  for_each_verb(outline, [&](PathVerb verb, std::span<const PointD> piece) {
    switch (verb) {
      case PathVerb::kMove:
        flush();
        [[fallthrough]];
      case PathVerb::kLine:
        if (!std::isfinite(piece[1].x) || !std::isfinite(piece[1].y)) lines = false;
        polygon.push_back(piece[1]);
        break;
      case PathVerb::kClose: flush(); break;
      default: lines = false;
    }
    return lines && going;
  });
  if (!lines) return std::nullopt;
  flush();
  OutlineTiles tiles = tiler.finish();
  if (tiles.over_budget) {
    tiles.kinds.clear();
    tiles.pieces.clear();
  }
  return tiles;
}

PathD stroke_outline(const Path& path, const TransformD& transform, const Stroke& stroke, std::uint32_t width,
                     std::uint32_t height) {
  return outline_stroke(path, transform, stroke, width, height).path;
}

}  // namespace orvane::scene
