// Writing path data text: segments back to SVG path data, and the ellipse path.
//
// The output uses absolute commands only, one letter per segment, every
// coordinate in fixed notation with four decimals, so that parse_path_data reads
// it back into the same kinds of segment.
#pragma once

#include <span>
#include <string>

#include "paths/path_segment.h"

namespace orvane::paths {

// "M x y", "L x y", "C x1 y1 x2 y2 x y", "Q x1 y1 x y", "A rx ry rotation large
// sweep x y" (flags as 1 or 0) and "Z", joined by single spaces; numbers as
// base::fixed(value, 4) ("-0.0000" keeps its sign, "inf", "NaN"). An empty list
// gives the empty text.
[[nodiscard]] std::string serialize_path_data(std::span<const PathSegment> segments);

// An ellipse filling the box (0, 0)-(2 rx, 2 ry): a move to the top point, a
// half-ellipse arc to the bottom point and one back, then Z. Radii below zero or
// not a number count as 0; numbers are written in shortest form ("50", "12.5").
[[nodiscard]] std::string ellipse_path_data(double rx, double ry);

}  // namespace orvane::paths
