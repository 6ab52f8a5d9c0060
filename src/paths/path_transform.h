// Text-to-text transforms of SVG path data: rotation about a centre and reversal
// of the drawing direction.
//
// Both read the text with parse_path_data and write with serialize_path_data
// (absolute commands, four decimals). Neither fails: text that does not parse
// comes back exactly as given. Callers: the module's rotate_path and
// reverse_path and the script functions of the same names.
#pragma once

#include <string>
#include <string_view>

namespace orvane::paths {

// Turns every end point and control point by `angle` radians about (cx, cy); a
// positive angle turns the x axis towards the y axis (clockwise on a y-down
// canvas). Arcs keep radii and flags; their x-axis rotation grows by the angle in
// degrees, brought into [0, 360). An empty path gives the empty text.
[[nodiscard]] std::string rotate_path_data(std::string_view d, double angle, double cx, double cy);

// Every subpath drawn in the opposite direction, subpaths in their order. A
// closed subpath stays closed. A Close followed by further drawing ends its
// subpath, and what follows is reversed as a subpath of its own starting where
// the Close ended, so every drawn edge survives. Path data that starts without a
// move is reversed back to the origin. An empty path gives the input unchanged.
[[nodiscard]] std::string reverse_path_data(std::string_view d);

}  // namespace orvane::paths
