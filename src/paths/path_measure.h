// Measurements of SVG path data: total length, the point and the unit tangent at
// a distance along the path, and the axis-aligned bounding box.
//
// Lengths run along straight chords: lines exactly, each curve through 16
// samples, each arc through 32 to 256 samples of its centre form, so that the
// four measurements agree with one another. Unparsable text never fails a
// measurement: it gives the origin or no answer. Callers: the module's path
// functions and the script API.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "paths/path_segment.h"

namespace orvane::paths {

struct BoundingBox {
  double x = 0.0;  // minimum corner
  double y = 0.0;
  double width = 0.0;  // never negative
  double height = 0.0;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

// Sum of the segments' lengths; MoveTo adds nothing, Close the way back to the
// subpath start. 0 for an empty list.
[[nodiscard]] double path_length(std::span<const PathSegment> segments);

// The point `length` along the path (a negative or NaN length reads as 0); the
// end of the path when the path is shorter. Lines and the chords of curves
// and arcs interpolate, so the point moves smoothly along a curve too.
// Unparsable text or an empty path: (0, 0).
[[nodiscard]] Point point_at_length(std::string_view d, double length);

// The unit direction of travel at `length`, from two points a small distance
// apart around it (clamped into the path). None for unparsable text, a length
// that is not finite, a path whose length is at most 1e-9 or not a number, and
// when the two points are closer than 1e-9 or not a finite distance apart (a
// path that runs off to infinity has no direction to give).
[[nodiscard]] std::optional<Point> tangent_at_length(std::string_view d, double length);

// The box over every finite end point, the curves' extrema and seven points along
// each arc. None for unparsable text or when no finite point is found.
[[nodiscard]] std::optional<BoundingBox> bounding_box(std::string_view d);

}  // namespace orvane::paths
