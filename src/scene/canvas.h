// Drawing operations on a Pixmap: fills and strokes of paths with solid colours and
// gradients, transformed images, layer compositing with blend modes, and masks.
//
// Cairo turns a path into anti-aliased 8-bit coverage, tile by tile over the part of
// the target the path can touch; pixman then composites the paint through that
// coverage in RGBA byte order. Every operation draws source-over unless it says
// otherwise; none allocates a target-size buffer (the coverage scratch is kept per
// thread and reused).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "model/render_error.h"
#include "model/scene_node.h"
#include "scene/paint.h"
#include "scene/path.h"
#include "scene/pixmap.h"
#include "scene/shape_paths.h"
#include "scene/stroke_budget.h"
#include "scene/transform.h"

namespace orvane::scene {

enum class LineCap : std::uint8_t { kButt, kRound, kSquare };
enum class LineJoin : std::uint8_t { kMiter, kRound, kBevel };

struct Stroke {
  float width = 1.0f;
  float miter_limit = 4.0f;
  LineCap cap = LineCap::kButt;
  LineJoin join = LineJoin::kMiter;
};

// A linear gradient from `start` (position 0) to `end` (position 1) in the path's
// coordinates, padded beyond both ends.
struct LinearGradientPaint {
  Point start;
  Point end;
  std::vector<PaintStop> stops;
};

// A radial gradient from `center` (position 0) to the circle of `radius` (position 1),
// padded beyond it.
struct RadialGradientPaint {
  Point center;
  float radius = 0.0f;
  std::vector<PaintStop> stops;
};

using Paint = std::variant<PaintColor, LinearGradientPaint, RadialGradientPaint>;

// Fills `path` (non-zero winding, anti-aliased) mapped by `transform`. A gradient that
// cannot be made (no stops, a zero-length axis, a radius not above 0, coordinates
// beyond the compositor's range) draws nothing.
void fill_path(Pixmap& target, const Path& path, const Paint& paint, const Transform& transform);

// Fills the rectangle `rect` as fill_path fills its rect_path, with the same pixels.
// When no rotation or skew maps it and its edges land on whole device pixels, its
// coverage is exactly full inside and empty outside, so the paint is composited
// straight onto that box with no coverage pass: the fast path of full-frame
// backgrounds and other large aligned fills.
void fill_rect(Pixmap& target, const RectEdges& rect, const Paint& paint, const Transform& transform);

// Whether fill_rect with these arguments sets every pixel of a width x height
// target to an opaque colour, whatever the target held: an opaque paint on that
// fast path, over the whole target. A frame drawn with such a fill first need
// not be cleared.
[[nodiscard]] bool fill_rect_covers(std::uint32_t width, std::uint32_t height, const RectEdges& rect,
                                    const Paint& paint, const Transform& transform);

// Strokes `path` with `stroke` (no dashes) mapped by `transform`; the stroke width is
// in path coordinates and follows the transform. A width not above 0 draws nothing.
// The stroke is counted against its frame's stroke budget (stroke_budget.h), or,
// without `frame`, a budget of its own. A stroke that would take the count past the
// budget draws nothing and fails with a Scene error naming the budget; once the
// frame's cancel flag is set, it stops within its work and fails with Cancelled.
std::expected<void, model::RenderError> stroke_path(Pixmap& target, const Path& path, const Paint& paint,
                                                    const Stroke& stroke, const Transform& transform,
                                                    StrokeBudget* frame = nullptr);

// Adds the opaque coverage of `path` (non-zero winding, anti-aliased) to `mask`.
void fill_coverage(CoverageMask& mask, const Path& path, const Transform& transform);

// Draws `image` (premultiplied) mapped by `image_to_target` (its pixel (i, j) covers
// (i, j)..(i + 1, j + 1) before mapping) at `opacity` (clamped to 0..1), source-over,
// sampling the nearest image pixel; the image's outline is anti-aliased.
void draw_image(Pixmap& target, const Pixmap& image, const Transform& image_to_target,
                float opacity);

// Composites `image` onto `target` with its top-left corner at the target pixel
// (x, y), at `opacity` (clamped to 0..1) with the separable blend `mode`.
void composite_image(Pixmap& target, const Pixmap& image, std::int64_t x, std::int64_t y,
                     float opacity, model::BlendMode mode);

// The same for the part `region` of the image only. Transparent source pixels leave
// the target unchanged in every mode, so passing the image's content_bounds gives the
// whole-image result.
void composite_image_region(Pixmap& target, const Pixmap& image, const PixelRect& region,
                            std::int64_t x, std::int64_t y, float opacity, model::BlendMode mode);

// Multiplies every channel of `target` by the mask's coverage / 255, within `region`
// (the whole target when absent). Both have the same size.
void multiply_by_mask(Pixmap& target, const CoverageMask& mask,
                      const std::optional<PixelRect>& region = std::nullopt);

}  // namespace orvane::scene
