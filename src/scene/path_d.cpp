#include "scene/path_d.h"

namespace orvane::scene {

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
