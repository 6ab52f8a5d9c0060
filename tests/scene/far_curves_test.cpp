#include "scene/far_curves.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/scene_node.h"
#include "scene/canvas.h"
#include "scene/draw_node.h"
#include "scene/path_data.h"
#include "scene_test_support.h"

namespace orvane::scene {
namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

// How a test path is drawn: filled or stroked in white onto a clear frame, or filled
// into a coverage mask as a layer's clip path is.
enum class Draw { kFill, kStroke, kClip };

Path parsed(const std::string& d) {
  auto path = build_path_from_data(d);
  EXPECT_TRUE(path) << d;
  return path ? *path : *build_path_from_data("M 0 0 L 1 1");
}

Stroke stroke_of(float width) { return Stroke{width, 4.0f, LineCap::kButt, LineJoin::kMiter}; }

// The coverage the canvas draws: the alpha of white drawn onto a clear frame, or the
// clip mask.
std::vector<std::uint8_t> drawn(const Path& path, const Transform& t, Draw how, float width) {
  std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight);
  if (how == Draw::kClip) {
    CoverageMask mask = *CoverageMask::create(kWidth, kHeight);
    fill_coverage(mask, path, t);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      std::copy_n(mask.row(y), kWidth, out.begin() + std::ptrdiff_t(y) * kWidth);
    return out;
  }
  Pixmap frame = *Pixmap::create(kWidth, kHeight);
  const PaintColor white{1, 1, 1, 1};
  if (how == Draw::kStroke) {
    stroke_path(frame, path, white, stroke_of(width), t);
  } else {
    fill_path(frame, path, white, t);
  }
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) out[std::size_t(y) * kWidth + x] = frame.row(y)[4 * x + 3];
  return out;
}

// The coverage cairo draws of the path as it is, on one surface of the frame's size:
// what the canvas drew before far curves were cut.
std::vector<std::uint8_t> cairo_reference(const Path& path, const Transform& t, Draw how, float width) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(cr, &m);
  const auto points = path.points();
  std::size_t p = 0;
  Point current{};
  for (PathVerb verb : path.verbs()) {
    switch (verb) {
      case PathVerb::kMove: cairo_move_to(cr, points[p].x, points[p].y); break;
      case PathVerb::kLine: cairo_line_to(cr, points[p].x, points[p].y); break;
      case PathVerb::kQuad: {
        const Point q = points[p], e = points[p + 1];
        cairo_curve_to(cr, current.x + 2.0 / 3.0 * (double{q.x} - current.x),
                       current.y + 2.0 / 3.0 * (double{q.y} - current.y),
                       e.x + 2.0 / 3.0 * (double{q.x} - e.x), e.y + 2.0 / 3.0 * (double{q.y} - e.y), e.x, e.y);
        break;
      }
      case PathVerb::kCubic:
        cairo_curve_to(cr, points[p].x, points[p].y, points[p + 1].x, points[p + 1].y, points[p + 2].x,
                       points[p + 2].y);
        break;
      case PathVerb::kClose: cairo_close_path(cr); break;
    }
    p += static_cast<std::size_t>(point_count(verb));
    if (point_count(verb) > 0) current = points[p - 1];
  }
  if (how == Draw::kStroke) {
    cairo_set_line_width(cr, width);
    cairo_set_miter_limit(cr, 4.0);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_surface_flush(surface);
  std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    std::copy_n(data + std::ptrdiff_t(y) * stride, kWidth, out.begin() + std::ptrdiff_t(y) * kWidth);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

struct Difference {
  int largest = 0;
  int pixels = 0;
  int covered = 0;  // pixels with any coverage in `a`
};

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Difference d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    d.largest = std::max(d.largest, diff);
    d.pixels += diff != 0;
    d.covered += a[i] != 0;
  }
  return d;
}

const Transform kRotated = Transform::translate(160, 120) * Transform::rotate_degrees(30) *
                           Transform::translate(-160, -120);
const Transform kSkewed{1.2f, 0.4f, -0.3f, 0.9f, 20.0f, -10.0f};
// Path coordinates in ten-thousandths of a pixel: curves a billion units away are then
// 100,000 pixels away, where cairo still draws them directly.
const Transform kSmall = Transform::scale(1e-4f, 1e-4f);

// Paths whose curves all lie within four times the frame's longer side of it (the
// shown box, widened by a stroke's reach), some partly off the frame: handed to cairo
// unchanged, so drawn exactly as cairo draws them.
TEST(FarCurves, PathsWithoutFarCurvesDrawAsCairoDrawsThem) {
  const char* const kCircleInside = "M 160 70 C 187.6 70 210 92.4 210 120 C 210 147.6 187.6 170 160 170 "
                                    "C 132.4 170 110 147.6 110 120 C 110 92.4 132.4 70 160 70 Z";
  const char* const kCircleOffLeft = "M -20 20 C 35.2 20 80 64.8 80 120 C 80 175.2 35.2 220 -20 220 "
                                     "C -75.2 220 -120 175.2 -120 120 C -120 64.8 -75.2 20 -20 20 Z";
  const char* const kArcsAndQuads = "M 10 200 Q 160 -150 310 200 A 80 60 20 1 1 250 10 "
                                    "T 400 300 L 300 260 Q -300 400 10 200 Z M 40 40 L 90 40 L 60 90";
  const char* const kBeyondTheFrame = "M -200 -100 C 900 -300 300 600 700 400 S -600 -300 200 120";
  const char* const kFarButWithinReach = "M 150 100 C 1400 -900 -1000 1000 170 100 Z";
  struct Case {
    const char* name;
    const char* d;
    Transform transform;
    Draw how;
    float width;
  } const kCases[] = {
      {"circle inside, filled", kCircleInside, Transform::identity(), Draw::kFill, 0},
      {"circle inside, stroked", kCircleInside, Transform::identity(), Draw::kStroke, 12},
      {"circle off the left edge, filled", kCircleOffLeft, Transform::identity(), Draw::kFill, 0},
      {"circle off the left edge, stroked", kCircleOffLeft, Transform::identity(), Draw::kStroke, 9},
      {"circle off the left edge, clip", kCircleOffLeft, kRotated, Draw::kClip, 0},
      {"circle off the left edge, rotated stroke", kCircleOffLeft, kRotated, Draw::kStroke, 30},
      {"arcs and quads, filled", kArcsAndQuads, Transform::identity(), Draw::kFill, 0},
      {"arcs and quads, skewed stroke", kArcsAndQuads, kSkewed, Draw::kStroke, 7},
      {"arcs and quads, rotated fill", kArcsAndQuads, kRotated, Draw::kFill, 0},
      {"beyond the frame, filled", kBeyondTheFrame, Transform::identity(), Draw::kFill, 0},
      {"beyond the frame, clip", kBeyondTheFrame, kRotated, Draw::kClip, 0},
      {"beyond the frame, stroked", kBeyondTheFrame, kSkewed, Draw::kStroke, 20},
      {"far but within reach, filled", kFarButWithinReach, Transform::identity(), Draw::kFill, 0},
      {"far but within reach, stroked", kFarButWithinReach, kRotated, Draw::kStroke, 25},
  };
  for (const Case& c : kCases) {
    const Path path = parsed(c.d);
    const Difference d = compare(drawn(path, c.transform, c.how, c.width),
                                 cairo_reference(path, c.transform, c.how, c.width));
    EXPECT_EQ(d.largest, 0) << c.name << ": " << d.pixels << " pixels differ";
    EXPECT_GT(d.covered, 100) << c.name;
  }
}

// Curves reaching far beyond the frame, up to 1e30 units: what shows matches a path
// that lies near the frame, or cairo drawing the same path directly where its points
// stay within cairo's range (1e9 units at a scale of 1e-4 are 100,000 pixels).
//
// Where what shows is straight, the pixels are the same. Where a split curve shows
// curved, cairo draws its visible piece from other points than the whole curve:
// cairo halves a curve in 24.8 fixed point, truncating at each step (which puts the
// whole curve up to a few hundredths of a pixel from where the halves in double
// precision put it), and keeps each flattened segment within 0.1 px of the curve, so
// an edge may lie up to 0.2 px elsewhere: kFlattening levels in a pixel it crosses.
// A missing or stray part of the shape would differ by far more.
TEST(FarCurves, FarCurvesDrawWhatShows) {
  constexpr int kFlattening = 51;  // 0.2 of 255
  const char* const kBeyondFourFrames = "M -200 -100 C 900 -300 -500 600 700 400 S -600 -300 200 120";
  const char* const kThreePasses = "M 4e5 2e6 C 1e9 -1e9 -1e9 1e9 2.8e6 6e5";
  const char* const kQuadPasses = "M 4e5 2e6 Q 1e9 -1e9 2.8e6 6e5";
  const char* const kClosed = "M 1e6 1e6 C 1e9 1e6 1e9 2e6 2e6 2e6 L 2e6 1.5e6 Q -1e9 1.2e6 1e6 1e6 Z "
                              "M 2.5e6 3e5 C 2.5e6 -1e9 -1e9 3e5 3e6 2e6 Z";
  struct Case {
    const char* name;
    const char* d;
    Transform transform;
    Draw how;
    float width;
    const char* reference;  // null: cairo draws `d` directly
    int tolerance;
  } const kCases[] = {
      // The curve leaves along a line, passes back through the frame and returns along
      // it: the band of the line.
      {"straight cubic, stroked", "M 10 120 C -1e9 120 1e9 120 310 120", Transform::identity(), Draw::kStroke,
       50, "M -100 120 L 420 120", 0},
      {"straight quad, stroked", "M 10 120 Q 1e9 120 310 120", Transform::identity(), Draw::kStroke, 50,
       "M 10 120 L 420 120", 0},
      // A half-plane whose far side is a curve a billion pixels below.
      {"half-plane, filled", "M -1000 100 L 1320 100 C 1e9 1e9 -1e9 1e9 -1000 100 Z", Transform::identity(),
       Draw::kFill, 0, "M -10 100 L 330 100 L 330 250 L -10 250 Z", 0},
      {"half-plane, clip", "M -1000 100 L 1320 100 C 1e9 1e9 -1e9 1e9 -1000 100 Z", Transform::identity(),
       Draw::kClip, 0, "M -10 100 L 330 100 L 330 250 L -10 250 Z", 0},
      // Control points at 1e30: two rays out of the frame, joined where nothing shows.
      {"rays to 1e30, stroked", "M 100 100 C 1e30 1e30 1e30 1e30 200 100", Transform::identity(),
       Draw::kStroke, 50, "M 100 100 L 1100 1100 M 200 100 L 1200 1100", 0},
      {"rays to 1e30, filled", "M 100 100 C 1e30 1e30 1e30 1e30 200 100", Transform::identity(), Draw::kFill,
       0, "M 100 100 L 1100 1100 L 1200 1100 L 200 100 Z", 0},
      {"quad rays to 1e30, stroked", "M 100 100 Q 1e30 1e30 200 100", Transform::identity(), Draw::kStroke,
       50, "M 100 100 L 1100 1100 M 200 100 L 1200 1100", 0},
      {"three passes, stroked", kThreePasses, kSmall, Draw::kStroke, 5e5f, nullptr, kFlattening},
      {"three passes, filled", kThreePasses, kSmall, Draw::kFill, 0, nullptr, kFlattening},
      {"three passes, rotated stroke", kThreePasses, kRotated * kSmall, Draw::kStroke, 3e5f, nullptr, kFlattening},
      {"quad passes, stroked", kQuadPasses, kSmall, Draw::kStroke, 5e5f, nullptr, kFlattening},
      {"quad passes, skewed fill", kQuadPasses, kSkewed * kSmall, Draw::kFill, 0, nullptr, kFlattening},
      {"closed far loops, filled", kClosed, kSmall, Draw::kFill, 0, nullptr, kFlattening},
      {"closed far loops, stroked", kClosed, kRotated * kSmall, Draw::kStroke, 1e5f, nullptr, kFlattening},
      {"closed far loops, clip", kClosed, kSkewed * kSmall, Draw::kClip, 0, nullptr, kFlattening},
      // A smooth curve whose reflected control point lies beyond four frames.
      {"beyond four frames, filled", kBeyondFourFrames, Transform::identity(), Draw::kFill, 0, nullptr,
       kFlattening},
      {"beyond four frames, skewed stroke", kBeyondFourFrames, kSkewed, Draw::kStroke, 20, nullptr,
       kFlattening},
  };
  for (const Case& c : kCases) {
    const Path path = parsed(c.d);
    const auto expected = c.reference ? drawn(parsed(c.reference), c.transform, c.how, c.width)
                                      : cairo_reference(path, c.transform, c.how, c.width);
    const Difference d = compare(drawn(path, c.transform, c.how, c.width), expected);
    EXPECT_LE(d.largest, c.tolerance) << c.name << ": " << d.pixels << " pixels differ";
    EXPECT_GT(d.covered, 100) << c.name;
  }
}

// "M 0 1" and `count` cubics from the current point out to `far` and back to (i, 1).
std::string far_curves(int count, const std::string& far) {
  std::string d = "M 0 1";
  for (int i = 1; i <= count; ++i) d += " C " + far + " -" + far + " -" + far + " " + far + " " + std::to_string(i) + " 1";
  return d;
}

BoxD frame_box(double reach) { return *shown_box(TransformD{}, kWidth, kHeight, reach); }

// What the cut path holds: every point within the shown box grown by four times its
// longer side, every curve meeting the shown box, and a few dozen verbs a curve
// however far it reaches (the halving stops near the frame and far chords merge).
TEST(FarCurves, CutPathStaysNearTheFrame) {
  struct Case {
    const char* name;
    std::string d;
    PathUse use;
    double reach;
  } const kCases[] = {
      {"100 curves at 1e9, stroked", far_curves(100, "1e9"), PathUse::kStroke, 100},
      {"100 curves at 1e9, filled", far_curves(100, "1e9"), PathUse::kFill, 0},
      {"100 curves at 1e30, stroked", far_curves(100, "1e30"), PathUse::kStroke, 100},
      {"100 curves at 1.5e38, filled", far_curves(100, "1.5e38"), PathUse::kFill, 0},
      {"quads at 1e20", "M 10 10 Q 1e20 -1e20 20 10 Q -1e20 -1e20 30 10 Q 1e20 1e20 10 10 Z", PathUse::kFill, 0},
      {"far start and end", "M -1e9 -1e9 C 1e9 1e9 1e9 1e9 -1e9 1e9", PathUse::kFill, 0},
  };
  for (const Case& c : kCases) {
    const Path path = parsed(c.d);
    const BoxD shown = frame_box(c.reach);
    const double grow = 4.0 * std::max(shown.max_x - shown.min_x, shown.max_y - shown.min_y);
    const auto cut = cut_far_curves(path, shown, c.use);
    ASSERT_TRUE(cut) << c.name;
    std::size_t p = 0;
    PointD current;
    for (PathVerb verb : cut->verbs) {
      BoxD box{current.x, current.y, current.x, current.y};
      for (int i = 0; i < point_count(verb); ++i, ++p) {
        const PointD q = cut->points[p];
        EXPECT_TRUE(q.x >= shown.min_x - grow && q.x <= shown.max_x + grow && q.y >= shown.min_y - grow &&
                    q.y <= shown.max_y + grow)
            << c.name << ": (" << q.x << ", " << q.y << ")";
        box = {std::min(box.min_x, q.x), std::min(box.min_y, q.y), std::max(box.max_x, q.x),
               std::max(box.max_y, q.y)};
        current = q;
      }
      if (verb == PathVerb::kQuad || verb == PathVerb::kCubic) {
        EXPECT_TRUE(box.min_x <= shown.max_x && box.max_x >= shown.min_x && box.min_y <= shown.max_y &&
                    box.max_y >= shown.min_y)
            << c.name << ": a curve beside the frame is kept";
      }
    }
    const auto curves = std::ranges::count_if(path.verbs(), [](PathVerb v) { return v >= PathVerb::kQuad; });
    EXPECT_LT(cut->verbs.size(), std::size_t(curves) * 64) << c.name;
  }
}

// Nothing is cut where every curve lies within four times the frame's longer side of
// it, beside the frame or not, nor under a transform without an inverse.
TEST(FarCurves, LeavesPathsWithinReachAsTheyAre) {
  EXPECT_FALSE(cut_far_curves(parsed("M 150 100 C 1400 -900 -1000 1000 170 100 Z"), frame_box(0), PathUse::kFill));
  EXPECT_FALSE(cut_far_curves(parsed("M 10 10 Q 300 500 310 10 L 1e9 1e9"), frame_box(0), PathUse::kStroke));
  EXPECT_FALSE(shown_box(TransformD{0, 0, 0, 0, 5, 5}, kWidth, kHeight, 0));
  EXPECT_FALSE(shown_box(TransformD{1, 2, 2, 4, 0, 0}, kWidth, kHeight, 0));
  EXPECT_FALSE(cut_far_curves(parsed("M -50 10 C -80 40 -80 60 -50 90 L 10 10"), frame_box(0), PathUse::kStroke));
  // A curve beside the frame reaching beyond that becomes its chord.
  const auto chord =
      cut_far_curves(parsed("M -50 10 C -5000 40 -5000 60 -50 90 L 10 10"), frame_box(0), PathUse::kStroke);
  ASSERT_TRUE(chord);
  EXPECT_EQ(chord->verbs, (std::vector{PathVerb::kMove, PathVerb::kLine, PathVerb::kLine}));
  EXPECT_EQ(chord->points, (std::vector<PointD>{{-50, 10}, {-50, 90}, {10, 10}}));
}

// One path of 20,000 curves reaching a billion pixels away (550 KB of path data),
// stroked 50 wide: every pass of a curve crosses the small frame along x + y = c for
// some c between 0 and 5,000, so the bands cover all of it.
TEST(FarCurves, TwentyThousandFarCurvesStrokedCoverTheFrame) {
  auto t = testing::make_test_renderer();
  model::VideoConfig config;
  config.width = kWidth;
  config.height = kHeight;
  const std::vector<model::SceneNode> nodes{model::Path{.d = far_curves(20000, "1e9"), .stroke_width = 50,
                                                        .opacity = 1, .fill = {},
                                                        .stroke = model::Color{255, 255, 255, 255}}};
  const auto frame = rasterize_scene(t.renderer, nodes, config);
  ASSERT_TRUE(frame);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) ASSERT_EQ(testing::at(*frame, x, y)[3], 255) << x << ", " << y;
}

}  // namespace
}  // namespace orvane::scene
