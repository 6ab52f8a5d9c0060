// Scene tests: paths handed to cairo directly, as the references the canvas's
// drawing is compared with.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <span>

#include "scene/canvas.h"
#include "scene/path.h"

namespace orvane::scene::testing {

// Appends a path (Point or PointD points) to `cr` as it is, a quadratic raised to
// the cubic it is.
template <typename P>
void append_to_cairo(cairo_t* cr, std::span<const PathVerb> verbs, std::span<const P> points) {
  std::size_t p = 0;
  P current{}, start{};
  for (PathVerb verb : verbs) {
    switch (verb) {
      case PathVerb::kMove:
        cairo_move_to(cr, points[p].x, points[p].y);
        start = points[p];
        break;
      case PathVerb::kLine: cairo_line_to(cr, points[p].x, points[p].y); break;
      case PathVerb::kQuad: {
        const P q = points[p], e = points[p + 1];
        cairo_curve_to(cr, current.x + 2.0 / 3.0 * (double(q.x) - current.x),
                       current.y + 2.0 / 3.0 * (double(q.y) - current.y), e.x + 2.0 / 3.0 * (double(q.x) - e.x),
                       e.y + 2.0 / 3.0 * (double(q.y) - e.y), e.x, e.y);
        break;
      }
      case PathVerb::kCubic:
        cairo_curve_to(cr, points[p].x, points[p].y, points[p + 1].x, points[p + 1].y, points[p + 2].x,
                       points[p + 2].y);
        break;
      case PathVerb::kClose: cairo_close_path(cr); break;
    }
    p += static_cast<std::size_t>(point_count(verb));
    if (verb == PathVerb::kClose) {
      current = start;
    } else if (point_count(verb) > 0) {
      current = points[p - 1];
    }
  }
}

// Sets cairo's stroke style to `stroke`'s.
inline void set_stroke_style(cairo_t* cr, const Stroke& stroke) {
  cairo_set_line_width(cr, stroke.width);
  cairo_set_miter_limit(cr, stroke.miter_limit);
  cairo_set_line_cap(cr, stroke.cap == LineCap::kButt    ? CAIRO_LINE_CAP_BUTT
                         : stroke.cap == LineCap::kRound ? CAIRO_LINE_CAP_ROUND
                                                         : CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, stroke.join == LineJoin::kMiter   ? CAIRO_LINE_JOIN_MITER
                          : stroke.join == LineJoin::kRound ? CAIRO_LINE_JOIN_ROUND
                                                            : CAIRO_LINE_JOIN_BEVEL);
}

}  // namespace orvane::scene::testing
