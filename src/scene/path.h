// The path value of drawing: move, line, quadratic, cubic and close commands with
// 32-bit points, and the builder that makes it. Every shape drawn by the scene
// rasterizer (node shapes, clips, visualiser bars, emoji designs) is one of these.
//
// A Path always holds at least two commands and only finite points; the builder
// refuses anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

class Path {
 public:
  [[nodiscard]] std::span<const PathVerb> verbs() const { return verbs_; }
  [[nodiscard]] std::span<const Point> points() const { return points_; }
  // The box of every point, control points included.
  [[nodiscard]] const PathBounds& bounds() const { return bounds_; }

 private:
  friend class PathBuilder;
  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  PathBounds bounds_;
};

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

  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  Point last_move_{};
  bool move_needed_ = true;
};

}  // namespace orvane::scene
