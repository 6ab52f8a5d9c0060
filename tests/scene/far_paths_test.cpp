#include "scene/far_paths.h"
#include "scene/wide_strokes.h"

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
#include "scene/shape_paths.h"
#include "cairo_paths.h"
#include "scene_test_support.h"
#include "stroke_test_support.h"

namespace orvane::scene {
namespace {

using namespace testing;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

// How a test path is drawn: filled or stroked in white onto a clear frame, or filled
// into a coverage mask as a layer's clip path is.
enum class Draw { kFill, kStroke, kClip };

// How a stroke ends and joins its segments.
struct Pen {
  LineCap cap = LineCap::kButt;
  LineJoin join = LineJoin::kMiter;
};

// The coverage the canvas draws: the alpha of white drawn onto a clear frame, or the
// clip mask.
std::vector<std::uint8_t> drawn(const Path& path, const Transform& t, Draw how, float width, Pen pen = {}) {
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
    stroke_path(frame, path, white, Stroke{width, 4.0f, pen.cap, pen.join}, t);
  } else {
    fill_path(frame, path, white, t);
  }
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) out[std::size_t(y) * kWidth + x] = frame.row(y)[4 * x + 3];
  return out;
}

// The coverage cairo draws of the path as it is, on one surface of the frame's size:
// what the canvas drew before far curves were cut.
std::vector<std::uint8_t> cairo_reference(const Path& path, const Transform& t, Draw how, float width,
                                          Pen pen = {}) {
  Surface s(kWidth, kHeight);
  cairo_t* cr = s.cr;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(cr, &m);
  append_path(cr, path);
  if (how == Draw::kStroke) {
    testing::set_stroke_style(cr, Stroke{width, 4.0f, pen.cap, pen.join});
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  return s.coverage();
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
                                 cairo_reference(path, c.transform, c.how, c.width), kWidth);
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
    const Difference d = compare(drawn(path, c.transform, c.how, c.width), expected, kWidth);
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
    const auto cut = cut_far_path(path, shown, c.use);
    ASSERT_TRUE(cut) << c.name;
    std::size_t p = 0;
    PointD current;
    for (PathVerb verb : cut->verbs()) {
      BoxD box{current.x, current.y, current.x, current.y};
      for (int i = 0; i < point_count(verb); ++i, ++p) {
        const PointD q = cut->points()[p];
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
    EXPECT_LT(cut->verbs().size(), std::size_t(curves) * 64) << c.name;
  }
}

// Nothing is cut where every curve lies within four times the frame's longer side of
// it, beside the frame or not, nor under a transform without an inverse.
TEST(FarCurves, LeavesPathsWithinReachAsTheyAre) {
  EXPECT_FALSE(cut_far_path(parsed("M 150 100 C 1400 -900 -1000 1000 170 100 Z"), frame_box(0), PathUse::kFill));
  EXPECT_FALSE(cut_far_path(parsed("M 10 10 Q 300 500 310 10 L 1000 1000"), frame_box(0), PathUse::kStroke));
  EXPECT_FALSE(shown_box(TransformD{0, 0, 0, 0, 5, 5}, kWidth, kHeight, 0));
  EXPECT_FALSE(shown_box(TransformD{1, 2, 2, 4, 0, 0}, kWidth, kHeight, 0));
  EXPECT_FALSE(cut_far_path(parsed("M -50 10 C -80 40 -80 60 -50 90 L 10 10"), frame_box(0), PathUse::kStroke));
  // A curve beside the frame reaching beyond that becomes its chord.
  const auto chord =
      cut_far_path(parsed("M -50 10 C -5000 40 -5000 60 -50 90 L 10 10"), frame_box(0), PathUse::kStroke);
  ASSERT_TRUE(chord);
  EXPECT_EQ(std::vector(chord->verbs().begin(), chord->verbs().end()), (std::vector{PathVerb::kMove, PathVerb::kLine, PathVerb::kLine}));
  EXPECT_EQ(std::vector(chord->points().begin(), chord->points().end()), (std::vector<PointD>{{-50, 10}, {-50, 90}, {10, 10}}));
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

// The reach of the curve cutting includes a stroke's: a curve beside the frame whose
// stroke reaches into it is split near it and drawn as a curve, not replaced by its
// chord. The hairpin's tip passes 60 px left of the frame with a curvature radius of
// about 280,000 px; its chords beside the frame would stray from it by about 15 px.
TEST(FarCurves, CurveBesideTheFrameWithinAStrokesReach) {
  constexpr int kFlattening = 51;
  const Path path = parsed("M -1000000 -999880 C 333253.3 120 333253.3 120 -1000000 1000120");
  for (const Transform& t : {Transform::identity(), kRotated}) {
    const Difference d = compare(drawn(path, t, Draw::kStroke, 200), cairo_reference(path, t, Draw::kStroke, 200), kWidth);
    EXPECT_LE(d.largest, kFlattening) << d.pixels << " pixels differ";
    EXPECT_GT(d.covered, 5000);
  }
}

// A subpath whose start lies far beyond the frame, filled: the closing edge runs back
// to that start, which the cut path holds clamped. Its points stay where cairo still
// draws them itself (it misdraws an edge whose width times height passes about
// 1.7e10 square pixels); the crossings of the cut edges are placed to 1/256 px, which
// moves a pixel of a slanted edge's rows by a few levels.
TEST(FarCurves, SubpathStartingFarOffFilledAsCairoFillsIt) {
  struct Case {
    const char* name;
    const char* d;
    int tolerance;
  } const kCases[] = {
      {"wedge from the left", "M -100000 100 L 200 60 L 250 180", 8},
      {"wedge from the left, closed", "M -100000 100 L 200 60 L 250 180 Z", 8},
      {"far corner, a curve back", "M -90000 -70000 L 300 20 Q 150 600 20 200", 51},
      {"two subpaths", "M 100000 230 L 100 30 L 60 90 M -5e4 5e4 L 160 120 C 300 100 100 300 310 10", 51},
  };
  for (const Case& c : kCases) {
    const Path path = parsed(c.d);
    for (const Transform& t : {Transform::identity(), kSkewed}) {
      for (Draw how : {Draw::kFill, Draw::kClip}) {
        const Difference d = compare(drawn(path, t, how, 0), cairo_reference(path, t, how, 0), kWidth);
        EXPECT_LE(d.largest, c.tolerance) << c.name << ": " << d.pixels << " pixels differ";
        EXPECT_GT(d.covered, 1000) << c.name;
      }
    }
  }
}

// Straight edges far beyond cairo's range draw what lies on the frame: the same pixels
// as the shape with short edges, or within a few levels where an edge crosses the
// frame at a slant (cairo samples the coverage of a row in which an edge ends, and the
// cut edges end elsewhere than the short ones).
TEST(FarCurves, StraightEdgesFarOffDrawWhatShows) {
  const auto turned = [](float degrees) {
    return Transform::translate(160, 120) * Transform::rotate_degrees(degrees);
  };
  const auto rectangle = [](const std::string& length) {
    return "M -" + length + " -20 L " + length + " -20 L " + length + " 20 L -" + length + " 20 Z";
  };
  const auto band = [](const std::string& end) {
    return "M -" + end + " 100 L " + end + " 100 L " + end + " 140 L -" + end + " 140 Z";
  };
  const std::string kBand = "M -10 100 L 330 100 L 330 140 L -10 140 Z";
  struct Case {
    std::string name;
    std::string d;
    Transform transform;
    Draw how;
    float width;
    std::string reference;
    int tolerance;
  } const kCases[] = {
      {"45 degrees, 2e5 long", rectangle("1e5"), turned(45), Draw::kFill, 0, rectangle("1000"), 8},
      {"45 degrees, 6e5 long", rectangle("3e5"), turned(45), Draw::kFill, 0, rectangle("1000"), 8},
      {"45 degrees, 2e6 long", rectangle("1e6"), turned(45), Draw::kFill, 0, rectangle("1000"), 8},
      {"45 degrees, 2e7 long", rectangle("1e7"), turned(45), Draw::kFill, 0, rectangle("1000"), 8},
      {"1 degree, 2e7 long", rectangle("1e7"), turned(1), Draw::kFill, 0, rectangle("1000"), 8},
      {"1 degree, 2e7 long, clip", rectangle("1e7"), turned(1), Draw::kClip, 0, rectangle("1000"), 8},
      {"band to 1e15", band("1e15"), Transform::identity(), Draw::kFill, 0, kBand, 0},
      {"band to 1e30", band("1e30"), Transform::identity(), Draw::kFill, 0, kBand, 0},
      {"band to 3e38", band("3e38"), Transform::identity(), Draw::kFill, 0, kBand, 0},
      {"band to 3e38, clip", band("3e38"), Transform::identity(), Draw::kClip, 0, kBand, 0},
      {"line to 1e30, stroked", "M -1e30 120 L 1e30 120", Transform::identity(), Draw::kStroke, 40,
       "M -100 120 L 420 120", 0},
      {"line to 1e7, turned stroke", "M -1e7 0 L 1e7 0", turned(45), Draw::kStroke, 40, "M -1000 0 L 1000 0", 8},
      // A slanted edge whose ends lie so far that an end minus the frame's edge rounds
      // to the end: its crossings must still lie on it.
      {"slanted edge to 1e18", "M -1e18 -1e18 L 1e18 1e18 L 1e18 -1e18 Z", Transform::translate(160, 120),
       Draw::kFill, 0, "M -1000 -1000 L 1000 1000 L 1000 -1000 Z", 8},
      {"slanted edge to 1e30", "M -1e30 -5e29 L 1e30 5e29 L 1e30 -1e30 Z", Transform::translate(160, 120),
       Draw::kFill, 0, "M -1000 -500 L 1000 500 L 1000 -1000 Z", 8},
      // Under an uneven scale the shown box in path units is 240 million units tall.
      {"uneven scale, band", "M -1e7 1e8 L 1e7 1e8 L 1e7 1.4e8 L -1e7 1.4e8 Z", Transform::scale(1, 1e-6f),
       Draw::kFill, 0, "M -10 1e8 L 330 1e8 L 330 1.4e8 L -10 1.4e8 Z", 0},
      {"uneven scale, turned band", "M -1e7 -2e7 L 1e7 -2e7 L 1e7 2e7 L -1e7 2e7 Z",
       turned(30) * Transform::scale(1, 1e-6f), Draw::kFill, 0, "M -1000 -2e7 L 1000 -2e7 L 1000 2e7 L -1000 2e7 Z",
       8},
      {"uneven scale, stroke", "M -1e7 1.2e8 L 1e7 1.2e8", Transform::scale(1, 1e-6f), Draw::kStroke, 40e6f,
       "M -100 1.2e8 L 420 1.2e8", 8},
      // Cut in frame pixels, stroked with the pen of the path's transform: 80 px wide.
      {"uneven scale, upright stroke", "M 80 -1e14 L 80 1e14", Transform::scale(2, 1e-6f), Draw::kStroke, 40,
       "M 80 -1e9 L 80 1e9", 0},
  };
  for (const Case& c : kCases) {
    const auto got = drawn(parsed(c.d), c.transform, c.how, c.width);
    const Difference d = compare(got, drawn(parsed(c.reference), c.transform, c.how, c.width), kWidth);
    EXPECT_LE(d.largest, c.tolerance) << c.name << ": " << d.pixels << " pixels differ";
    EXPECT_GT(d.covered, 5000) << c.name;
  }
}

// A stroke whose pen reaches further than cairo's stroker is given is filled as its
// outline: at 100,000 px it matches cairo's own stroke within the flattening of its
// discs and curves, whatever the caps, joins and transform. Each case looks at a
// point of its stroke's edge (path units), placed at the frame's centre. Cairo cuts a
// miter this far from the frame short, so a miter's tip is matched against the fill
// of the wedge between its edges.
TEST(FarCurves, WideStrokesDrawAsCairoStrokesThem) {
  constexpr int kFlattening = 51;
  const Transform turn = Transform::rotate_degrees(20);
  const Transform skew{1.2f, 0.3f, -0.2f, 0.9f, 0, 0};
  const char* const kV = "M -1 -3 L 0 -1 L 1 -3";
  // The V's miter: its tip 2.236 below the join, its edges through the outer corners.
  const char* const kVTip = "M 0 1.2360680 L -0.8944272 -0.5527864 L 0.8944272 -0.5527864 Z";
  const char* const kUpright = "M 0 -4 L 0 -1";
  struct Case {
    const char* name;
    const char* d;
    Pen pen;
    Transform turned;
    Point look;
    const char* reference = nullptr;  // a fill; null: cairo strokes `d`
  } const kCases[] = {
      {"V, round join", kV, {LineCap::kButt, LineJoin::kRound}, turn, {0, 0}},
      {"V, round join, skewed", kV, {LineCap::kButt, LineJoin::kRound}, skew, {0.1f, -0.005f}},
      {"V, miter join", kV, {LineCap::kButt, LineJoin::kMiter}, turn, {0, 1.236f}, kVTip},
      {"V, miter join, skewed", kV, {LineCap::kButt, LineJoin::kMiter}, skew, {0.001f, 1.236f}, kVTip},
      {"V, bevel join", kV, {LineCap::kButt, LineJoin::kBevel}, turn, {0.3f, -0.553f}},
      {"closed V, miter joins", "M -1 -3 L 0 -1 L 1 -3 Z", {LineCap::kButt, LineJoin::kMiter}, skew, {0, 1.236f},
       kVTip},
      {"upright, round cap", kUpright, {LineCap::kRound, LineJoin::kMiter}, turn, {0, 0}},
      {"upright, round cap, skewed", kUpright, {LineCap::kRound, LineJoin::kMiter}, skew, {0.2f, -0.0202f}},
      {"upright, square cap", kUpright, {LineCap::kSquare, LineJoin::kMiter}, turn, {1, 0}},
      {"wave, round", "M -3 -2 L -2 -1.2 L -1 -1.9 L 0 -1.05 L 1 -1.8 L 2 -1.1", {LineCap::kRound, LineJoin::kRound},
       turn, {0, -0.05f}},
      {"curve, round", "M -3 -1 C -1 -2 1 -0.5 3 -1.5", {LineCap::kRound, LineJoin::kRound}, turn,
       {-0.124f, -0.258f}},
      {"curve and line, bevel", "M -3 -1.6 Q 0 -0.4 0.5 -1.6 L 2 -5", {LineCap::kButt, LineJoin::kBevel}, skew,
       {-0.625f, 0}},
  };
  for (const Case& c : kCases) {
    const Path path = parsed(c.d);
    const Transform t = Transform::translate(160, 120) * c.turned * Transform::scale(1e5f, 1e5f) *
                        Transform::translate(-c.look.x, -c.look.y);
    const auto expected = c.reference ? drawn(parsed(c.reference), t, Draw::kFill, 0)
                                      : cairo_reference(path, t, Draw::kStroke, 2, c.pen);
    const Difference d = compare(drawn(path, t, Draw::kStroke, 2, c.pen), expected, kWidth);
    EXPECT_LE(d.largest, kFlattening) << c.name << ": " << d.pixels << " pixels differ";
    EXPECT_GT(d.covered, 1000) << c.name;
    EXPECT_LT(d.covered, int(kWidth * kHeight) - 1000) << c.name;
  }
}

// Scaled 2^40 times, a pen of radius 1 spans 2^40 px, which cairo neither places nor
// builds a pen for: the stroke's edge where it crosses the frame is drawn where the
// geometry puts it. The V's join at (0, -1) lies 2^40 px above (160, 120): its round
// join ends at row 120, a miter reaches far below the frame, a bevel stays far above.
// Looking at the join itself, the pen covers the whole frame.
TEST(FarCurves, StrokesOfPensFarLargerThanTheFrame) {
  const float scale = 1099511627776.0f;  // 2^40
  const Transform zoom = Transform::translate(160, 120) * Transform::scale(scale, scale);
  const Transform at_join = zoom * Transform::translate(0, 1);
  const Path v = parsed("M -1 -3 L 0 -1 L 1 -3");
  const Path wave = parsed("M -3 -2 L -2 -1.2 L -1 -1.9 L 0 -1 L 1 -1.8 L 2 -1.1");
  struct Case {
    const char* name;
    const Path& path;
    Pen pen;
    Transform transform;
    std::uint32_t covered_rows;  // rows from the top wholly covered, the rest clear
  } const kCases[] = {
      {"V, round join", v, {LineCap::kButt, LineJoin::kRound}, zoom, 120},
      {"V, miter join", v, {LineCap::kButt, LineJoin::kMiter}, zoom, kHeight},
      {"V, bevel join", v, {LineCap::kButt, LineJoin::kBevel}, zoom, 0},
      {"wave, round", wave, {LineCap::kRound, LineJoin::kRound}, zoom, 120},
      {"V, round join, at the join", v, {LineCap::kButt, LineJoin::kRound}, at_join, kHeight},
      {"wave, round, at a join", wave, {LineCap::kRound, LineJoin::kRound}, at_join, kHeight},
      {"wave, bevel, at a join", wave, {LineCap::kButt, LineJoin::kBevel}, at_join, kHeight},
  };
  for (const Case& c : kCases) {
    const auto got = drawn(c.path, c.transform, Draw::kStroke, 2, c.pen);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(got[std::size_t(y) * kWidth + x], y < c.covered_rows ? 255 : 0) << c.name << " at " << x << ", " << y;
  }
}

// A pen as wide as its circle's radius, with the frame at the circle's centre: every
// disc of the pen reaches the frame and none covers it alone, so nothing but a budget
// stops the halving of the circle. Its outline stays within that budget (halved to
// 0.1 px, a circle 1e16 px round would take tens of millions of points) and still
// covers the frame.
TEST(FarCurves, AnOutlineCostsNoMoreThanTheFrame) {
  const Path circle = *circle_path(0, 0, 10);
  for (const float scale : {1e12f, 1e15f, 1e17f}) {
    SCOPED_TRACE(scale);
    const Transform zoom = Transform::translate(160, 120) * Transform::scale(scale, scale);
    const PathD outline = stroke_outline(circle, widen(zoom), Stroke{20, 4.0f, LineCap::kButt, LineJoin::kRound},
                                         kWidth, kHeight);
    EXPECT_LT(outline.points().size(), 1'000'000u);
    const auto got = drawn(circle, zoom, Draw::kStroke, 20, {LineCap::kButt, LineJoin::kRound});
    EXPECT_EQ(std::ranges::count(got, 255), std::ptrdiff_t{kWidth} * kHeight);
  }
}

}  // namespace
}  // namespace orvane::scene
