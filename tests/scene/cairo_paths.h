// Scene tests: paths handed to cairo directly, as the references the canvas's
// drawing is compared with.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <span>

#include "scene/cairo_path.h"
#include "scene/canvas.h"
#include "scene/path.h"

namespace orvane::scene::testing {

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
