// Wide strokes' outlines filled tile by tile (see OutlineTiles below): what the
// tiles of a 64-pixel grid each hand the rasterizer of an outline's polygons, and
// what that counts against the stroke budget (stroke_budget.h).
//
// Pure functions of their arguments; any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "scene/path.h"

namespace orvane::scene {

// An outline filled tile by tile. Where a pen is far wider than the curves it
// follows, the outline's polygons overlap by the thousand and each spans most of the
// frame: filled at once, every pixel row holds all their edges. Split into square
// tiles of kOutlineTileSize pixels instead, each polygon is cut in halves of its
// region of tiles, each half to the region's box widened by kOutlineTileMargin
// pixels. The cut keeps the winding of every point within the box: a run of edges
// beyond one side is replaced by the piece of that side between where it leaves and
// where it comes back, which closes it into a loop beside the box. A piece whose
// edges all lie on its box's sides covers the box whole (or not at all), and its
// tiles need no edges; nor does a tile that pieces each cut by a single line, each
// the box on that line's one side, cover together (each winds once there, and as
// every polygon winds positively, the union is filled wherever one of them is). A
// polygon met again (a path going over itself) is left out.
// What a tile's pieces leave is then summed as the rasterizer sums windings, along
// each pixel row from the left: edges along the box's top, bottom and right side,
// which add nothing within it, are dropped; an edge met in both directions (where
// two polygons share a side, as the outline's pieces do along their normals) is
// dropped both times; the edges along the box's left side are summed over their
// rows, and kept only as far as the winding can matter (one more than the tile's
// other edges), or kept as they are where that counts less; a tile left with no
// other edge is covered or clear throughout. Where two polygons share an edge, each
// is cut where the whole edge crosses a box's side, so their pieces match. Each
// remaining edge is handed as a loop closed beyond the box's right side, and the
// tile is filled with the nonzero rule under its own clip: the outline's fill,
// within the rasterizer's row sampling (it takes a pixel row whole or in 15 steps
// depending on the edges in it, so a pixel an edge crosses may move by 1/15 of full
// coverage).
inline constexpr int kOutlineTileSize = 64;
inline constexpr double kOutlineTileMargin = 1.0;
// The points cut that count as one row. Cutting a point costs about as much time as
// a row of edge (bench/wide_strokes), but a piece is cut at each level of the split,
// so the points cut run to a few times the rows its edges finally count (2.3 times
// for the shifted bump pairs); a quarter row a point keeps those within the rows
// counted, and still bounds the cutting where pieces fall into tiles that other
// polygons already cover and hand no edge.
inline constexpr double kPointsCutPerRow = 4.0;

struct OutlineTiles {
  enum class Kind : std::uint8_t { kEmpty, kFull, kEdges };
  // The grid: tile (i, j) covers pixels from (x0 + i * kOutlineTileSize,
  // y0 + j * kOutlineTileSize), at most kOutlineTileSize a side, within x1 and y1.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, columns = 0, rows = 0;
  std::vector<Kind> kinds;    // row by row
  std::vector<PathD> pieces;  // each kEdges tile's loops, in frame pixels
  // The rows counted: each tile's rows, and twice the rows of the tile each edge
  // handed to it crosses (the edge and the side closing its loop, one row at least).
  double rows_counted = 0.0;
  // The work of cutting the polygons: the points of every piece cut to a box.
  double points_cut = 0.0;
  bool over_budget = false;  // a count passed its limit, or the frame was cancelled: no tiles
  // What the tiles count against the stroke budget: their rows, or a row for each
  // kPointsCutPerRow points cut where that is more (where pieces fall into tiles
  // other polygons already cover, cutting them is work that hands no edge).
  [[nodiscard]] double work() const { return std::max(rows_counted, points_cut / kPointsCutPerRow); }
};
// The tiles of the fill of `outline` (polygons of lines, in frame pixels) over the
// pixels [x0, x1) x [y0, y1); nothing when the outline holds a curve. Stops, over
// budget, once the rows counted pass `limit`, or the points cut pass
// kPointsCutPerRow times it, or `cancel` (may be null) is set, checked between the
// outline's verbs.
[[nodiscard]] std::optional<OutlineTiles> tile_outline(const PathD& outline, int x0, int y0, int x1, int y1,
                                                       double limit, const std::atomic<bool>* cancel = nullptr);

}  // namespace orvane::scene
