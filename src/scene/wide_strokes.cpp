#include "scene/wide_strokes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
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
    out_.append_polygon(points);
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
    result.path = PathD{};
    result.path.append_polygon(std::array{PointD{-1.0, -1.0}, PointD{w + 1.0, -1.0}, PointD{w + 1.0, h + 1.0},
                                          PointD{-1.0, h + 1.0}});
    return result;
  }
  if (auto cut = cut_in_pixels(result.path, BoxD{0.0, 0.0, double(width), double(height)}, PathUse::kFill))
    result.path = std::move(*cut);
  return result;
}

PathD stroke_outline(const Path& path, const TransformD& transform, const Stroke& stroke, std::uint32_t width,
                     std::uint32_t height) {
  return outline_stroke(path, transform, stroke, width, height).path;
}

}  // namespace orvane::scene
