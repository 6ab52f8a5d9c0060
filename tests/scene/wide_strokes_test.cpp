#include "scene/wide_strokes.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene/canvas.h"
#include "scene/far_paths.h"
#include "scene/path_data.h"

namespace orvane::scene {
namespace {

Path parsed(const std::string& d) {
  auto path = build_path_from_data(d);
  EXPECT_TRUE(path) << d;
  return path ? *path : *build_path_from_data("M 0 0 L 1 1");
}

// An A8 surface of w x h and a context drawing on it under `t`.
struct Surface {
  Surface(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(h));
    cr = cairo_create(surface);
  }
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  std::vector<std::uint8_t> coverage() {
    cairo_surface_flush(surface);
    std::vector<std::uint8_t> out(std::size_t(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < height; ++y)
      std::copy_n(data + std::ptrdiff_t(y) * stride, width, out.begin() + std::ptrdiff_t(y) * width);
    return out;
  }

  std::uint32_t width, height;
  cairo_surface_t* surface;
  cairo_t* cr;
};

template <typename P>
void append(cairo_t* cr, std::span<const PathVerb> verbs, std::span<const P> points) {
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
    if (verb == PathVerb::kClose) current = start;
    else if (point_count(verb) > 0) current = points[p - 1];
  }
}

// Cairo's own stroke of `path` under `t`.
std::vector<std::uint8_t> cairo_stroke_of(const Path& path, const TransformD& t, const Stroke& stroke,
                                          std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(s.cr, &m);
  append(s.cr, path.verbs(), path.points());
  cairo_set_line_width(s.cr, stroke.width);
  cairo_set_miter_limit(s.cr, stroke.miter_limit);
  cairo_set_line_cap(s.cr, stroke.cap == LineCap::kButt    ? CAIRO_LINE_CAP_BUTT
                           : stroke.cap == LineCap::kRound ? CAIRO_LINE_CAP_ROUND
                                                           : CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(s.cr, stroke.join == LineJoin::kMiter   ? CAIRO_LINE_JOIN_MITER
                            : stroke.join == LineJoin::kRound ? CAIRO_LINE_JOIN_ROUND
                                                              : CAIRO_LINE_JOIN_BEVEL);
  cairo_stroke(s.cr);
  return s.coverage();
}

// The outline of the same stroke, filled by cairo in frame pixels.
std::vector<std::uint8_t> outline_fill_of(const Path& path, const TransformD& t, const Stroke& stroke,
                                          std::uint32_t w, std::uint32_t h) {
  const PathD outline = stroke_outline(path, t, stroke, w, h);
  Surface s(w, h);
  append(s.cr, std::span<const PathVerb>(outline.verbs), std::span<const PointD>(outline.points));
  cairo_set_fill_rule(s.cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(s.cr);
  return s.coverage();
}

struct Difference {
  int largest = 0;
  int pixels = 0;
  int covered = 0;
  std::uint32_t x = 0, y = 0;  // where the largest is
};

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w) {
  Difference d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    if (diff > d.largest) {
      d.largest = diff;
      d.x = std::uint32_t(i % w);
      d.y = std::uint32_t(i / w);
    }
    d.pixels += diff != 0;
    d.covered += a[i] != 0;
  }
  return d;
}

const char* name(LineCap cap) {
  return cap == LineCap::kButt ? "butt" : cap == LineCap::kRound ? "round" : "square";
}
const char* name(LineJoin join) {
  return join == LineJoin::kMiter ? "miter" : join == LineJoin::kRound ? "round" : "bevel";
}

// The least radius of curvature of the path's curves, sampled finely.
double least_curve_radius(const Path& path) {
  double least = std::numeric_limits<double>::infinity();
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> c) {
    if (verb != PathVerb::kQuad && verb != PathVerb::kCubic) return true;
    for (int i = 0; i <= 2000; ++i) {
      const double t = i / 2000.0, s = 1.0 - t;
      PointD d1, d2;
      if (verb == PathVerb::kQuad) {
        d1 = {2 * s * (c[1].x - c[0].x) + 2 * t * (c[2].x - c[1].x), 2 * s * (c[1].y - c[0].y) + 2 * t * (c[2].y - c[1].y)};
        d2 = {2 * (c[2].x - 2 * c[1].x + c[0].x), 2 * (c[2].y - 2 * c[1].y + c[0].y)};
      } else {
        d1 = {3 * s * s * (c[1].x - c[0].x) + 6 * s * t * (c[2].x - c[1].x) + 3 * t * t * (c[3].x - c[2].x),
              3 * s * s * (c[1].y - c[0].y) + 6 * s * t * (c[2].y - c[1].y) + 3 * t * t * (c[3].y - c[2].y)};
        d2 = {6 * s * (c[2].x - 2 * c[1].x + c[0].x) + 6 * t * (c[3].x - 2 * c[2].x + c[1].x),
              6 * s * (c[2].y - 2 * c[1].y + c[0].y) + 6 * t * (c[3].y - 2 * c[2].y + c[1].y)};
      }
      const double speed = std::hypot(d1.x, d1.y);
      const double bend = std::fabs(d1.x * d2.y - d1.y * d2.x);
      if (bend > 0) least = std::min(least, speed * speed * speed / bend);
    }
    return true;
  });
  return least;
}

// Each of the stroke's edges lies within 0.1 px of where cairo's lies (each drawn to
// within 0.1 px of the true edge, from other flattened points): a pixel an edge
// crosses may differ by 0.2 of full coverage, and no pixel by more.
constexpr int kFlattening = 51;

// Random paths of lines, quadratic and cubic curves (some folded back on
// themselves), open and closed, stroked with random pens, caps, joins, miter limits
// and transforms: the outline's fill is cairo's own stroke, within the flattening.
TEST(WideStrokes, OutlinesDrawAsCairoStrokes) {
  constexpr std::uint32_t kW = 200, kH = 160;
  std::mt19937 random(46);
  std::uniform_real_distribution<double> coordinate(-40.0, 240.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int failures = 0, compared = 0;
  for (int trial = 0; trial < 500 && failures < 5; ++trial) {
    std::ostringstream d;
    d.precision(9);
    const auto point = [&] { return std::to_string(coordinate(random)) + " " + std::to_string(coordinate(random)); };
    const int subpaths = 1 + int(unit(random) * 2);
    for (int s = 0; s < subpaths; ++s) {
      double x = coordinate(random), y = coordinate(random);
      d << "M " << x << " " << y << " ";
      const int verbs = 1 + int(unit(random) * 4);
      for (int v = 0; v < verbs; ++v) {
        const double kind = unit(random);
        if (kind < 0.3) {
          d << "L " << point() << " ";
        } else if (kind < 0.55) {
          d << "Q " << point() << " " << point() << " ";
        } else if (kind < 0.85) {
          d << "C " << point() << " " << point() << " " << point() << " ";
        } else {
          // Folded back: the curve returns along itself to near its start.
          const double fx = coordinate(random), fy = coordinate(random);
          d << "C " << x << " " << y << " " << fx << " " << fy << " " << x + 0.01 << " " << y + 0.01 << " ";
          x += 0.01;
          y += 0.01;
          continue;
        }
      }
      if (unit(random) < 0.3) d << "Z ";
    }
    Stroke stroke{float(4.0 + unit(random) * 120.0), float(1.0 + unit(random) * 9.0),
                        LineCap(int(unit(random) * 3)), LineJoin(int(unit(random) * 3))};
    const double angle = unit(random) * 2.0 * std::numbers::pi;
    const double sx = 0.5 + unit(random), sy = 0.5 + unit(random), skew = unit(random) - 0.5;
    // scale, then skew, then turn, about the frame's centre
    const double c = std::cos(angle), s = std::sin(angle);
    const TransformD t{c * sx - s * 0.0, c * skew * sy - s * sy, s * sx, s * skew * sy + c * sy, 0, 0};
    const PointD mid = apply(t, {100, 80});
    const TransformD placed{t.sx, t.kx, t.ky, t.sy, 100 - mid.x, 80 - mid.y};
    const Path path = parsed(d.str());
    // Where the pen is wider than a curve's radius of curvature, cairo fills the
    // loops its offset lines make by their winding, which leaves notches that the
    // pen's segments cover: compared where the pen is narrower than every curve.
    // (Cairo offsets each flattened point of a curve along its normal, which strays
    // from the offset line by the flattening times 1 + the pen's radius over the
    // curve's: at a quarter of the radius, within a quarter more.)
    stroke.width = float(std::min(double(stroke.width), 0.5 * least_curve_radius(path)));
    if (!(stroke.width > 0.5f)) continue;
    ++compared;
    const auto got = outline_fill_of(path, placed, stroke, kW, kH);
    const auto expected = cairo_stroke_of(path, placed, stroke, kW, kH);
    const Difference diff = compare(got, expected, kW);
    if (diff.largest > kFlattening) {
      ++failures;
      ADD_FAILURE() << std::setprecision(17) << "trial " << trial << ": " << d.str() << " width " << stroke.width << " limit "
                    << stroke.miter_limit << " " << name(stroke.cap) << " " << name(stroke.join) << " transform "
                    << placed.sx << " " << placed.kx << " " << placed.ky << " " << placed.sy << ": " << diff.pixels
                    << " pixels differ, " << diff.largest << " at " << diff.x << ", " << diff.y;
    }
  }
  EXPECT_GT(compared, 200);
}

}  // namespace
}  // namespace orvane::scene
