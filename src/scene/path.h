// The path value of drawing: move, line, quadratic, cubic and close commands and their
// points, over the point type (BasicPath). Every shape drawn by the scene rasterizer
// (node shapes, clips, visualiser bars, emoji designs) is a Path, with 32-bit points,
// made by PathBuilder: it always holds at least two commands and only finite points;
// the builder refuses anything else.
//
// The same path in double precision (PathD): the points a path's far pieces are cut
// and a wide stroke is outlined with, where 32-bit floats would lose the place of a
// point near the frame on a piece that reaches far beyond it. A Path mapped by a
// transform gives a PathD with the same verbs (mapped_path), and a PathD a Path again
// (float_path); for_each_verb and feed walk over the verbs of either.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "scene/transform.h"

namespace orvane::scene {

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

enum class PathVerb : std::uint8_t { kMove, kLine, kQuad, kCubic, kClose };

// Points per verb: 1 for move and line, 2 for quad, 3 for cubic, 0 for close.
[[nodiscard]] constexpr int point_count(PathVerb verb) {
  switch (verb) {
    case PathVerb::kMove:
    case PathVerb::kLine:
      return 1;
    case PathVerb::kQuad:
      return 2;
    case PathVerb::kCubic:
      return 3;
    case PathVerb::kClose:
      return 0;
  }
  return 0;
}

struct PathBounds {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

// A point in double precision.
struct PointD {
  double x = 0.0;
  double y = 0.0;
  friend constexpr bool operator==(const PointD&, const PointD&) = default;
};

// `p` in double precision.
template <typename Pt>
[[nodiscard]] constexpr PointD in_double(const Pt& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

// The verbs of a path and the points they take (point_count of each, in order), over a
// point type: Path with 32-bit points, PathD with points in double precision.
//
// A Path is made by PathBuilder alone, which keeps its rules and its bounds. A PathD is
// written as it stands by the code that derives it (cut far pieces, stroke outlines,
// tile pieces) with append() and its kin, which check nothing: such writers keep their own form.
template <typename Pt>
class BasicPath {
 public:
  [[nodiscard]] std::span<const PathVerb> verbs() const { return verbs_; }
  [[nodiscard]] std::span<const Pt> points() const { return points_; }
  // The box of every point, control points included.
  [[nodiscard]] const PathBounds& bounds() const
    requires std::same_as<Pt, Point>
  {
    return bounds_;
  }

  // This path with each point mapped by `map`, a function of the point in double
  // precision.
  template <typename Map>
  [[nodiscard]] BasicPath<PointD> mapped(Map&& map) const {
    BasicPath<PointD> out;
    out.verbs_ = verbs_;
    out.points_.reserve(points_.size());
    for (const Pt& p : points_) out.points_.push_back(map(in_double(p)));
    return out;
  }

  // Writing a PathD: appends `verb` with its points as given.
  void append(PathVerb verb, std::span<const Pt> points)
    requires std::same_as<Pt, PointD>
  {
    push(verb, points);
  }
  // Appends the closed polygon through `points`: a move, lines, a close (nothing for
  // no points).
  void append_polygon(std::span<const Pt> points)
    requires std::same_as<Pt, PointD>
  {
    if (points.empty()) return;
    verbs_.push_back(PathVerb::kMove);
    verbs_.insert(verbs_.end(), points.size() - 1, PathVerb::kLine);
    verbs_.push_back(PathVerb::kClose);
    points_.insert(points_.end(), points.begin(), points.end());
  }
  // Moves the last point to `p`.
  void move_last_point(const Pt& p)
    requires std::same_as<Pt, PointD>
  {
    points_.back() = p;
  }

 private:
  friend class PathBuilder;
  template <typename>
  friend class BasicPath;

  void push(PathVerb verb, std::span<const Pt> points) {
    verbs_.push_back(verb);
    points_.insert(points_.end(), points.begin(), points.end());
  }

  std::vector<PathVerb> verbs_;
  std::vector<Pt> points_;
  PathBounds bounds_;  // a Path's only
};

using Path = BasicPath<Point>;
using PathD = BasicPath<PointD>;

// Builds a Path under these rules:
// - a move directly after a move replaces the earlier move's point;
// - a line or curve first in the path, or right after a close, first starts a new
//   subpath at the start of the last subpath ((0, 0) when there was none);
// - a close directly after a close, or before any command, adds nothing;
// - finish() refuses fewer than two commands or a non-finite point.
class PathBuilder {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();

  [[nodiscard]] std::optional<Path> finish() &&;

 private:
  void start_subpath_if_needed();

  Path path_;
  Point last_move_{};
  bool move_needed_ = true;
};

// --- In double precision ------------------------------------------------------------------

// Points as vectors.
[[nodiscard]] inline PointD plus(const PointD& a, const PointD& b) { return {a.x + b.x, a.y + b.y}; }
[[nodiscard]] inline PointD minus(const PointD& a, const PointD& b) { return {a.x - b.x, a.y - b.y}; }
[[nodiscard]] inline PointD times(const PointD& a, double k) { return {a.x * k, a.y * k}; }
[[nodiscard]] inline double dot(const PointD& a, const PointD& b) { return a.x * b.x + a.y * b.y; }
[[nodiscard]] inline double cross(const PointD& a, const PointD& b) { return a.x * b.y - a.y * b.x; }
// Twice the signed area of a closed polygon (the shoelace sum).
[[nodiscard]] inline double twice_area(std::span<const PointD> polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) sum += cross(polygon[i], polygon[(i + 1) % polygon.size()]);
  return sum;
}

// De Casteljau at t = 0.5 in double precision: the halves of a quadratic (3 points)
// or cubic (4 points), each starting with its first point.
template <std::size_t N>
[[nodiscard]] std::pair<std::array<PointD, N>, std::array<PointD, N>> halves(const std::array<PointD, N>& c) {
  const auto mid = [](const PointD& a, const PointD& b) { return PointD{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; };
  if constexpr (N == 3) {
    const PointD a = mid(c[0], c[1]), b = mid(c[1], c[2]), m = mid(a, b);
    return {{c[0], a, m}, {m, b, c[2]}};
  } else {
    static_assert(N == 4);
    const PointD a = mid(c[0], c[1]), b = mid(c[1], c[2]), e = mid(c[2], c[3]);
    const PointD ab = mid(a, b), be = mid(b, e), m = mid(ab, be);
    return {{c[0], a, ab, m}, {m, be, e, c[3]}};
  }
}

// `p` mapped by `t`.
[[nodiscard]] inline PointD apply(const TransformD& t, const PointD& p) {
  return {t.sx * p.x + t.kx * p.y + t.tx, t.ky * p.x + t.sy * p.y + t.ty};
}

// `path` with each point mapped by `transform` in double precision.
[[nodiscard]] PathD mapped_path(const Path& path, const TransformD& transform);

// `path` in 32-bit floats, as PathBuilder builds it: nothing when it has fewer than
// two commands or a point beyond the float range.
[[nodiscard]] std::optional<Path> float_path(const PathD& path);

// Calls visit(verb, piece) for each verb of `path` (a Path or a PathD) in order,
// `piece` holding the current point and then the verb's points, until visit returns
// false.
template <typename Pt, typename Visit>
void for_each_verb(const BasicPath<Pt>& path, Visit&& visit) {
  const auto points = path.points();
  std::size_t p = 0;
  PointD start;
  std::array<PointD, 4> piece{};
  for (PathVerb verb : path.verbs()) {
    const auto count = static_cast<std::size_t>(point_count(verb));
    for (std::size_t i = 0; i < count; ++i) piece[i + 1] = in_double(points[p + i]);
    p += count;
    if (!visit(verb, std::span<const PointD>(piece.data(), count + 1))) return;
    if (verb == PathVerb::kMove) start = piece[1];
    piece[0] = verb == PathVerb::kClose ? start : piece[count];
  }
}

// Hands each verb of `path` to `to` (move, line, curve and close, a curve as its
// control points from the current point on), until to.done().
template <typename Pt, typename To>
void feed(const BasicPath<Pt>& path, To& to) {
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

}  // namespace orvane::scene
