/*
 * Builds 32-bit paths verb by verb and converts between them and double precision. Drawing calls
 * append to one path, while the last subpath's start and a flag decide whether a move must go in
 * first. Finishing checks the points, sets the bounds and moves the path out, so the builder is
 * spent afterwards.
 */
#include "scene/path.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::scene {

void PathBuilder::move_to(float x, float y) {
  // Overwriting the point without pushing a verb keeps verbs and points in step.
  if (!path_.verbs_.empty() && path_.verbs_.back() == PathVerb::kMove) {
    path_.points_.back() = {x, y};
  } else {
    path_.push(PathVerb::kMove, std::array{Point{x, y}});
  }
  last_move_ = {x, y};
  move_needed_ = false;
}

void PathBuilder::start_subpath_if_needed() {
  // After closing a subpath begun at (5, 5), a line to (9, 5) is stored as a move to (5, 5), then
  // the line.
  if (move_needed_) move_to(last_move_.x, last_move_.y);
}

void PathBuilder::line_to(float x, float y) {
  start_subpath_if_needed();
  path_.push(PathVerb::kLine, std::array{Point{x, y}});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
  start_subpath_if_needed();
  path_.push(PathVerb::kQuad, std::array{Point{x1, y1}, Point{x, y}});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  start_subpath_if_needed();
  path_.push(PathVerb::kCubic, std::array{Point{x1, y1}, Point{x2, y2}, Point{x, y}});
}

void PathBuilder::close() {
  if (!path_.verbs_.empty() && path_.verbs_.back() != PathVerb::kClose) path_.verbs_.push_back(PathVerb::kClose);
  move_needed_ = true;
}

std::optional<Path> PathBuilder::finish() && {
  const auto& points = path_.points_;
  // The first verb stored is always a move, so past this check points[0] exists.
  if (path_.verbs_.size() < 2) return std::nullopt;
  PathBounds b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  path_.bounds_ = b;
  return std::move(path_);
}

PathD mapped_path(const Path& path, const TransformD& transform) {
  return path.mapped([&](const PointD& p) { return apply(transform, p); });
}

std::optional<Path> float_path(const PathD& path) {
  PathBuilder builder;
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    // piece[0] is the current point, so a verb's own points start at index 1.
    const auto at = [&](std::size_t i) { return Point{static_cast<float>(piece[i].x), static_cast<float>(piece[i].y)}; };
    switch (verb) {
      case PathVerb::kMove: builder.move_to(at(1).x, at(1).y); break;
      case PathVerb::kLine: builder.line_to(at(1).x, at(1).y); break;
      case PathVerb::kQuad: builder.quad_to(at(1).x, at(1).y, at(2).x, at(2).y); break;
      case PathVerb::kCubic: builder.cubic_to(at(1).x, at(1).y, at(2).x, at(2).y, at(3).x, at(3).y); break;
      case PathVerb::kClose: builder.close(); break;
    }
    return true;
  });
  return std::move(builder).finish();
}

}  // namespace orvane::scene
