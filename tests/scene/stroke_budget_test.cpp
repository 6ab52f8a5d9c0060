#include "scene/stroke_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "model/scene_node.h"
#include "scene/canvas.h"
#include "scene/draw_node.h"
#include "scene/outline_tiles.h"
#include "scene/wide_strokes.h"
#include "scene_test_support.h"
#include "stroke_test_support.h"

namespace orvane::scene {
namespace {

using namespace testing;

// The strokes of a frame are counted together against the stroke budget: the stroke
// that would take the frame's count past it ends the frame with an error naming the
// count, before it draws. The outliner's strokes (width 2,060) and cairo's stroker's
// (2,040) alike, at the top of the frame or inside groups and layers. Each bump pair
// counts 2 x 1,080 rows on its path (each of its curves' bands crosses the frame);
// outlined, the tiles of the bump pairs add 37,342 rows however many there are. Ten
// paths of 2,777 pairs, each within the budget alone, end the frame at the second
// (at the first where outlined: its path leaves too few rows for its outline, which
// is counted filled whole).
TEST(StrokeBudget, StrokesOverTheFramesBudgetEndTheFrame) {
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
TEST(StrokeBudget, StrokesDrawnInBandsAreCairosStroke) {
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
TEST(StrokeBudget, ACancelledFrameStopsWithinAStroke) {
  const std::atomic<bool> cancel{true};
  const Path path = parsed(bumps(1000));
  const Stroke stroke{2060, 4.0f, LineCap::kButt, LineJoin::kMiter};
  const StrokeOutline whole = outline_stroke(path, TransformD{}, stroke, 1920, 1080);
  const StrokeOutline stopped = outline_stroke(path, TransformD{}, stroke, 1920, 1080, &cancel);
  EXPECT_LT(stopped.path.verbs().size() * 100, whole.path.verbs().size());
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

}  // namespace
}  // namespace orvane::scene
