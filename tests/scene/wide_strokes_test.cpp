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
#include "scene/outline_tiles.h"
#include "scene/draw_node.h"
#include "scene/path_data.h"
#include "cairo_paths.h"
#include "scene_test_support.h"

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

// Cairo's own stroke of `path` under `t`.
std::vector<std::uint8_t> cairo_stroke_of(const Path& path, const TransformD& t, const Stroke& stroke,
                                          std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(s.cr, &m);
  testing::append_to_cairo(s.cr, path.verbs(), path.points());
  testing::set_stroke_style(s.cr, stroke);
  cairo_stroke(s.cr);
  return s.coverage();
}

// A path in frame pixels filled whole by cairo with the nonzero rule.
std::vector<std::uint8_t> fill_of(const PathD& outline, std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  testing::append_to_cairo(s.cr, std::span<const PathVerb>(outline.verbs), std::span<const PointD>(outline.points));
  cairo_set_fill_rule(s.cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(s.cr);
  return s.coverage();
}

// The outline of the same stroke, filled by cairo in frame pixels.
std::vector<std::uint8_t> outline_fill_of(const Path& path, const TransformD& t, const Stroke& stroke,
                                          std::uint32_t w, std::uint32_t h) {
  return fill_of(stroke_outline(path, t, stroke, w, h), w, h);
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


// The alpha a stroke leaves on a clear frame of w x h drawn through the canvas.
std::vector<std::uint8_t> stroked(const Path& path, const Stroke& stroke, std::uint32_t w, std::uint32_t h) {
  Pixmap frame = *Pixmap::create(w, h);
  EXPECT_TRUE(stroke_path(frame, path, PaintColor{1, 1, 1, 1}, stroke, Transform::identity()));
  std::vector<std::uint8_t> out(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out[std::size_t(y) * w + x] = frame.row(y)[4 * x + 3];
  return out;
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
        testing::append_to_cairo(got.cr, std::span<const PathVerb>(handed.verbs),
                                 std::span<const PointD>(handed.points));
        if (width < 4096.0f) {
          cairo_stroke(got.cr);
        } else {
          cairo_set_fill_rule(got.cr, CAIRO_FILL_RULE_WINDING);
          cairo_fill(got.cr);
        }
        testing::append_to_cairo(expected.cr, near.verbs(), near.points());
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

// Many small curves under a pen far wider than they are: from (960, 540), `count`
// pairs of 50 px bumps back and forth.
std::string bumps(int count) {
  std::string d = "M 960 540";
  for (int i = 0; i < count; ++i) d += " Q 985 590 1010 540 Q 985 490 960 540";
  return d;
}

// The strokes of a frame are counted together against the stroke budget: the stroke
// that would take the frame's count past it ends the frame with an error naming the
// count, before it draws. The outliner's strokes (width 2,060) and cairo's stroker's
// (2,040) alike, at the top of the frame or inside groups and layers. Each bump pair
// counts 2 x 1,080 rows on its path (each of its curves' bands crosses the frame);
// outlined, the tiles of the bump pairs add 37,342 rows however many there are. Ten
// paths of 2,777 pairs, each within the budget alone, end the frame at the second
// (at the first where outlined: its path leaves too few rows for its outline, which
// is counted filled whole).
TEST(WideStrokes, StrokesOverTheFramesBudgetEndTheFrame) {
  auto t = testing::make_test_renderer();
  struct Case {
    int paths, count;
    float width;
    std::uint32_t w, h;
    bool nested;      // the second path in a group, the third in a layer
    long long rows;   // the count the error names, or 0 where the frame draws
  } const kCases[] = {
      {1, 100, 2060, 1920, 1080, false, 0},
      {1, 100, 2040, 1920, 1080, false, 0},
      {1, 1000, 2040, 1920, 1080, false, 0},
      {1, 1000, 2060, 1920, 1080, false, 0},
      {2, 1000, 2040, 1920, 1080, false, 0},
      {2, 1000, 2060, 1920, 1080, true, 0},
      {3, 1000, 2040, 1920, 1080, false, 3 * 2'160'000},
      {3, 1000, 2040, 1920, 1080, true, 3 * 2'160'000},
      {3, 1000, 2060, 1920, 1080, true, 3 * 2'160'000 + 2 * 37'342},
      {10, 1388, 2060, 1920, 1080, false, 2 * 2'998'080 + 37'342},
      {10, 2777, 2040, 1920, 1080, false, 2 * 5'998'320},
      {10, 2777, 2060, 1920, 1080, false, -1},
      {1, 15000, 2040, 1920, 1080, false, 30'000 * 1080},
      {1, 15000, 2060, 7680, 4320, false, 47'850'000},
  };
  for (const Case& c : kCases) {
    model::VideoConfig config;
    config.width = c.w;
    config.height = c.h;
    const model::SceneNode stroke{model::Path{.d = bumps(c.count), .stroke_width = c.width, .opacity = 1,
                                              .fill = {}, .stroke = model::Color{255, 255, 255, 255}}};
    std::vector<model::SceneNode> nodes(std::size_t(c.paths), stroke);
    // -1: the first path's count and its outline filled whole.
    const long long rows = c.rows >= 0 ? c.rows
                                      : 5'998'320 + static_cast<long long>(edge_rows(
                                                        stroke_outline(parsed(bumps(c.count)), TransformD{},
                                                                       Stroke{c.width, 4.0f, LineCap::kButt,
                                                                              LineJoin::kMiter},
                                                                       c.w, c.h),
                                                        TransformD{}, 0.0, c.h));
    if (c.nested) {
      nodes[1] = model::Group{.children = {stroke}};
      if (c.paths > 2) nodes[2] = model::Layer{.children = {stroke}, .mask = {}};
    }
    const auto frame = rasterize_scene(t.renderer, nodes, config);
    SCOPED_TRACE(std::to_string(c.paths) + " paths of " + std::to_string(c.count) + " pairs at width " +
                 std::to_string(int(c.width)) + (c.nested ? ", nested" : ""));
    if (c.rows == 0) {
      ASSERT_TRUE(frame) << model::message(frame.error());
      EXPECT_EQ(testing::at(*frame, 960, 540)[3], 255);
    } else {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().kind, model::RenderError::Kind::Scene);
      EXPECT_EQ(model::message(frame.error()),
                "Scene compositing error: strokes of this frame cross " + std::to_string(rows) +
                    " pixel rows, more than the frame's budget of 6000000 rows");
    }
  }
}

// A stroke given to cairo's stroker that counts more than two million rows is drawn
// in bands of the frame (the cancel flag is read between them): 1,000 bump pairs 2,040
// wide (2.16 million rows, two bands) and 2,777 (6.0 million, three) are cairo's own
// stroke of the whole frame, pixel for pixel.
TEST(WideStrokes, StrokesDrawnInBandsAreCairosStroke) {
  const Stroke stroke{2040, 4.0f, LineCap::kButt, LineJoin::kMiter};
  for (const int count : {1000, 2777}) {
    const Path path = parsed(bumps(count));
    const Difference d =
        compare(stroked(path, stroke, 1920, 1080), cairo_stroke_of(path, TransformD{}, stroke, 1920, 1080), 1920);
    EXPECT_EQ(d.largest, 0) << count << ": " << d.pixels << " pixels differ, at " << d.x << ", " << d.y;
    EXPECT_GT(d.covered, 900'000) << count;
  }
}

// Once the frame's cancel flag is set, a stroke stops within its work and draws
// nothing: the outliner between the path's verbs (leaving a few of its polygons),
// the tiler between the outline's verbs, and stroke_path, outlined or given to
// cairo's stroker, with Cancelled.
TEST(WideStrokes, ACancelledFrameStopsWithinAStroke) {
  const std::atomic<bool> cancel{true};
  const Path path = parsed(bumps(1000));
  const Stroke stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter};
  const StrokeOutline whole = outline_stroke(path, TransformD{}, stroke, 1920, 1080);
  const StrokeOutline stopped = outline_stroke(path, TransformD{}, stroke, 1920, 1080, &cancel);
  EXPECT_LT(stopped.path.verbs.size() * 100, whole.path.verbs.size());
  const auto tiles = tile_outline(whole.path, 0, 0, 1920, 1080, kStrokeBudgetRows, &cancel);
  ASSERT_TRUE(tiles);
  EXPECT_TRUE(tiles->over_budget);
  EXPECT_TRUE(tiles->kinds.empty());
  for (const float width : {2060.0f, 20.0f}) {
    Pixmap frame = *Pixmap::create(1920, 1080);
    StrokeBudget budget{0.0, &cancel};
    const auto drawn = stroke_path(frame, path, PaintColor{1, 1, 1, 1}, Stroke{width, 4.0f, LineCap::kButt,
                                   LineJoin::kMiter}, Transform::identity(), &budget);
    ASSERT_FALSE(drawn) << width;
    EXPECT_EQ(drawn.error().kind, model::RenderError::Kind::Cancelled);
    EXPECT_EQ(frame.row(540)[4 * 960 + 3], 0) << width;
  }
}

// The outline filled tile by tile, as the canvas fills it: a covered tile whole, any
// other the pieces handed to it, each tile under its own clip.
std::vector<std::uint8_t> tiled_fill_of(const OutlineTiles& tiles, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t(w) * h);
  for (int j = 0; j < tiles.rows; ++j) {
    for (int i = 0; i < tiles.columns; ++i) {
      const std::size_t k = std::size_t(j) * std::size_t(tiles.columns) + std::size_t(i);
      const int tx = tiles.x0 + i * kOutlineTileSize, ty = tiles.y0 + j * kOutlineTileSize;
      const int tw = std::min(kOutlineTileSize, tiles.x1 - tx), th = std::min(kOutlineTileSize, tiles.y1 - ty);
      Surface s{std::uint32_t(tw), std::uint32_t(th)};
      if (tiles.kinds[k] == OutlineTiles::Kind::kFull) {
        cairo_paint(s.cr);
      } else if (tiles.kinds[k] == OutlineTiles::Kind::kEdges) {
        cairo_translate(s.cr, -tx, -ty);
        testing::append_to_cairo(s.cr, std::span<const PathVerb>(tiles.pieces[k].verbs),
                                 std::span<const PointD>(tiles.pieces[k].points));
        cairo_set_fill_rule(s.cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(s.cr);
      }
      const auto c = s.coverage();
      for (int y = 0; y < th; ++y)
        std::copy_n(c.begin() + std::ptrdiff_t(y) * tw, tw, out.begin() + std::ptrdiff_t(ty + y) * w + tx);
    }
  }
  return out;
}

// Cairo samples a pixel row in 15 steps, or takes it whole where no edge starts,
// ends or crosses another in it, so a pixel an edge crosses may move by 1/15 of full
// coverage where the edges in its row change (as at a tile's side), and no more.
constexpr int kRowSampling = 17;

// Polygons lying wholly beyond one side of the tile grid and reaching past another
// (what is left of a wide stroke beside a small frame) leave every tile as it was:
// cut to the first side, nothing is left to cut to the second. The stroke that showed
// it, `M -156 24 L -676 -1406 Z` 3,614 wide on 192 x 144, is cairo's own stroke.
TEST(WideStrokes, PolygonsBesideTheGridAddNothing) {
  constexpr int kW = 192, kH = 144;
  const std::vector<std::vector<PointD>> kBeside = {
      {{-300, -300}, {-50, -300}, {-50, 50}},    // left, reaching above
      {{-300, 50}, {-50, 50}, {-50, 400}},       // left, reaching below
      {{250, -300}, {500, -300}, {250, 50}},     // right, reaching above
      {{50, -300}, {300, -300}, {300, -50}},     // above, reaching right
      {{-100, 200}, {300, 200}, {300, 400}},     // below, reaching both ways
  };
  for (std::size_t n = 0; n < kBeside.size(); ++n) {
    PathD outline;
    outline.verbs = {PathVerb::kMove, PathVerb::kLine, PathVerb::kLine, PathVerb::kClose};
    outline.points = kBeside[n];
    // With a polygon inside the grid, so the tiles are not all empty.
    outline.verbs.insert(outline.verbs.end(), {PathVerb::kMove, PathVerb::kLine, PathVerb::kLine, PathVerb::kClose});
    outline.points.insert(outline.points.end(), {{10, 10}, {150, 20}, {60, 130}});
    const auto tiles = tile_outline(outline, 0, 0, kW, kH, 1e12);
    ASSERT_TRUE(tiles && !tiles->over_budget) << n;
    const Difference d = compare(tiled_fill_of(*tiles, kW, kH), fill_of(outline, kW, kH), kW);
    EXPECT_LE(d.largest, kRowSampling) << n << ": " << d.pixels << " pixels differ, at " << d.x << ", " << d.y;
  }
  const Path path = parsed("M -156 24 L -676 -1406 Z");
  const Stroke stroke{3614.14f, 1.0f, LineCap::kButt, LineJoin::kMiter};
  const Difference d = compare(stroked(path, stroke, kW, kH), cairo_stroke_of(path, TransformD{}, stroke, kW, kH), kW);
  EXPECT_LE(d.largest, kFlattening) << d.pixels << " pixels differ, at " << d.x << ", " << d.y;
}

// Random wide strokes, their outlines filled tile by tile: the fill of the whole
// outline, within the rasterizer's row sampling. Paths of lines, curves and folds
// under pens 2,100 to 12,000 wide, and the bump pairs.
TEST(WideStrokes, TiledOutlinesFillAsTheWholeOutline) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Drawn {
    Path path;
    Stroke stroke;
    std::uint32_t w, h;
  };
  std::vector<Drawn> cases;
  for (int trial = 0; trial < 150; ++trial) {
    const std::uint32_t w = 200 + std::uint32_t(unit(random) * 600), h = 150 + std::uint32_t(unit(random) * 400);
    std::ostringstream d;
    d.precision(9);
    const auto point = [&] {
      return std::to_string(-200 + unit(random) * (w + 400)) + " " + std::to_string(-200 + unit(random) * (h + 400));
    };
    d << "M " << point() << " ";
    const int verbs = 1 + int(unit(random) * 6);
    for (int v = 0; v < verbs; ++v) {
      const double kind = unit(random);
      if (kind < 0.3) d << "L " << point() << " ";
      else if (kind < 0.6) d << "Q " << point() << " " << point() << " ";
      else d << "C " << point() << " " << point() << " " << point() << " ";
    }
    if (unit(random) < 0.3) d << "Z";
    const float width = trial % 3 == 0 ? float(2100 + unit(random) * 4000) : float(8200 + unit(random) * 4000);
    cases.push_back({parsed(d.str()),
                     Stroke{width, float(1.0 + unit(random) * 9.0), LineCap(int(unit(random) * 3)),
                            LineJoin(int(unit(random) * 3))},
                     w, h});
  }
  for (const int count : {1, 100})
    cases.push_back({parsed(bumps(count)), Stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter}, 1920, 1080});
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Drawn& c = cases[n];
    const PathD outline = stroke_outline(c.path, TransformD{}, c.stroke, c.w, c.h);
    const auto tiles = tile_outline(outline, 0, 0, int(c.w), int(c.h), 1e12);
    ASSERT_TRUE(tiles && !tiles->over_budget) << n;
    const Difference d = compare(tiled_fill_of(*tiles, c.w, c.h), fill_of(outline, c.w, c.h), c.w);
    EXPECT_LE(d.largest, kRowSampling) << "case " << n << ": " << d.pixels << " pixels differ, at " << d.x << ", "
                                       << d.y;
  }
}

// The work of a wide stroke grows with its path and its frame, not with how often
// the pen goes over the same ground: the bump pairs, 2,060 wide on a 1920 x 1080
// frame, filled tile by tile, count fewer rows than two per pixel of the path's
// length plus two rows a tile, while filled whole their edges cross 8.8 million
// rows at 1,000 pairs (and ten times more than the bound at any count).
TEST(WideStrokes, TiledWorkGrowsWithThePathNotItsOverlaps) {
  constexpr std::uint32_t kW = 1920, kH = 1080;
  const Stroke stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter};
  for (const int count : {100, 200, 1000}) {
    const Path path = parsed(bumps(count));
    double length = 0.0;  // of the path: each bump's chords, finely
    for_each_verb(path, [&](PathVerb verb, std::span<const PointD> c) {
      if (verb != PathVerb::kQuad) return true;
      PointD last = c[0];
      for (int i = 1; i <= 64; ++i) {
        const double t = i / 64.0, s = 1.0 - t;
        const PointD p{s * s * c[0].x + 2 * s * t * c[1].x + t * t * c[2].x,
                       s * s * c[0].y + 2 * s * t * c[1].y + t * t * c[2].y};
        length += std::hypot(p.x - last.x, p.y - last.y);
        last = p;
      }
      return true;
    });
    const double tiles = std::ceil(kW / double(kOutlineTileSize)) * std::ceil(kH / double(kOutlineTileSize));
    const double bound = 2.0 * length + 2.0 * kOutlineTileSize * tiles;
    const PathD outline = stroke_outline(path, TransformD{}, stroke, kW, kH);
    const auto tiled = tile_outline(outline, 0, 0, int(kW), int(kH), kStrokeBudgetRows);
    ASSERT_TRUE(tiled && !tiled->over_budget) << count;
    EXPECT_LT(tiled->rows_counted, bound) << count;
    EXPECT_GT(edge_rows(outline, TransformD{}, 0.0, kH), 2.0 * bound) << count;
  }
}

// Each pair of bumps shifted by 0.001 px, so that no polygon is met twice and the
// seams between pairs do not cancel: along the seams, one pair's polygon covers a
// tile on one side of its seam and the next pair's on the other, and together they
// cover it. Tile by tile they count about half the rows their edges cross filled
// whole (what is left: the corners, where every pair's offset line runs, and the
// tiles round the bumps), and fill as the whole outline (200 pairs); 850 pairs,
// whose edges filled whole cross 7.4 million rows, over the budget, draw (3.7
// million rows counted in tiles, on top of the 1.8 million of their path; 1,000
// pairs count 4.3 million in tiles, 17.3 million before such tiles were covered).
std::string shifted_bumps(int count) {
  std::ostringstream d;
  d.precision(12);
  d << "M 960 540";
  for (int i = 0; i < count; ++i) d << " Q 985 590 1010 540 Q 985 490 " << 960 + 0.001 * (i + 1) << " 540";
  return d.str();
}

TEST(WideStrokes, ShiftedOverlapsAreCoveredTogether) {
  constexpr std::uint32_t kW = 1920, kH = 1080;
  const Stroke stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter};
  for (const int count : {200, 850}) {
    const Path path = parsed(shifted_bumps(count));
    const PathD outline = stroke_outline(path, TransformD{}, stroke, kW, kH);
    const double whole = edge_rows(outline, TransformD{}, 0.0, kH);
    const auto tiles = tile_outline(outline, 0, 0, int(kW), int(kH), kStrokeBudgetRows);
    ASSERT_TRUE(tiles && !tiles->over_budget) << count;
    EXPECT_LT(tiles->rows_counted, 0.6 * whole) << count;
    const std::vector<std::uint8_t> tiled = tiled_fill_of(*tiles, kW, kH);
    if (count == 850) {
      // Over the budget filled whole: drawn tile by tile.
      EXPECT_GT(whole, kStrokeBudgetRows);
      const Difference drawn = compare(stroked(path, stroke, kW, kH), tiled, kW);
      EXPECT_LE(drawn.largest, kRowSampling) << drawn.pixels << " pixels differ, at " << drawn.x << ", " << drawn.y;
      EXPECT_GT(drawn.covered, 1'000'000);
      continue;
    }
    const Difference d = compare(tiled, fill_of(outline, kW, kH), kW);
    EXPECT_LE(d.largest, kRowSampling) << d.pixels << " pixels differ, at " << d.x << ", " << d.y;
  }
}

// Cutting is counted where it hands no edge: polygons cut into tiles that one
// polygon before them already covers add no rows, but the points cut count a row
// for every kPointsCutPerRow, and the tiler stops once they pass its limit.
TEST(WideStrokes, CuttingIntoCoveredTilesIsCounted) {
  constexpr int kW = 640, kH = 360;
  PathD outline;
  const auto add = [&](std::vector<PointD> polygon) {
    outline.verbs.push_back(PathVerb::kMove);
    for (std::size_t i = 1; i < polygon.size(); ++i) outline.verbs.push_back(PathVerb::kLine);
    outline.verbs.push_back(PathVerb::kClose);
    outline.points.insert(outline.points.end(), polygon.begin(), polygon.end());
  };
  add({{-10, -10}, {kW + 10, -10}, {kW + 10, kH + 10}, {-10, kH + 10}});
  for (int n = 0; n < 3000; ++n) {
    const double x = 20 + (n * 37) % 560, y = 20 + (n * 53) % 300;
    add({{x, y}, {x + 70, y + 5}, {x + 10, y + 30}});
  }
  const auto tiles = tile_outline(outline, 0, 0, kW, kH, 1e12);
  ASSERT_TRUE(tiles && !tiles->over_budget);
  EXPECT_EQ(tiles->rows_counted, double(kH) * (kW / kOutlineTileSize));  // each tile's rows alone
  EXPECT_GT(tiles->points_cut, 3000.0 * 3.0);
  EXPECT_EQ(tiles->work(), tiles->points_cut / kPointsCutPerRow);
  EXPECT_GT(tiles->work(), 2.0 * tiles->rows_counted);
  EXPECT_TRUE(std::ranges::all_of(tiles->kinds, [](auto k) { return k == OutlineTiles::Kind::kFull; }));
  // Within a limit the cutting passes, the tiler stops.
  const auto stopped = tile_outline(outline, 0, 0, kW, kH, tiles->work() / 2.0);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->over_budget);
  EXPECT_LE(stopped->points_cut, tiles->work() / 2.0 * kPointsCutPerRow + 64.0);
}

// Tiles covered by the union of many polygons, none covering them alone: random
// positive polygons (triangles and quadrilaterals, convex or not, most reaching
// across many tiles), filled tile by tile, fill as the whole outline.
TEST(WideStrokes, TilesCoveredByManyPolygonsFillAsTheWhole) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr std::uint32_t kW = 400, kH = 300;
  for (int trial = 0; trial < 400; ++trial) {
    PathD outline;
    const int polygons = 2 + int(unit(random) * 60);
    for (int n = 0; n < polygons; ++n) {
      std::vector<PointD> points(3 + std::size_t(unit(random) * 2.0));
      for (PointD& p : points) p = {-300 + unit(random) * 1000, -300 + unit(random) * 900};
      double area = 0.0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const PointD& a = points[i];
        const PointD& b = points[(i + 1) % points.size()];
        area += a.x * b.y - a.y * b.x;
      }
      // Only simple polygons (a quadrilateral's diagonals cross), turned positively.
      if (points.size() == 4) {
        const auto side = [](const PointD& o, const PointD& a, const PointD& b) {
          return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
        };
        const auto crosses = [&](const PointD& a, const PointD& b, const PointD& c, const PointD& d) {
          return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
        };
        if (crosses(points[0], points[1], points[2], points[3]) || crosses(points[1], points[2], points[3], points[0]))
          continue;
      }
      if (area < 0.0) std::ranges::reverse(points);
      outline.verbs.push_back(PathVerb::kMove);
      for (std::size_t i = 1; i < points.size(); ++i) outline.verbs.push_back(PathVerb::kLine);
      outline.verbs.push_back(PathVerb::kClose);
      outline.points.insert(outline.points.end(), points.begin(), points.end());
    }
    const auto tiles = tile_outline(outline, 0, 0, int(kW), int(kH), 1e12);
    ASSERT_TRUE(tiles && !tiles->over_budget) << trial;
    const Difference d = compare(tiled_fill_of(*tiles, kW, kH), fill_of(outline, kW, kH), kW);
    EXPECT_LE(d.largest, kRowSampling) << "trial " << trial << ": " << d.pixels << " pixels differ, at " << d.x
                                       << ", " << d.y;
  }
}

// Where the tiles would count more than the whole fill (one band's edge down the
// frame: a few thousand rows filled whole, every tile's rows tile by tile), the
// outline is filled whole, and draws the whole outline's fill.
TEST(WideStrokes, OutlinesTheTilesWouldCostMoreAreFilledWhole) {
  constexpr std::uint32_t kW = 1920, kH = 1080;
  const Path path = parsed("M 4600 0 L 4600 1080");
  const Stroke stroke{8200, 4.0f, LineCap::kButt, LineJoin::kMiter};
  const PathD outline = stroke_outline(path, TransformD{}, stroke, kW, kH);
  const double whole = edge_rows(outline, TransformD{}, 0.0, kH);
  ASSERT_LT(whole, kStrokeBudgetRows);
  const auto tiles = tile_outline(outline, 0, 0, int(kW), int(kH), whole);
  ASSERT_TRUE(tiles);
  EXPECT_TRUE(tiles->over_budget);
  const Difference diff = compare(stroked(path, stroke, kW, kH), outline_fill_of(path, TransformD{}, stroke, kW, kH), kW);
  EXPECT_EQ(diff.largest, 0);
  EXPECT_GT(diff.covered, 1'000'000);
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
    EXPECT_FALSE(outline.path.verbs.empty());
  }
  // The bump pairs need about 57 halvings a curve, well within.
  const Path path = parsed(bumps(100));
  const StrokeOutline outline =
      outline_stroke(path, TransformD{}, Stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter}, 1920, 1080);
  EXPECT_LT(outline.halvings, 80u * 200u);
}

}  // namespace
}  // namespace orvane::scene

