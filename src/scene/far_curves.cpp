#include "scene/far_curves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>

namespace orvane::scene {
namespace {

// a b - c d with one rounding of the result's size (Kahan's method with fma): the
// plain expression loses everything when the two products nearly cancel.
double difference_of_products(double a, double b, double c, double d) {
  const double cd = c * d;
  const double error = std::fma(-c, d, cd);
  return std::fma(a, b, -cd) + error;
}

// Boxes are closed: touching counts as meeting.
bool meets(const BoxD& a, const BoxD& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

bool inside(const BoxD& a, const BoxD& b) {
  return a.min_x >= b.min_x && a.max_x <= b.max_x && a.min_y >= b.min_y && a.max_y <= b.max_y;
}

BoxD box_of(std::span<const PointD> points) {
  BoxD box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const PointD& p : points.subspan(1)) {
    box.min_x = std::min(box.min_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_x = std::max(box.max_x, p.x);
    box.max_y = std::max(box.max_y, p.y);
  }
  return box;
}

BoxD with_point(BoxD box, const PointD& p) {
  box.min_x = std::min(box.min_x, p.x);
  box.min_y = std::min(box.min_y, p.y);
  box.max_x = std::max(box.max_x, p.x);
  box.max_y = std::max(box.max_y, p.y);
  return box;
}

// The shown box grown by four times its longer side on every side.
BoxD keep_box(const BoxD& shown) {
  const double d = 4.0 * std::max(shown.max_x - shown.min_x, shown.max_y - shown.min_y);
  return {shown.min_x - d, shown.min_y - d, shown.max_x + d, shown.max_y + d};
}

PointD as_double(const Point& p) { return {p.x, p.y}; }
PointD as_double(const PointD& p) { return p; }

std::span<const PathVerb> verbs_of(const Path& path) { return path.verbs(); }
std::span<const PathVerb> verbs_of(const PathD& path) { return path.verbs; }
std::span<const Point> points_of(const Path& path) { return path.points(); }
std::span<const PointD> points_of(const PathD& path) { return path.points; }

// Calls visit(verb, piece) for each verb of `path` (a Path or a PathD) in order,
// `piece` holding the current point and then the verb's points, until visit returns
// false.
template <typename P, typename Visit>
void for_each_verb(const P& path, Visit&& visit) {
  const auto points = points_of(path);
  std::size_t p = 0;
  PointD start;
  std::array<PointD, 4> piece{};
  for (PathVerb verb : verbs_of(path)) {
    const auto count = static_cast<std::size_t>(point_count(verb));
    for (std::size_t i = 0; i < count; ++i) piece[i + 1] = as_double(points[p + i]);
    p += count;
    if (!visit(verb, std::span<const PointD>(piece.data(), count + 1))) return;
    if (verb == PathVerb::kMove) start = piece[1];
    piece[0] = verb == PathVerb::kClose ? start : piece[count];
  }
}

// Hands each verb of `path` to `to` (move, line, curve and close, a curve as its
// control points from the current point on), until to.done().
template <typename P, typename To>
void feed(const P& path, To& to) {
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    switch (verb) {
      case PathVerb::kMove: to.move(piece[1]); break;
      case PathVerb::kLine: to.line(piece[1]); break;
      case PathVerb::kQuad: to.curve(std::array{piece[0], piece[1], piece[2]}); break;
      case PathVerb::kCubic: to.curve(std::array{piece[0], piece[1], piece[2], piece[3]}); break;
      case PathVerb::kClose: to.close(); break;
    }
    return !to.done();
  });
}

// Whether a line or curve piece (its start point first) needs cutting.
bool needs_cut(std::span<const PointD> piece, const BoxD& keep) { return !inside(box_of(piece), keep); }

// Writes the cut path. Two current points are followed: the path's own (`current_`,
// `start_`) and the one the written path has reached (`written_`, `written_start_`),
// which differ where a far point was clamped; a connecting line, which lies beside
// the shown box, joins them where a piece drawn as it is follows a clamped one.
class Cutter {
 public:
  Cutter(const BoxD& shown, PathUse use) : shown_(shown), keep_(keep_box(shown)), use_(use) {}

  void move(const PointD& p) {
    end_subpath();
    start_ = current_ = p;
    move_pending_ = true;
    open_ = true;
  }

  void line(const PointD& to) {
    const BoxD box = box_of(std::array{current_, to});
    if (!meets(box, shown_)) {
      chord(current_, to);
    } else if (inside(box, keep_)) {
      begin(current_);
      push(PathVerb::kLine, std::array{to});
    } else {
      clipped_line(current_, to);
    }
    current_ = to;
  }

  template <std::size_t N>
  void curve(const std::array<PointD, N>& c) {
    piece(c, 0);
    current_ = c.back();
  }

  void close() {
    close_edge();
    out_.verbs.push_back(PathVerb::kClose);
    written_ = written_start_;
    run_open_ = false;
    current_ = start_;
    open_ = false;
  }

  [[nodiscard]] bool done() const { return false; }

  PathD finish() && {
    end_subpath();
    return std::move(out_);
  }

 private:
  template <std::size_t N>
  void piece(const std::array<PointD, N>& c, int depth) {
    const BoxD box = box_of(c);
    if (inside(box, keep_) || (meets(box, shown_) && depth >= kMaxCurveSplitDepth)) {
      begin(c.front());
      push(N == 3 ? PathVerb::kQuad : PathVerb::kCubic, std::span(c).template subspan<1>());
      return;
    }
    if (!meets(box, shown_)) return chord(c.front(), c.back());
    const auto [first, second] = halves(c);
    piece(first, depth + 1);
    piece(second, depth + 1);
  }

  // A line meeting the shown box and reaching beyond the keep box, split where it
  // crosses the lines that bound the keep box: the parts within it are drawn as they
  // are, each other part lies beyond one side of it and is written as its clamped
  // chord, which is the part clamped.
  void clipped_line(const PointD& from, const PointD& to) {
    // The crossings, in order along the line, each with the coordinate it crosses
    // at set exactly. A crossing is found from the line's implicit form
    // x dy - y dx = c, not by interpolating from an end: with ends at 1e20 and the
    // box a few hundred units wide, bound - end rounds to -end, and the interpolated
    // point would land tens of thousands of units off the line. c is a difference of
    // products taken with one rounding (fma), so a crossing near the box is placed to
    // about the precision of the box's own coordinates. They are ordered by their
    // place along the direction, p . d, which needs no subtraction of a far end.
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double c = difference_of_products(from.x, to.y, from.y, to.x);
    std::array<std::pair<double, PointD>, 6> cuts{};
    std::size_t n = 0;
    cuts[n++] = {0.0, from};
    const auto cross = [&](double a, double b, double bound, bool along_x) {
      if (!((a < bound && bound < b) || (b < bound && bound < a))) return;
      const PointD p = along_x ? PointD{bound, (bound * dy - c) / dx} : PointD{(c + bound * dx) / dy, bound};
      cuts[n++] = {p.x * dx + p.y * dy, p};
    };
    cross(from.x, to.x, keep_.min_x, true);
    cross(from.x, to.x, keep_.max_x, true);
    cross(from.y, to.y, keep_.min_y, false);
    cross(from.y, to.y, keep_.max_y, false);
    // At most four crossings: put them in order by insertion.
    for (std::size_t i = 2; i < n; ++i)
      for (std::size_t j = i; j > 1 && cuts[j].first < cuts[j - 1].first; --j) std::swap(cuts[j], cuts[j - 1]);
    cuts[n++] = {0.0, to};
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const PointD a = cuts[i].second, b = cuts[i + 1].second;
      const PointD middle{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
      if (inside(BoxD{middle.x, middle.y, middle.x, middle.y}, keep_)) {
        begin(a);
        if (b != written_) push(PathVerb::kLine, std::array{b});
      } else {
        chord(a, b);
      }
    }
  }

  PointD clamped(const PointD& p) const {
    return {std::clamp(p.x, keep_.min_x, keep_.max_x), std::clamp(p.y, keep_.min_y, keep_.max_y)};
  }

  // Writes the pending move at `p`, or a connecting line to `p` when the written path
  // is elsewhere.
  void begin(const PointD& p) {
    if (move_pending_) {
      out_.verbs.push_back(PathVerb::kMove);
      out_.points.push_back(p);
      written_start_ = written_ = p;
      move_pending_ = false;
      run_open_ = false;
    } else if (p != written_) {
      push(PathVerb::kLine, std::array{p});
    }
  }

  void push(PathVerb verb, std::span<const PointD> points) {
    out_.verbs.push_back(verb);
    out_.points.insert(out_.points.end(), points.begin(), points.end());
    written_ = points.back();
    run_open_ = false;
  }

  // The clamped chord of a piece from `from` to `to` whose box misses the shown box;
  // merged into the chord written just before while the box of their points misses it.
  void chord(const PointD& from, const PointD& to) {
    begin(clamped(from));
    const PointD end = clamped(to);
    if (end == written_) return;
    if (run_open_) {
      const BoxD merged = with_point(run_box_, end);
      if (!meets(merged, shown_)) {
        out_.points.back() = end;
        run_box_ = merged;
        written_ = end;
        return;
      }
    }
    run_box_ = box_of(std::array{written_, end});
    push(PathVerb::kLine, std::array{end});
    run_open_ = true;
  }

  // The edge from the current point back to the start, as a close draws it (and a fill
  // closes an open subpath): written so that the closing line the rasterizer adds runs
  // from where this edge ends to the written start, which is the start or its clamp.
  void close_edge() {
    const BoxD box = box_of(std::array{current_, start_});
    if (!meets(box, shown_)) {
      chord(current_, start_);
    } else if (inside(box, keep_)) {
      begin(current_);
      if (start_ != written_start_) push(PathVerb::kLine, std::array{start_});
    } else {
      // Ends at the start clamped, which is where the written subpath starts.
      clipped_line(current_, start_);
    }
  }

  void end_subpath() {
    if (!open_) return;
    open_ = false;
    if (move_pending_) {
      // A move with nothing after it, written as it is.
      begin(start_);
      return;
    }
    if (use_ == PathUse::kFill) close_edge();
  }

  BoxD shown_;
  BoxD keep_;
  PathUse use_;
  PathD out_;
  PointD current_, start_;
  PointD written_, written_start_;
  bool move_pending_ = false;
  bool open_ = false;
  // The last verb written is a clamped chord that later ones may extend; run_box_ holds
  // its points and those of the chords merged into it.
  bool run_open_ = false;
  BoxD run_box_;
};

}  // namespace

std::optional<BoxD> shown_box(const TransformD& transform, std::uint32_t width, std::uint32_t height,
                              double reach) {
  const auto inverse = invert(transform);
  if (!inverse) return std::nullopt;
  BoxD box = mapped_box(*inverse, 0.0, 0.0, double(width), double(height));
  box = {box.min_x - reach, box.min_y - reach, box.max_x + reach, box.max_y + reach};
  if (!std::isfinite(box.min_x) || !std::isfinite(box.min_y) || !std::isfinite(box.max_x) ||
      !std::isfinite(box.max_y) || !(box.min_x <= box.max_x) || !(box.min_y <= box.max_y))
    return std::nullopt;
  return box;
}

namespace {

template <typename P>
std::optional<PathD> cut(const P& path, const BoxD& shown, PathUse use) {
  const BoxD keep = keep_box(shown);
  // Most paths have nothing to cut: look before copying.
  bool any = false;
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    any = verb != PathVerb::kMove && verb != PathVerb::kClose && needs_cut(piece, keep);
    return !any;
  });
  if (!any) return std::nullopt;

  Cutter cutter(shown, use);
  feed(path, cutter);
  return std::move(cutter).finish();
}

}  // namespace

std::optional<PathD> cut_far_path(const Path& path, const BoxD& shown, PathUse use) { return cut(path, shown, use); }

std::optional<PathD> cut_far_path(const PathD& path, const BoxD& shown, PathUse use) { return cut(path, shown, use); }

namespace {

PointD apply(const TransformD& t, const PointD& p) {
  return {t.sx * p.x + t.kx * p.y + t.tx, t.ky * p.x + t.sy * p.y + t.ty};
}

// Whether a keep box mapped onto the frame lies within what cairo draws right: within
// half its coordinate range (room for tile offsets and a pen) and kCairoEdgeArea.
bool drawable(const BoxD& box) {
  const double range = kCairoCoordinateRange / 2.0;
  return box.min_x >= -range && box.min_y >= -range && box.max_x <= range && box.max_y <= range &&
         (box.max_x - box.min_x) * (box.max_y - box.min_y) <= kCairoEdgeArea;
}

}  // namespace

PathD mapped_path(const Path& path, const TransformD& transform) {
  PathD mapped;
  mapped.verbs.assign(path.verbs().begin(), path.verbs().end());
  mapped.points.reserve(path.points().size());
  for (const Point& p : path.points()) mapped.points.push_back(apply(transform, as_double(p)));
  return mapped;
}

std::optional<Path> float_path(const PathD& path) {
  PathBuilder builder;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return Point{static_cast<float>(path.points[i].x), static_cast<float>(path.points[i].y)}; };
  for (PathVerb verb : path.verbs) {
    switch (verb) {
      case PathVerb::kMove: builder.move_to(at(p).x, at(p).y); break;
      case PathVerb::kLine: builder.line_to(at(p).x, at(p).y); break;
      case PathVerb::kQuad: builder.quad_to(at(p).x, at(p).y, at(p + 1).x, at(p + 1).y); break;
      case PathVerb::kCubic:
        builder.cubic_to(at(p).x, at(p).y, at(p + 1).x, at(p + 1).y, at(p + 2).x, at(p + 2).y);
        break;
      case PathVerb::kClose: builder.close(); break;
    }
    p += static_cast<std::size_t>(point_count(verb));
  }
  return std::move(builder).finish();
}

double reach_in_pixels(const TransformD& t, double reach) {
  // The largest singular value of the linear part: how much it enlarges a length at most.
  const double sum = t.sx * t.sx + t.kx * t.kx + t.ky * t.ky + t.sy * t.sy;
  const double det = t.sx * t.sy - t.kx * t.ky;
  return reach * std::sqrt((sum + std::sqrt(std::max(sum * sum - 4.0 * det * det, 0.0))) / 2.0);
}

std::optional<FramePath> cut_for_frame(const Path& path, const TransformD& transform, std::uint32_t width,
                                       std::uint32_t height, double reach, PathUse use) {
  if (const auto shown = shown_box(transform, width, height, reach)) {
    const BoxD keep = keep_box(*shown);
    if (drawable(mapped_box(transform, keep.min_x, keep.min_y, keep.max_x, keep.max_y))) {
      auto cut = cut_far_path(path, *shown, use);
      if (!cut) return std::nullopt;
      return FramePath{std::move(*cut), false};
    }
  }
  // Cut in frame pixels, against the frame widened by the reach.
  const double r = reach_in_pixels(transform, reach);
  if (!std::isfinite(r)) return std::nullopt;
  auto cut = cut_far_path(mapped_path(path, transform), BoxD{-r, -r, double(width) + r, double(height) + r}, use);
  if (!cut) return std::nullopt;
  return FramePath{std::move(*cut), true};
}

// --- Wide strokes ------------------------------------------------------------------------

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
