#include "scene/wide_strokes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "scene/far_paths.h"

namespace orvane::scene {

namespace {

double distance(const PointD& a, const PointD& b) { return std::hypot(a.x - b.x, a.y - b.y); }

double distance_to_segment(const PointD& p, const PointD& a, const PointD& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return distance(p, {a.x + t * dx, a.y + t * dy});
}

// How far, in frame pixels, a flattened curve or disc may stray from the true one:
// the rasterizer's own tolerance.
constexpr double kFlatness = 0.1;
// Halvings of one quarter of a disc at most: 64 bring any arc of a float-sized pen
// within kFlatness of its chord.
constexpr int kMaxArcDepth = 64;

// Curve halvings one outline may make: per pixel of the frame's width plus height,
// and a base for small frames.
constexpr std::size_t kOutlineSplitsPerPixel = 16;
constexpr std::size_t kOutlineSplitsBase = 4096;

// Writes the polygons whose union a wide stroke covers, in frame pixels. Geometry is
// built in path units, where the pen is a circle, and mapped onto the frame.
class Outliner {
 public:
  Outliner(const TransformD& to_frame, const TransformD& to_path, const Stroke& stroke, std::uint32_t width,
           std::uint32_t height)
      : to_frame_(to_frame), to_path_(to_path), stroke_(stroke), radius_(stroke.width / 2.0),
        pixels_{-1.0, -1.0, double(width) + 1.0, double(height) + 1.0},
        splits_left_(kOutlineSplitsPerPixel * (std::size_t{width} + height) + kOutlineSplitsBase) {
    const std::array<PointD, 4> corners{PointD{pixels_.min_x, pixels_.min_y}, PointD{pixels_.max_x, pixels_.min_y},
                                        PointD{pixels_.max_x, pixels_.max_y}, PointD{pixels_.min_x, pixels_.max_y}};
    for (std::size_t i = 0; i < 4; ++i) corners_[i] = apply(to_path_, corners[i]);
  }

  // Whether a part covers the whole frame (then nothing more is needed).
  [[nodiscard]] bool full() const { return full_; }
  [[nodiscard]] bool done() const { return full_; }

  void move(const PointD& p) {
    end_subpath();
    vertices_.assign(1, Vertex{p, false});
    drawn_ = false;
  }

  void line(const PointD& to) {
    drawn_ = true;
    add_vertex(to, false);
  }

  template <std::size_t N>
  void curve(const std::array<PointD, N>& c) {
    drawn_ = true;
    piece(c, 0);
    // The curve's end is a corner, joined as the stroke joins.
    if (!vertices_.empty() && vertices_.back().p == c.back()) vertices_.back().smooth = false;
  }

  void close() {
    if (!vertices_.empty() && vertices_.back().p != vertices_.front().p) add_vertex(vertices_.front().p, false);
    drawn_ = true;
    closed_ = true;
    end_subpath();
  }

  // The polygons written; none once full().
  PathD finish() {
    end_subpath();
    return std::move(out_);
  }

 private:
  template <std::size_t N>
  void piece(const std::array<PointD, N>& c, int depth) {
    if (full_) return;
    const auto [centre, extent] = circle_around(c);
    if (depth < kMaxCurveSplitDepth && splits_left_ > 0 && !beyond(centre, radius_ + extent) && !flat(c)) {
      --splits_left_;
      const auto [first, second] = halves(c);
      // The midpoint will be a vertex with the disc of a smooth join.
      if (covers(first.back())) {
        full_ = true;
        return;
      }
      piece(first, depth + 1);
      piece(second, depth + 1);
      return;
    }
    add_vertex(c.back(), true);
  }

  struct Vertex {
    PointD p;
    bool smooth = false;  // inside a flattened curve: joined round whatever the join
  };

  void add_vertex(const PointD& p, bool smooth) {
    if (!vertices_.empty() && vertices_.back().p == p) return;
    vertices_.push_back({p, smooth});
  }

  // The centre and half the diagonal of the box of `points`.
  static std::pair<PointD, double> circle_around(std::span<const PointD> points) {
    BoxD box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const PointD& p : points) box = {std::min(box.min_x, p.x), std::min(box.min_y, p.y),
                                          std::max(box.max_x, p.x), std::max(box.max_y, p.y)};
    return {{(box.min_x + box.max_x) * 0.5, (box.min_y + box.max_y) * 0.5},
            0.5 * std::hypot(box.max_x - box.min_x, box.max_y - box.min_y)};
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

  // Whether the pen's disc at `p` covers the whole frame.
  bool covers(const PointD& p) const {
    return std::ranges::all_of(corners_, [&](const PointD& c) { return distance(c, p) < radius_; });
  }

  // Whether the inner control points lie within kFlatness frame pixels of the chord.
  bool flat(std::span<const PointD> c) const {
    const PointD a = apply(to_frame_, c.front());
    const PointD b = apply(to_frame_, c.back());
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double chord = std::hypot(dx, dy);
    for (const PointD& inner : c.subspan(1, c.size() - 2)) {
      const PointD p = apply(to_frame_, inner);
      const double off = chord > 0 ? std::fabs((p.x - a.x) * dy - (p.y - a.y) * dx) / chord : distance(p, a);
      if (!(off <= kFlatness)) return false;
    }
    return true;
  }

  // A closed polygon in path units, turned to positive area, mapped onto the frame.
  void polygon(std::vector<PointD> points) {
    if (full_ || points.size() < 3) return;
    double area = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const PointD& a = points[i];
      const PointD& b = points[(i + 1) % points.size()];
      area += a.x * b.y - b.x * a.y;
    }
    if (area < 0.0) std::ranges::reverse(points);
    out_.verbs.push_back(PathVerb::kMove);
    for (std::size_t i = 1; i < points.size(); ++i) out_.verbs.push_back(PathVerb::kLine);
    out_.verbs.push_back(PathVerb::kClose);
    for (const PointD& p : points) out_.points.push_back(apply(to_frame_, p));
  }

  // The pen's disc at `c`, its boundary flattened near the frame.
  void disc(const PointD& c) {
    if (full_ || beyond(c, radius_)) return;
    if (covers(c)) {
      full_ = true;
      return;
    }
    std::vector<PointD> points;
    const auto at = [&](double angle) { return PointD{c.x + radius_ * std::cos(angle), c.y + radius_ * std::sin(angle)}; };
    for (int quarter = 0; quarter < 4; ++quarter) {
      const double a0 = quarter * std::numbers::pi / 2.0;
      points.push_back(at(a0));
      arc(c, a0, a0 + std::numbers::pi / 2.0, at(a0), at(a0 + std::numbers::pi / 2.0), points, 0);
    }
    polygon(std::move(points));
  }

  // Appends the points after `p0` of the arc of the disc at `c` from angle a0 (at p0)
  // to a1 (at p1): its chord where the arc and chord lie beside the frame or within
  // kFlatness of each other, otherwise the points of its halves.
  void arc(const PointD& c, double a0, double a1, const PointD& p0, const PointD& p1, std::vector<PointD>& points,
           int depth) const {
    const double half = (a1 - a0) / 2.0;
    const double middle = a0 + half;
    // The tangents at both ends meet at `apex`: the arc lies in the triangle p0, apex, p1.
    const double out = radius_ / std::cos(half);
    const PointD apex{c.x + out * std::cos(middle), c.y + out * std::sin(middle)};
    const auto [centre, extent] = circle_around(std::array{p0, apex, p1});
    const PointD f0 = apply(to_frame_, p0), f1 = apply(to_frame_, p1), fa = apply(to_frame_, apex);
    const double chord = distance(f0, f1);
    const double off = chord > 0 ? std::fabs((fa.x - f0.x) * (f1.y - f0.y) - (fa.y - f0.y) * (f1.x - f0.x)) / chord
                                 : distance(fa, f0);
    if (depth >= kMaxArcDepth || beyond(centre, extent) || off <= kFlatness) {
      points.push_back(p1);
      return;
    }
    const PointD pm{c.x + radius_ * std::cos(middle), c.y + radius_ * std::sin(middle)};
    arc(c, a0, middle, p0, pm, points, depth + 1);
    arc(c, middle, a1, pm, p1, points, depth + 1);
  }

  // The box a segment's stroke covers, a to b, widened by the pen on both sides.
  void segment(const PointD& a, const PointD& b) {
    const double length = distance(a, b);
    if (!(length > 0.0) || beyond({(a.x + b.x) / 2, (a.y + b.y) / 2}, radius_ + length / 2)) return;
    const PointD d{(b.x - a.x) / length, (b.y - a.y) / length};
    const PointD n{-d.y * radius_, d.x * radius_};
    // The whole frame within the box: every corner between the ends and within the pen of the line.
    if (std::ranges::all_of(corners_, [&](const PointD& q) {
          const double along = (q.x - a.x) * d.x + (q.y - a.y) * d.y;
          const double across = (q.x - a.x) * -d.y + (q.y - a.y) * d.x;
          return along > 0.0 && along < length && std::fabs(across) < radius_;
        })) {
      full_ = true;
      return;
    }
    polygon({{a.x - n.x, a.y - n.y}, {b.x - n.x, b.y - n.y}, {b.x + n.x, b.y + n.y}, {a.x + n.x, a.y + n.y}});
  }

  // The join at `v` between a segment arriving along unit direction `in` and one
  // leaving along `out`, as cairo joins them.
  void join(const Vertex& v, const PointD& in, const PointD& out) {
    if (v.smooth || stroke_.join == LineJoin::kRound) return disc(v.p);
    const double turn = in.x * out.y - in.y * out.x;
    const double dot = in.x * out.x + in.y * out.y;
    if (turn == 0.0 && dot > 0.0) return;
    // The outer side: right of the path for a left turn, left for a right one.
    const double side = turn > 0.0 ? 1.0 : -1.0;
    const PointD o1{in.y * side, -in.x * side}, o2{out.y * side, -out.x * side};
    const PointD a{v.p.x + o1.x * radius_, v.p.y + o1.y * radius_};
    const PointD b{v.p.x + o2.x * radius_, v.p.y + o2.y * radius_};
    const double limit = stroke_.miter_limit;
    if (stroke_.join == LineJoin::kMiter && 2.0 <= limit * limit * (1.0 + dot)) {
      const double k = radius_ / (1.0 + dot);
      polygon({v.p, a, {v.p.x + (o1.x + o2.x) * k, v.p.y + (o1.y + o2.y) * k}, b});
    } else {
      polygon({v.p, a, b});
    }
  }

  // The cap at end `e` of a subpath, the path leaving it along unit direction `away`.
  void cap(const PointD& e, const PointD& away) {
    switch (stroke_.cap) {
      case LineCap::kButt: return;
      case LineCap::kRound: return disc(e);
      case LineCap::kSquare: {
        const PointD n{-away.y * radius_, away.x * radius_};
        const PointD f{e.x + away.x * radius_, e.y + away.y * radius_};
        polygon({{e.x - n.x, e.y - n.y}, {f.x - n.x, f.y - n.y}, {f.x + n.x, f.y + n.y}, {e.x + n.x, e.y + n.y}});
        return;
      }
    }
  }

  void end_subpath() {
    const bool closed = std::exchange(closed_, false);
    std::vector<Vertex> v = std::exchange(vertices_, {});
    if (!std::exchange(drawn_, false) || v.empty() || full_) return;
    if (closed && v.size() > 1 && v.back().p == v.front().p) v.pop_back();
    if (v.size() == 1) {
      // A subpath of no length: cairo draws its caps, a square one upright.
      if (stroke_.cap == LineCap::kRound) disc(v[0].p);
      if (stroke_.cap == LineCap::kSquare)
        polygon({{v[0].p.x - radius_, v[0].p.y - radius_}, {v[0].p.x + radius_, v[0].p.y - radius_},
                 {v[0].p.x + radius_, v[0].p.y + radius_}, {v[0].p.x - radius_, v[0].p.y + radius_}});
      return;
    }
    const auto direction = [&](const PointD& a, const PointD& b) {
      const double length = distance(a, b);
      return PointD{(b.x - a.x) / length, (b.y - a.y) / length};
    };
    const std::size_t n = v.size();
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) segment(v[i].p, v[(i + 1) % n].p);
    for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
      const Vertex& previous = v[(i + n - 1) % n];
      const Vertex& next = v[(i + 1) % n];
      join(v[i], direction(previous.p, v[i].p), direction(v[i].p, next.p));
    }
    if (!closed) {
      cap(v.front().p, direction(v[1].p, v[0].p));
      cap(v.back().p, direction(v[n - 2].p, v[n - 1].p));
    }
  }

  TransformD to_frame_, to_path_;
  Stroke stroke_;
  double radius_;
  BoxD pixels_;
  std::array<PointD, 4> corners_{};
  std::vector<Vertex> vertices_;
  bool drawn_ = false;
  bool closed_ = false;
  bool full_ = false;
  // Halvings of curves still allowed. A curve is halved until it lies within
  // kFlatness of its chords, while it comes within the pen's reach of the frame and
  // no one disc covers the frame; a pen as wide as the curve's own radius, with the
  // frame at its centre, meets both tests everywhere, and a curve 1e13 px round
  // would be halved millions of times. Past this budget, which an outline of what
  // can show never needs, the rest is kept as chords joined round.
  std::size_t splits_left_;
  PathD out_;
};

}  // namespace

PathD stroke_outline(const Path& path, const TransformD& transform, const Stroke& stroke, std::uint32_t width,
                     std::uint32_t height) {
  const auto inverse = invert(transform);
  if (!inverse) return {};
  Outliner outliner(transform, *inverse, stroke, width, height);
  feed(path, outliner);
  const double w = width, h = height;
  PathD outline = outliner.finish();
  if (outliner.full()) {
    return PathD{{PathVerb::kMove, PathVerb::kLine, PathVerb::kLine, PathVerb::kLine, PathVerb::kClose},
                 {{-1.0, -1.0}, {w + 1.0, -1.0}, {w + 1.0, h + 1.0}, {-1.0, h + 1.0}}};
  }
  if (auto cut = cut_far_path(outline, BoxD{0.0, 0.0, w, h}, PathUse::kFill)) return std::move(*cut);
  return outline;
}

}  // namespace orvane::scene
