// Strokes too wide for cairo's stroker, filled as what they cover.
//
// A stroke whose pen reaches further than kWideStrokeReach pixels is not given to
// cairo's stroker at all, which would build a pen of millions of vertices for a round
// join or cap and place its offset points past its range: outline_stroke turns it
// into the fill of what it covers near the frame, which is then cut as a fill. The
// outline is the stroke as cairo draws it: each segment's band between the lines the
// pen's edges draw (a curve's from its own normals), butt, square and round caps,
// miter joins within their limit (measured on the frame, as cairo measures it), bevel
// and round joins. Where the pen is wider than a curve's radius of curvature, the
// band is what the pen's segments across the curve sweep; cairo's own stroke fills the
// loops its offset lines make there by their winding, which leaves notches beside a
// butt end that the pen's segments cover. Curves are halved at most a budget of times
// per pixel of the frame's sides and per verb; past it, a piece is kept as it is.
//
// Every stroke, outlined or given to cairo's stroker, is checked first against the
// stroke budget (stroke_budget.h).
//
// Takes a path, its transform, the stroke and the frame's size; gives the outline,
// a path in frame pixels to fill with the nonzero rule.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/canvas.h"
#include "scene/path.h"
#include "scene/path_d.h"
#include "scene/transform.h"

namespace orvane::scene {

// Strokes whose pen reaches further than this many frame pixels are drawn by
// stroke_outline. Below it cairo's pen has a few hundred vertices, and the keep box
// of a frame of up to 2,000 pixels a side widened by the reach stays within
// kCairoEdgeArea.
inline constexpr double kWideStrokeReach = 4096.0;

// What a stroke of `path` under `transform` covers of a frame of width x height, as
// a path to fill with the nonzero rule in frame pixels: polygons each turned to
// positive area, whose union is the stroke: each segment's band (a curve's flattened
// where it can show, to within 0.05 px for its center line and 0.05 px for the lines
// the pen's edge draws), each cap and each join as cairo draws it. The pen is a
// circle in path units, as cairo's is. Empty when nothing of it shows, or the
// transform has no inverse.
struct StrokeOutline {
  PathD path;
  std::size_t halvings = 0;       // curve halvings made
  std::size_t halving_limit = 0;  // and allowed
};
// Once `cancel` (may be null) is set, the outline stops between the path's verbs and
// is left part-built.
[[nodiscard]] StrokeOutline outline_stroke(const Path& path, const TransformD& transform, const Stroke& stroke,
                                           std::uint32_t width, std::uint32_t height,
                                           const std::atomic<bool>* cancel = nullptr);
// The path of outline_stroke alone.
[[nodiscard]] PathD stroke_outline(const Path& path, const TransformD& transform, const Stroke& stroke,
                                   std::uint32_t width, std::uint32_t height);

// Curve halvings one outline may make: per pixel of the frame's width plus height,
// per verb of the path, and a base for small frames.
inline constexpr std::size_t kOutlineHalvingsPerPixel = 16;
inline constexpr std::size_t kOutlineHalvingsPerVerb = 256;
inline constexpr std::size_t kOutlineHalvingsBase = 4096;
[[nodiscard]] std::size_t outline_halving_limit(std::uint32_t width, std::uint32_t height, std::size_t verbs);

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
