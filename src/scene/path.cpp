#include "scene/path.h"

#include <algorithm>
#include <cmath>

namespace orvane::scene {

void PathBuilder::move_to(float x, float y) {
  if (!verbs_.empty() && verbs_.back() == PathVerb::kMove) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(PathVerb::kMove);
    points_.push_back({x, y});
  }
  last_move_ = {x, y};
  move_needed_ = false;
}

void PathBuilder::start_subpath_if_needed() {
  if (move_needed_) move_to(last_move_.x, last_move_.y);
}

void PathBuilder::line_to(float x, float y) {
  start_subpath_if_needed();
  verbs_.push_back(PathVerb::kLine);
  points_.push_back({x, y});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
  start_subpath_if_needed();
  verbs_.push_back(PathVerb::kQuad);
  points_.insert(points_.end(), {{x1, y1}, {x, y}});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  start_subpath_if_needed();
  verbs_.push_back(PathVerb::kCubic);
  points_.insert(points_.end(), {{x1, y1}, {x2, y2}, {x, y}});
}

void PathBuilder::close() {
  if (!verbs_.empty() && verbs_.back() != PathVerb::kClose) verbs_.push_back(PathVerb::kClose);
  move_needed_ = true;
}

std::optional<Path> PathBuilder::finish() && {
  if (verbs_.size() < 2) return std::nullopt;
  PathBounds b{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (const Point& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  Path path;
  path.verbs_ = std::move(verbs_);
  path.points_ = std::move(points_);
  path.bounds_ = b;
  return path;
}


PathD mapped_path(const Path& path, const TransformD& transform) {
  PathD mapped;
  mapped.verbs.assign(path.verbs().begin(), path.verbs().end());
  mapped.points.reserve(path.points().size());
  for (const Point& p : path.points()) mapped.points.push_back(apply(transform, path_d_detail::as_double(p)));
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

}  // namespace orvane::scene
