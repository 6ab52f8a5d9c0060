// Curves that reach far beyond the drawn area, cut down before the rasterizer sees
// them. The rasterizer flattens a curve over its whole length, so one control point
// a billion pixels away costs millions of segments although a few hundred pixels
// show; and it holds device coordinates in 24.8 fixed point, so points beyond about
// 8 million pixels wrap around and land anywhere. Both fill_path and stroke_path (and
// every coverage pass) hand their path through cut_far_curves first.
//
// Given the box B of path coordinates that can show (shown_box) and the keep box, B
// grown by four times its longer side on every side: a quadratic or cubic piece whose
// control points' box lies inside the keep box is drawn as it is. Beyond it, a piece
// whose box meets B is split at t = 0.5, in double precision, and a piece whose box
// misses B is replaced by its chord, both ends clamped into the keep box. The piece,
// its chord and the clamped chord lie in one box beside B (a box that misses B along
// one axis still misses it once clamped), so nothing that shows changes: a fill gains
// no winding inside B (a closed loop within a box beside B winds around no point of
// it), and a stroke, whose reach B includes, paints no pixel of the target. Runs of
// such chords are merged while the box of their points misses B. A path whose pieces
// all lie inside the keep box is drawn exactly as before.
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
// Lines are not split. Once a path is cut for its curves, a line whose box misses B
// is treated as such a chord (clamped, and merged into a run); otherwise lines are
// drawn as they are.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "scene/path.h"
#include "scene/transform.h"

namespace orvane::scene {

struct PointD {
  double x = 0.0;
  double y = 0.0;
  friend constexpr bool operator==(const PointD&, const PointD&) = default;
};

// De Casteljau at t = 0.5 in double precision: the halves of a quadratic (3 points)
// or cubic (4 points), each starting with its first point.
template <std::size_t N>
[[nodiscard]] std::pair<std::array<PointD, N>, std::array<PointD, N>> halves(const std::array<PointD, N>& c) {
  const auto mid = [](const PointD& a, const PointD& b) { return PointD{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; };
  if constexpr (N == 3) {
    const PointD a = mid(c[0], c[1]), b = mid(c[1], c[2]), m = mid(a, b);
    return {{c[0], a, m}, {m, b, c[2]}};
  } else {
    static_assert(N == 4);
    const PointD a = mid(c[0], c[1]), b = mid(c[1], c[2]), e = mid(c[2], c[3]);
    const PointD ab = mid(a, b), be = mid(b, e), m = mid(ab, be);
    return {{c[0], a, ab, m}, {m, be, e, c[3]}};
  }
}

// A path in double precision with the verbs and point counts of Path.
struct PathD {
  std::vector<PathVerb> verbs;
  std::vector<PointD> points;
};

// The box of path coordinates whose drawing can show on a target of width x height
// under `transform`: the box of the target's inverse image, widened by `reach`
// path units on every side. Nothing when the transform has no inverse or the box is
// not finite (then nothing is cut).
[[nodiscard]] std::optional<BoxD> shown_box(const TransformD& transform, std::uint32_t width,
                                            std::uint32_t height, double reach);

// How a cut path is drawn: a fill closes every subpath, so the closing edge of an
// open subpath is kept as it was; a stroke leaves it open.
enum class PathUse : std::uint8_t { kFill, kStroke };

// `path` with its far-reaching curves cut as described above; nothing when no
// quadratic or cubic piece needs splitting or replacing, in which case `path` is
// drawn as it is.
[[nodiscard]] std::optional<PathD> cut_far_curves(const Path& path, const BoxD& shown, PathUse use);

// Splits stop at this depth and keep the piece as it is. A split about halves a
// piece's box, and float coordinates span at most about 2^129 units, so 160 splits
// bring any piece down to 2^-31 units: inside the keep box unless the transform
// enlarges more than 2^31 times.
inline constexpr int kMaxCurveSplitDepth = 160;

}  // namespace orvane::scene
