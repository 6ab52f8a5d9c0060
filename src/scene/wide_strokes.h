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
// stroke budget (stroke_budget.h); an outline is filled whole or tile by tile
// (outline_tiles.h), whichever counts less.
//
// Takes a path, its transform, the stroke and the frame's size; gives the outline,
// a path in frame pixels to fill with the nonzero rule.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "scene/canvas.h"
#include "scene/path.h"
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

}  // namespace orvane::scene
