// Paths that reach far beyond the drawn area, cut down before the rasterizer sees
// them. The rasterizer flattens a curve over its whole length, so one control point
// a billion pixels away costs millions of segments although a few hundred pixels
// show; and it holds device coordinates in 24.8 fixed point (kCairoCoordinateRange),
// so points beyond it wrap around and land anywhere, which loses every edge that
// reaches that far, straight or curved. Both fill_path and stroke_path (and every
// coverage pass) hand their path through cut_for_frame first, and text past the
// raster limit cuts its glyph outlines, mapped onto the frame, with cut_far_path.
//
// Given the box B of coordinates that can show (shown_box) and the keep box, B grown
// by four times its longer side on every side: a line, quadratic or cubic piece whose
// points' box lies inside the keep box is drawn as it is. Beyond it, a curve piece
// whose box meets B is split at t = 0.5, in double precision, and a piece whose box
// misses B is replaced by its chord, both ends clamped into the keep box. The piece,
// its chord and the clamped chord lie in one box beside B (a box that misses B along
// one axis still misses it once clamped), so nothing that shows changes: a fill gains
// no winding inside B (a closed loop within a box beside B winds around no point of
// it), and a stroke, whose reach B includes, paints no pixel of the target. Runs of
// such chords are merged while the box of their points misses B. A path whose pieces
// all lie inside the keep box is drawn exactly as before.
//
// A line whose box meets B and reaches beyond the keep box is split, in double
// precision, where it crosses the four lines that bound the keep box: its part within
// the keep box is drawn as it is (the crossings, found from the line's implicit
// form, lie on the line to within the precision of the keep box's coordinates, however
// far its ends lie), and each other part lies beyond one side of the keep
// box, where clamping moves each point straight towards the keep box without
// crossing B, so the clamped part, which is its clamped chord, adds no winding
// inside B either.
//
// What shows is the same shape, not always the same pixels: cairo flattens each curve
// it is given to within 0.1 px, so the visible piece of a split curve is flattened
// from other points than the whole curve would be, and its edges may move by up to
// 0.2 px. And cairo's scan converter takes a pixel row in one step only where no edge
// ends or crosses another within it, and samples the row otherwise, so a changed edge
// beside the target can move a pixel of its rows by one level.
//
// Halving in double precision keeps each point to about 1e-16 of the largest
// coordinate it is made from. Near a curve's ends the halves shrink and stay exact;
// the middle of a curve whose control points lie beyond about 1e15 units is placed
// only to within that precision, which can exceed a pixel.
//
// Where cutting happens. The cut is made in path coordinates where the keep box, once
// mapped onto the frame, lies well within what cairo draws right (kCairoCoordinateRange,
// kCairoEdgeArea: under any rotation, skew or even scale), so the frame shows what it
// showed before. Under an uneven scale such as
// scale(1, 1e-6) the box of path coordinates that shows is long and thin, and its keep
// box reaches past cairo's range along its long side: the path is then mapped onto
// the frame in double precision and cut there, against the frame widened by the
// stroke's reach in pixels, and handed to cairo in frame pixels (a stroke's pen is
// still set by the path's transform).
//
// Takes a path (floats, or a PathD) and the box of what can show, or a transform and
// a frame; gives the cut path in double precision, or nothing when the path is drawn
// as it is.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "scene/cairo_range.h"
#include "scene/path.h"
#include "scene/transform.h"

namespace orvane::scene {

// The box of path coordinates whose drawing can show on a target of width x height
// under `transform`: the box of the target's inverse image, widened by `reach`
// path units on every side. Nothing when the transform has no inverse or the box is
// not finite (then nothing is cut).
[[nodiscard]] std::optional<BoxD> shown_box(const TransformD& transform, std::uint32_t width,
                                            std::uint32_t height, double reach);

// `box` grown to hold `p`.
[[nodiscard]] inline BoxD with_point(BoxD box, const PointD& p) {
  box.min_x = std::min(box.min_x, p.x);
  box.min_y = std::min(box.min_y, p.y);
  box.max_x = std::max(box.max_x, p.x);
  box.max_y = std::max(box.max_y, p.y);
  return box;
}

// The box of `points` (at least one).
[[nodiscard]] inline BoxD box_of(std::span<const PointD> points) {
  BoxD box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const PointD& p : points.subspan(1)) box = with_point(box, p);
  return box;
}

// How a cut path is drawn: a fill closes every subpath, so the closing edge of an
// open subpath is kept as it was; a stroke leaves it open.
enum class PathUse : std::uint8_t { kFill, kStroke };

// `path` with its far-reaching pieces cut as described above; nothing when no line
// or curve piece reaches beyond the keep box, in which case `path` is drawn as it is.
[[nodiscard]] std::optional<PathD> cut_far_path(const Path& path, const BoxD& shown, PathUse use);
[[nodiscard]] std::optional<PathD> cut_far_path(const PathD& path, const BoxD& shown, PathUse use);
// The same for a path in frame pixels: the keep box grows less where its area would
// pass kCairoEdgeArea, so every edge of the cut path is one cairo places right
// (unless the shown box alone is larger: cut each tile then).
[[nodiscard]] std::optional<PathD> cut_in_pixels(const PathD& path, const BoxD& shown, PathUse use);

// A path ready for the rasterizer: in path coordinates (drawn under the transform), or
// in frame pixels (drawn under the identity; a stroke's pen still under the transform).
struct FramePath {
  PathD path;
  bool in_frame_pixels = false;
};

// `path` under `transform` on a frame of width x height, filled or stroked with pen
// reaching `reach` path units beyond it, cut where it must be (see above); nothing
// when it is drawn as it is.
[[nodiscard]] std::optional<FramePath> cut_for_frame(const Path& path, const TransformD& transform,
                                                     std::uint32_t width, std::uint32_t height, double reach,
                                                     PathUse use);

// How far the pen reaches beyond the path, in frame pixels at most, for a stroke
// reaching `reach` path units under `transform`.
[[nodiscard]] double reach_in_pixels(const TransformD& transform, double reach);

// Splits stop at this depth and keep the piece as it is. A split about halves a
// piece's box, and a piece spans at most about 2^260 units where it is cut (text
// past the raster limit is cut in frame pixels: a float size times a float scale,
// times a few ems), so 320 splits bring any piece within 2^-60 units of a point.
inline constexpr int kMaxCurveSplitDepth = 320;

}  // namespace orvane::scene
