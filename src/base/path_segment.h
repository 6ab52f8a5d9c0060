// SVG path data as a list of absolute segments: what the path-data reader
// (path_parser.h) makes of a text.
//
// Parsing turns relative commands and the shorthands H, V, S and T into these six
// kinds. The rasterizer converts them into its drawing paths; the path tools
// (src/paths/) serialize, measure, rotate and reverse them. A path is a
// std::vector<PathSegment>, possibly empty; it starts at the origin, and every
// segment starts where the one before it ended (a Close ends at the start of its
// subpath). All values are 64-bit floats.
#pragma once

#include <variant>
#include <vector>

namespace orvane::base {

struct PathPoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

struct MoveTo {
  double x, y;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};

struct LineTo {
  double x, y;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};

struct CubicTo {
  double x1, y1;  // first control point
  double x2, y2;  // second control point
  double x, y;    // end point
  friend bool operator==(const CubicTo&, const CubicTo&) = default;
};

struct QuadTo {
  double x1, y1;  // control point
  double x, y;    // end point
  friend bool operator==(const QuadTo&, const QuadTo&) = default;
};

struct ArcTo {
  double rx, ry;            // never negative
  double x_axis_rotation;   // [in degrees]
  bool large_arc;
  bool sweep;
  double x, y;              // end point
  friend bool operator==(const ArcTo&, const ArcTo&) = default;
};

struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};

// The kinds in their fixed order (index 0 to 5).
using PathSegment = std::variant<MoveTo, LineTo, CubicTo, QuadTo, ArcTo, Close>;
using PathSegments = std::vector<PathSegment>;

}  // namespace orvane::base
