// Strokes too wide for cairo's stroker, filled as what they cover.
//
// A stroke whose pen reaches further than kWideStrokeReach pixels is not given to
// cairo's stroker at all, which would build a pen of millions of vertices for a round
// join or cap and place its offset points past its range: stroke_outline turns it
// into the fill of what it covers near the frame, which is then cut as a fill. Its
// curves are halved at most a fixed budget of times per pixel of the frame's sides;
// past it, they are kept as chords joined round.
//
// Takes a path, its transform, the stroke and the frame's size; gives the outline,
// a path in frame pixels to fill with the nonzero rule.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>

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
// a path to fill with the nonzero rule in frame pixels: the union of a box around each
// segment, each join and cap (a disc for round ones), each oriented alike, with
// curves flattened and discs drawn to within 0.1 px where they pass near the frame
// and as coarse chords elsewhere; parts whose cover misses the frame are left out,
// and a part that covers the whole frame gives the frame's box alone. The pen is a
// circle in path units, as cairo's is. Empty when nothing of it shows, or the
// transform has no inverse.
[[nodiscard]] PathD stroke_outline(const Path& path, const TransformD& transform, const Stroke& stroke,
                                   std::uint32_t width, std::uint32_t height);

}  // namespace orvane::scene
