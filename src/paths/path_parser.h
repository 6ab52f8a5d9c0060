// Reading SVG path data text into absolute segments, for the path tools. The
// reader itself is base/path_parser.h, shared with the rasterizer.
#pragma once

#include "base/path_parser.h"
#include "paths/path_segment.h"

namespace orvane::paths {

using base::next_path_number;
using base::parse_path_data;
using base::PathError;

}  // namespace orvane::paths
