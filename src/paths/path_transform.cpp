#include "paths/path_transform.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "paths/path_parser.h"
#include "paths/path_writer.h"

namespace orvane::paths {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

class Rotation {
 public:
  Rotation(double angle, double cx, double cy)
      : c_(std::cos(angle)), s_(std::sin(angle)), degrees_(angle * kDegreesPerRadian), cx_(cx), cy_(cy) {}

  // Evaluated in this order so that results match to the last bit wherever the
  // path is rotated.
  void turn(double& x, double& y) const {
    const double dx = x - cx_;
    const double dy = y - cy_;
    x = (dx * c_ + cx_) - dy * s_;
    y = (dx * s_ + cy_) + dy * c_;
  }

  // In [0, 360): fmod keeps the sign of the dividend.
  double turn_degrees(double rotation) const {
    const double r = std::fmod(rotation + degrees_, 360.0);
    return r < 0.0 ? r + 360.0 : r;
  }

 private:
  double c_, s_, degrees_, cx_, cy_;
};

// One drawing segment of a subpath with the point it starts from.
struct Entry {
  PathSegment segment;
  Point from;
};

struct Subpath {
  bool opened_by_move = false;  // an explicit MoveTo at `start`
  Point start;
  std::vector<Entry> entries;  // drawing segments only: no MoveTo, no Close
  bool closed = false;
};

// The end point of a MoveTo or a drawing segment; a Close has none of its own.
Point end_point(const PathSegment& segment) {
  return std::visit(
      [](const auto& s) -> Point {
        if constexpr (requires { s.x; }) {
          return {s.x, s.y};
        } else {
          return {};
        }
      },
      segment);
}

// Splits the path at every MoveTo, and after a Close that further drawing
// follows; the drawing after such a Close starts at the subpath start.
std::vector<Subpath> split_subpaths(const Path& path) {
  std::vector<Subpath> subpaths;
  Subpath current;
  Point pen;
  const auto finish = [&] {
    if (current.opened_by_move || current.closed || !current.entries.empty()) {
      subpaths.push_back(std::move(current));
    }
    current = Subpath{};
  };
  for (const PathSegment& segment : path) {
    if (std::holds_alternative<MoveTo>(segment)) {
      finish();
      pen = end_point(segment);
      current.opened_by_move = true;
      current.start = pen;
      continue;
    }
    if (std::holds_alternative<Close>(segment)) {
      // A second Close in a row draws nothing more.
      current.closed = true;
      pen = current.start;
      continue;
    }
    if (current.closed) {
      const Point start = current.start;
      finish();
      current.start = start;
    }
    current.entries.push_back({segment, pen});
    pen = end_point(segment);
  }
  finish();
  return subpaths;
}

PathSegment reversed(const Entry& entry) {
  const Point f = entry.from;
  return std::visit(
      [&](const auto& s) -> PathSegment {
        using Kind = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<Kind, CubicTo>) {
          return CubicTo{s.x2, s.y2, s.x1, s.y1, f.x, f.y};
        } else if constexpr (std::is_same_v<Kind, QuadTo>) {
          return QuadTo{s.x1, s.y1, f.x, f.y};
        } else if constexpr (std::is_same_v<Kind, ArcTo>) {
          return ArcTo{s.rx, s.ry, s.x_axis_rotation, s.large_arc, !s.sweep, f.x, f.y};
        } else {
          return LineTo{f.x, f.y};  // only LineTo reaches here
        }
      },
      entry.segment);
}

void append_reversed(const Subpath& subpath, Path& out) {
  if (subpath.entries.empty()) {
    // A lone move (and its Close) stays as it is; a Close alone draws nothing.
    if (!subpath.opened_by_move) return;
    out.push_back(MoveTo{subpath.start.x, subpath.start.y});
    if (subpath.closed) out.push_back(Close{});
    return;
  }
  const Point end = end_point(subpath.entries.back().segment);
  out.push_back(MoveTo{end.x, end.y});
  for (auto it = subpath.entries.rbegin(); it != subpath.entries.rend(); ++it) {
    out.push_back(reversed(*it));
  }
  if (subpath.closed) out.push_back(Close{});
}

}  // namespace

std::string rotate_path_data(std::string_view d, double angle, double cx, double cy) {
  auto path = parse_path_data(d);
  if (!path) return std::string(d);
  const Rotation rotation(angle, cx, cy);
  for (PathSegment& segment : *path) {
    std::visit(
        [&](auto& s) {
          using Kind = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<Kind, MoveTo> || std::is_same_v<Kind, LineTo>) {
            rotation.turn(s.x, s.y);
          } else if constexpr (std::is_same_v<Kind, CubicTo>) {
            rotation.turn(s.x1, s.y1);
            rotation.turn(s.x2, s.y2);
            rotation.turn(s.x, s.y);
          } else if constexpr (std::is_same_v<Kind, QuadTo>) {
            rotation.turn(s.x1, s.y1);
            rotation.turn(s.x, s.y);
          } else if constexpr (std::is_same_v<Kind, ArcTo>) {
            rotation.turn(s.x, s.y);
            s.x_axis_rotation = rotation.turn_degrees(s.x_axis_rotation);
          }
        },
        segment);
  }
  return serialize_path_data(*path);
}

std::string reverse_path_data(std::string_view d) {
  const auto path = parse_path_data(d);
  if (!path || path->empty()) return std::string(d);
  Path out;
  for (const Subpath& subpath : split_subpaths(*path)) append_reversed(subpath, out);
  return serialize_path_data(out);
}

}  // namespace orvane::paths
