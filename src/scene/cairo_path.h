// Handing a path to cairo, the rasterizer under every fill and stroke.
#pragma once

#include <cairo.h>

#include <span>

#include "scene/path.h"

namespace orvane::scene {

// Appends `path` (a Path, or a PathD: a path with its far pieces cut, an outline) to
// cr's current path as it is, a quadratic raised to the cubic it is.
template <typename Pt>
void append_path(cairo_t* cr, const BasicPath<Pt>& path) {
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> c) {
    switch (verb) {
      case PathVerb::kMove: cairo_move_to(cr, c[1].x, c[1].y); break;
      case PathVerb::kLine: cairo_line_to(cr, c[1].x, c[1].y); break;
      case PathVerb::kQuad:
        // Degree elevation: the cubic with control points 2/3 of the way to the quad's.
        cairo_curve_to(cr, c[0].x + 2.0 / 3.0 * (c[1].x - c[0].x), c[0].y + 2.0 / 3.0 * (c[1].y - c[0].y),
                       c[2].x + 2.0 / 3.0 * (c[1].x - c[2].x), c[2].y + 2.0 / 3.0 * (c[1].y - c[2].y), c[2].x, c[2].y);
        break;
      case PathVerb::kCubic: cairo_curve_to(cr, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y); break;
      case PathVerb::kClose: cairo_close_path(cr); break;
    }
    return true;
  });
}

}  // namespace orvane::scene
