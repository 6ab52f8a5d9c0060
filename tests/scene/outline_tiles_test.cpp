#include "scene/outline_tiles.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "scene/stroke_budget.h"
#include "scene/wide_strokes.h"
#include "stroke_test_support.h"

namespace orvane::scene {
namespace {

using namespace testing;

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
        append_path(s.cr, tiles.pieces[k]);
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
TEST(OutlineTiles, PolygonsBesideTheGridAddNothing) {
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
    outline.append_polygon(kBeside[n]);
    // With a polygon inside the grid, so the tiles are not all empty.
    outline.append_polygon(std::array{PointD{10, 10}, PointD{150, 20}, PointD{60, 130}});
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
TEST(OutlineTiles, TiledOutlinesFillAsTheWholeOutline) {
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
TEST(OutlineTiles, TiledWorkGrowsWithThePathNotItsOverlaps) {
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

TEST(OutlineTiles, ShiftedOverlapsAreCoveredTogether) {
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
TEST(OutlineTiles, CuttingIntoCoveredTilesIsCounted) {
  constexpr int kW = 640, kH = 360;
  PathD outline;
  const auto add = [&](const std::vector<PointD>& polygon) { outline.append_polygon(polygon); };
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
TEST(OutlineTiles, TilesCoveredByManyPolygonsFillAsTheWhole) {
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
      outline.append_polygon(points);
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
TEST(OutlineTiles, OutlinesTheTilesWouldCostMoreAreFilledWhole) {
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

}  // namespace
}  // namespace orvane::scene
