#include "scene/wide_strokes.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/scene_node.h"
#include "scene/canvas.h"
#include "scene/far_paths.h"
#include "scene/draw_node.h"
#include "scene/path_data.h"
#include "cairo_paths.h"
#include "scene_test_support.h"
#include "stroke_test_support.h"

namespace orvane::scene {
namespace {

using namespace testing;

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
        d1 = {2 * s * (c[1].x - c[0].x) + 2 * t * (c[2].x - c[1].x),
              2 * s * (c[1].y - c[0].y) + 2 * t * (c[2].y - c[1].y)};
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
      bool folded = false;
      for (int v = 0; v < verbs; ++v) {
        folded = false;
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
          folded = true;
          continue;
        }
      }
      // (Not closed by a segment of 0.01: cairo takes the direction of so short a
      // segment from its ends rounded to 1/256 px, tens of degrees astray.)
      if (unit(random) < 0.3 && !folded) d << "Z ";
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
      ADD_FAILURE() << std::setprecision(17) << "trial " << trial << ": " << d.str() << " width " << stroke.width
                    << " limit " << stroke.miter_limit << " " << name(stroke.cap) << " " << name(stroke.join)
                    << " transform " << placed.sx << " " << placed.kx << " " << placed.ky << " " << placed.sy << ": "
                    << diff.pixels << " pixels differ, " << diff.largest << " at " << diff.x << ", " << diff.y;
    }
  }
  EXPECT_GT(compared, 200);
}


// Pens reaching past 4,096 px (2,060 wide, miter limit 4) on a 640 x 360 frame: what
// a butt end, a miter past its limit (drawn as a bevel) or a bevel join leaves out
// stays clear, and what the band covers is covered. A disc of the pen at each vertex
// would paint hundreds of thousands of the clear pixels.
TEST(WideStrokes, CapsAndJoinsLeaveOutWhatTheyLeaveOut) {
  constexpr std::uint32_t kW = 640, kH = 360;
  struct Case {
    const char* name;
    const char* d;
    LineJoin join;
    std::uint32_t clear_from;  // columns from here on are clear
    std::uint32_t covered_to;  // columns before here are covered on row 180
  } const kCases[] = {
      // A quarter circle of radius 4,000 ending at (320, 180) heading right.
      {"butt end of a quarter circle", "M -3680 -3820 C -3680 -1610.8608 -1889.1392 180 320 180", LineJoin::kMiter,
       321, 319},
      {"butt end of a line", "M -3000 180 L 320 180", LineJoin::kMiter, 321, 319},
      // Two edges meeting at (320, 180) at 13.8 degrees: the miter passes its limit,
      // and the bevel's edge lies at x = 320 + 1030 * 0.1198 = 443.4.
      {"miter past its limit", "M -2000 -100 L 320 180 L -2000 460", LineJoin::kMiter, 445, 319},
      {"bevel", "M -2000 -100 L 320 180 L -2000 460", LineJoin::kBevel, 445, 319},
      {"round join", "M -2000 -100 L 320 180 L -2000 460", LineJoin::kRound, 1351, 640},
  };
  for (const Case& c : kCases) {
    const auto got = stroked(parsed(c.d), Stroke{2060, 4.0f, LineCap::kButt, c.join}, kW, kH);
    std::size_t painted = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = c.clear_from; x < kW; ++x) painted += got[std::size_t(y) * kW + x] != 0;
    EXPECT_EQ(painted, 0u) << c.name;
    for (std::uint32_t x = 0; x < c.covered_to; ++x) ASSERT_EQ(got[180 * kW + x], 255) << c.name << " at " << x;
  }
}

// A curve folded back on itself, 2,060 wide: its butt ends lie along y = 100 and the
// fold 1,289 px below, so everything from row 100 down is covered and nothing above.
TEST(WideStrokes, AFoldedCurveIsDrawn) {
  constexpr std::uint32_t kW = 640, kH = 360;
  const auto got = stroked(parsed("M 320 100 C 320 100 320 3000 320 100.01"),
                           Stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter}, kW, kH);
  for (std::uint32_t y = 0; y < kH; ++y) {
    if (y == 100) continue;  // the ends at 100 and 100.01
    for (std::uint32_t x = 0; x < kW; ++x)
      ASSERT_EQ(got[std::size_t(y) * kW + x], y < 100 ? 0 : 255) << x << ", " << y;
  }
}

// What cairo is handed for a 45-degree line through a large frame's centre with ends
// 1e6 px away: drawn in windows of the frame as large as a tile, as a tile draws it
// (shifted by the window's corner), it is the band of the same line with near ends. Width 2,000 is
// stroked by cairo (the cut path); width 9,000 is filled as its outline.
TEST(WideStrokes, LargeFramesDrawTheBandOfSmallOnes) {
  constexpr std::uint32_t kWindow = 4096;
  struct Frame {
    std::uint32_t w, h;
  } const kFrames[] = {{15360, 8640}, {16384, 16384}, {13000, 13000}, {7680, 4320}};
  for (const Frame& f : kFrames) {
    const double cx = f.w / 2.0, cy = f.h / 2.0;
    const auto line = [&](double reach) {
      std::ostringstream d;
      d.precision(10);
      d << "M " << cx - reach << " " << cy - reach << " L " << cx + reach << " " << cy + reach;
      return parsed(d.str());
    };
    const Path far = line(1e6), near = line(std::max(f.w, f.h));
    // The windows: at the centre, and where the band leaves the frame's top.
    const double top_x = std::clamp(cx - cy, 0.0, double(f.w - kWindow));
    const std::array<PointD, 2> windows{PointD{cx - kWindow / 2.0, cy - kWindow / 2.0}, PointD{top_x, 0.0}};
    for (const float width : {2000.0f, 9000.0f}) {
      const Stroke stroke{width, 4.0f, LineCap::kButt, LineJoin::kMiter};
      // What the canvas hands cairo for the far line: a stroke of the cut path, or
      // the fill of the outline.
      PathD handed;
      if (width < 4096.0f) {
        const auto cut = cut_for_frame(far, TransformD{}, f.w, f.h, width / 2.0 * 4.0, PathUse::kStroke);
        ASSERT_TRUE(cut && cut->in_frame_pixels) << f.w;
        handed = cut->path;
      } else {
        handed = stroke_outline(far, TransformD{}, stroke, f.w, f.h);
      }
      for (const PointD& at : windows) {
        Surface got(kWindow, kWindow), expected(kWindow, kWindow);
        for (Surface* s : {&got, &expected}) {
          cairo_translate(s->cr, -at.x, -at.y);
          cairo_set_line_width(s->cr, width);
        }
        append_path(got.cr, handed);
        if (width < 4096.0f) {
          cairo_stroke(got.cr);
        } else {
          cairo_set_fill_rule(got.cr, CAIRO_FILL_RULE_WINDING);
          cairo_fill(got.cr);
        }
        append_path(expected.cr, near);
        cairo_stroke(expected.cr);
        const Difference d = compare(got.coverage(), expected.coverage(), kWindow);
        EXPECT_LE(d.largest, kFlattening) << f.w << "x" << f.h << " width " << width << " window at " << at.x << ", "
                                          << at.y << ": " << d.pixels << " pixels differ";
        EXPECT_GT(d.covered, 1000) << f.w << "x" << f.h << " width " << width;
      }
    }
  }
}

// A frame so wide that the frame alone, widened by the pen, passes the edge area
// cairo places right: a shallow line through it with ends 1e7 px away draws, tile by
// tile, the band cairo draws of a line of short segments along it (in windows of
// 4,096 columns: cairo's own surfaces are at most 32,767 wide).
TEST(WideStrokes, AFrameMillionsOfPixelsWideDrawsTheBand) {
  constexpr std::uint32_t kW = 3'000'000, kH = 4, kWindow = 4096;
  constexpr double kSlope = 0.0026;
  const double cx = kW / 2.0, cy = kH / 2.0;
  std::ostringstream far;
  far.precision(12);
  far << "M " << cx - 1e7 << " " << cy - 1e7 * kSlope << " L " << cx + 1e7 << " " << cy + 1e7 * kSlope;
  for (const float width : {2000.0f, 9000.0f}) {
    const Stroke stroke{width, 4.0f, LineCap::kButt, LineJoin::kMiter};
    const auto got = stroked(parsed(far.str()), stroke, kW, kH);
    const double half_band = width / 2.0 / kSlope;  // columns from the centre the band covers
    for (double x0 : {cx - kWindow / 2.0, cx + 0.5 * half_band, cx - half_band - kWindow / 2.0}) {
      x0 = std::clamp(std::floor(x0), 0.0, double(kW - kWindow));
      Surface expected(kWindow, kH);
      cairo_translate(expected.cr, -x0, 0);
      for (double x = x0 - 30000; x <= x0 + kWindow + 30000; x += 1000) {
        if (x == x0 - 30000) cairo_move_to(expected.cr, x, cy + (x - cx) * kSlope);
        else cairo_line_to(expected.cr, x, cy + (x - cx) * kSlope);
      }
      testing::set_stroke_style(expected.cr, stroke);
      cairo_stroke(expected.cr);
      const auto reference = expected.coverage();
      std::vector<std::uint8_t> window(std::size_t(kWindow) * kH);
      for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kWindow; ++x)
          window[std::size_t(y) * kWindow + x] = got[std::size_t(y) * kW + std::size_t(x0) + x];
      const Difference d = compare(window, reference, kWindow);
      EXPECT_LE(d.largest, kFlattening) << "width " << width << " at " << x0 << ": " << d.pixels << " pixels differ";
    }
  }
}

// The outliner halves a curve until it lies within tolerance of its chords where it
// can show, within an allowance of halvings per pixel of the frame's sides and per
// verb. A pen as wide as a circle's radius, with the frame at its centre and the
// circle 1e13 px and more round: the offset line, which the circle's cubics put
// wavering around the centre, passes the frame at every piece's bound, and only the
// allowance ends the halving. The outline still covers the frame.
TEST(WideStrokes, HalvingsStayWithinTheirAllowance) {
  const Path circle = parsed("M 0 -10 C 5.522848 -10 10 -5.522848 10 0 C 10 5.522848 5.522848 10 0 10 "
                             "C -5.522848 10 -10 5.522848 -10 0 C -10 -5.522848 -5.522848 -10 0 -10 Z");
  for (const double scale : {1e12, 1e15, 1e17}) {
    const TransformD zoom{scale, 0, 0, scale, 160, 120};
    const StrokeOutline outline =
        outline_stroke(circle, zoom, Stroke{20, 4.0f, LineCap::kButt, LineJoin::kRound}, 320, 240);
    EXPECT_EQ(outline.halving_limit, outline_halving_limit(320, 240, circle.verbs().size()));
    EXPECT_EQ(outline.halvings, outline.halving_limit) << scale;
    EXPECT_FALSE(outline.path.verbs().empty());
  }
  // The bump pairs need about 57 halvings a curve, well within.
  const Path path = parsed(bumps(100));
  const StrokeOutline outline =
      outline_stroke(path, TransformD{}, Stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter}, 1920, 1080);
  EXPECT_LT(outline.halvings, 80u * 200u);
}

}  // namespace
}  // namespace orvane::scene

