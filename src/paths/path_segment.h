// The segments the path tools work on. They are the path-data reader's own
// (base/path_segment.h), which lives in base/ so that the rasterizer reads the
// `d` text of its paths with the same parser; these names keep the tools' code
// and callers in their own namespace.
#pragma once

#include "base/path_segment.h"

namespace orvane::paths {

using Point = base::PathPoint;
using base::ArcTo;
using base::Close;
using base::CubicTo;
using base::LineTo;
using base::MoveTo;
using base::QuadTo;
using base::PathSegment;
using Path = base::PathSegments;

}  // namespace orvane::paths
