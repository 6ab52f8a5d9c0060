#include "scene/canvas.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/saturating.h"
#include "scene/cairo_handles.h"
#include "scene/far_paths.h"
#include "scene/pixman_handles.h"
#include "scene/shape_paths.h"
#include "scene/stroke_budget.h"
#include "scene/wide_strokes.h"

namespace orvane::scene {
namespace {

// Largest coverage tile per side: cairo's image surfaces stop at 32767 pixels, and a
// bounded tile keeps the per-thread scratch small (16 MiB at most).
constexpr int kTileSize = 4096;

// Gradient geometry reaches pixman in 16.16 fixed point, whose integer part
// holds magnitudes below 32768; lengths from 32767 up are not drawn.
constexpr double kFixedLimit = 32767.0;

// --- Pixman views of our buffers -------------------------------------------------------

PixmanImagePtr pixman_view(const Pixmap& pixmap) {
  // pixman does not write through a source image; the cast only satisfies its C API.
  auto* bits = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(pixmap.bytes().data()));
  return PixmanImagePtr(pixman_image_create_bits_no_clear(
      PIXMAN_a8b8g8r8, static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height()), bits,
      static_cast<int>(pixmap.stride_bytes())));
}

PixmanImagePtr pixman_view(const CoverageMask& mask) {
  auto* bits = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(mask.row(0)));
  return PixmanImagePtr(pixman_image_create_bits_no_clear(
      PIXMAN_a8, static_cast<int>(mask.width()), static_cast<int>(mask.height()), bits,
      static_cast<int>(mask.stride_bytes())));
}

// A 0..1 value as a byte: v x 255 rounded half away from zero, clamped.
std::uint8_t unit_to_byte(float v) { return base::byte_round_half_away(v * 255.0f); }

// A byte as pixman's 16-bit colour channel, chosen so that pixman's conversion back to
// 8 bits (a right shift by 8) gives the byte again.
std::uint16_t channel16(std::uint8_t byte) { return static_cast<std::uint16_t>(byte * 257); }

PixmanImagePtr solid_source(const PaintColor& color) {
  // Solid fills take premultiplied colour.
  const std::uint8_t a = unit_to_byte(color.a);
  const pixman_color_t c{channel16(unit_to_byte(color.r * color.a)),
                         channel16(unit_to_byte(color.g * color.a)),
                         channel16(unit_to_byte(color.b * color.a)), channel16(a)};
  return PixmanImagePtr(pixman_image_create_solid_fill(&c));
}

// A solid mask of `alpha` (a byte), or null for 255, where no mask is needed.
PixmanImagePtr opacity_mask(std::uint8_t alpha) {
  if (alpha == 255) return nullptr;
  const pixman_color_t c{0, 0, 0, channel16(alpha)};
  return PixmanImagePtr(pixman_image_create_solid_fill(&c));
}

// Gradient stops as pixman takes them: straight 16-bit colour, positions made
// non-decreasing (a stop placed before its predecessor moves up to it).
std::vector<pixman_gradient_stop_t> pixman_stops(const std::vector<PaintStop>& stops) {
  std::vector<pixman_gradient_stop_t> out;
  out.reserve(stops.size());
  float previous = 0.0f;
  for (const PaintStop& s : stops) {
    const float position = std::max(previous, s.position);
    previous = position;
    const pixman_color_t c{channel16(unit_to_byte(s.color.r)), channel16(unit_to_byte(s.color.g)),
                           channel16(unit_to_byte(s.color.b)), channel16(unit_to_byte(s.color.a))};
    out.push_back({pixman_double_to_fixed(position), c});
  }
  return out;
}

// --- Paint sources ---------------------------------------------------------------------

// A pixman source for a paint. Gradients are built around `origin` (their start or
// centre), so that the fixed-point coordinates pixman uses stay small; `to_paint`
// maps device pixels into the gradient's coordinates and is set per tile.
struct Source {
  PixmanImagePtr image;
  bool needs_transform = false;
  TransformD device_to_paint;  // device pixels to the image's own coordinates
};

bool finite(const TransformD& t) {
  return std::isfinite(t.sx) && std::isfinite(t.kx) && std::isfinite(t.ky) &&
         std::isfinite(t.sy) && std::isfinite(t.tx) && std::isfinite(t.ty);
}

std::optional<Source> linear_source(const LinearGradientPaint& linear, const TransformD& inverse) {
  if (linear.stops.empty()) return std::nullopt;
  if (linear.stops.size() == 1) return Source{solid_source(linear.stops[0].color), false, {}};
  const double dx = double{linear.end.x} - linear.start.x;
  const double dy = double{linear.end.y} - linear.start.y;
  if (dx == 0.0 && dy == 0.0) return std::nullopt;
  // A NaN direction (a NaN angle) has no fixed-point value either.
  if (!(std::fabs(dx) < kFixedLimit) || !(std::fabs(dy) < kFixedLimit)) return std::nullopt;
  const pixman_point_fixed_t p1{0, 0};
  const pixman_point_fixed_t p2{pixman_double_to_fixed(dx), pixman_double_to_fixed(dy)};
  const auto stops = pixman_stops(linear.stops);
  PixmanImagePtr image(pixman_image_create_linear_gradient(&p1, &p2, stops.data(),
                                                           static_cast<int>(stops.size())));
  if (!image) return std::nullopt;
  pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_PAD);
  const TransformD to_origin{1, 0, 0, 1, -double{linear.start.x}, -double{linear.start.y}};
  return Source{std::move(image), true, to_origin * inverse};
}

std::optional<Source> radial_source(const RadialGradientPaint& radial, const TransformD& inverse) {
  if (radial.stops.empty() || !(radial.radius > 0.0f)) return std::nullopt;
  if (radial.stops.size() == 1) return Source{solid_source(radial.stops[0].color), false, {}};
  if (radial.radius >= kFixedLimit) return std::nullopt;
  const pixman_point_fixed_t center{0, 0};
  const auto stops = pixman_stops(radial.stops);
  PixmanImagePtr image(pixman_image_create_radial_gradient(
      &center, &center, 0, pixman_double_to_fixed(radial.radius), stops.data(),
      static_cast<int>(stops.size())));
  if (!image) return std::nullopt;
  pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_PAD);
  const TransformD to_origin{1, 0, 0, 1, -double{radial.center.x}, -double{radial.center.y}};
  return Source{std::move(image), true, to_origin * inverse};
}

std::optional<Source> make_source(const Paint& paint, const Transform& transform) {
  return std::visit(
      [&](const auto& kind) -> std::optional<Source> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, PaintColor>) {
          return Source{solid_source(kind), false, {}};
        } else {
          // Gradients are sampled in their own space: the device pixel mapped back.
          const auto inverse = invert(widen(transform));
          if (!inverse) return std::nullopt;
          if constexpr (std::is_same_v<Kind, LinearGradientPaint>) {
            return linear_source(kind, *inverse);
          } else {
            static_assert(std::is_same_v<Kind, RadialGradientPaint>);
            return radial_source(kind, *inverse);
          }
        }
      },
      paint);
}

// Sets the source's transform for a tile whose top-left device pixel is (x, y); the
// composite then reads source coordinates from (0, 0). False when the transform is
// beyond pixman's 16.16 fixed-point range.
bool place_source(Source& source, int x, int y) {
  if (!source.needs_transform) return true;
  const TransformD m = source.device_to_paint * TransformD{1, 0, 0, 1, double(x), double(y)};
  if (!finite(m)) return false;
  pixman_f_transform_t f;
  f.m[0][0] = m.sx;
  f.m[0][1] = m.kx;
  f.m[0][2] = m.tx;
  f.m[1][0] = m.ky;
  f.m[1][1] = m.sy;
  f.m[1][2] = m.ty;
  f.m[2][0] = 0;
  f.m[2][1] = 0;
  f.m[2][2] = 1;
  pixman_transform_t t;
  if (!pixman_transform_from_pixman_f_transform(&t, &f)) return false;
  return pixman_image_set_transform(source.image.get(), &t) != 0;
}

// --- Coverage ---------------------------------------------------------------------------

// The per-thread coverage tile: an 8-bit buffer seen by cairo as an A8 surface (to
// rasterize paths) and by pixman as an a8 mask (to composite through).
class CoverageScratch {
 public:
  // A cleared tile of w x h with cairo clipped to it, or null when the memory cannot
  // be had.
  cairo_t* begin_tile(int w, int h) {
    if (w > capacity_w_ || h > capacity_h_ || !cr_ || cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS) {
      // Half as much again as asked: shapes that grow a little each frame (a pulsing
      // circle) then reallocate a few times per thread instead of every frame.
      auto roomy = [](int needed, int capacity) {
        return needed > capacity ? std::min(kTileSize, std::max(needed, capacity + capacity / 2)) : capacity;
      };
      if (!grow(roomy(w, capacity_w_), roomy(h, capacity_h_))) return nullptr;
    }
    for (int y = 0; y < h; ++y) std::memset(buffer_.data() + std::size_t(y) * stride_, 0, std::size_t(w));
    cairo_t* cr = cr_.get();
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    return cr;
  }

  void end_tile() { cairo_surface_flush(surface_.get()); }

  pixman_image_t* mask() { return mask_.get(); }

 private:
  bool grow(int w, int h) {
    cr_.reset();
    mask_.reset();
    surface_.reset();
    recycle_buffer(std::move(buffer_));
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    auto buffer = try_allocate_zeroed(std::size_t(stride) * std::size_t(h));
    if (!buffer) {
      capacity_w_ = capacity_h_ = 0;
      buffer_.clear();
      return false;
    }
    buffer_ = std::move(*buffer);
    stride_ = stride;
    surface_.reset(cairo_image_surface_create_for_data(buffer_.data(), CAIRO_FORMAT_A8, w, h, stride));
    cr_.reset(cairo_create(surface_.get()));
    mask_.reset(pixman_image_create_bits_no_clear(
        PIXMAN_a8, w, h, reinterpret_cast<std::uint32_t*>(buffer_.data()), stride));
    if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS || !mask_) {
      cr_.reset();
      capacity_w_ = capacity_h_ = 0;
      return false;
    }
    capacity_w_ = w;
    capacity_h_ = h;
    return true;
  }

  std::vector<std::uint8_t> buffer_;
  int stride_ = 0;
  int capacity_w_ = 0;
  int capacity_h_ = 0;
  // Destroyed in reverse order: the context before the surface before the buffer.
  CairoSurfacePtr surface_;
  CairoPtr cr_;
  PixmanImagePtr mask_;
};

CoverageScratch& coverage_scratch() {
  thread_local CoverageScratch scratch;
  return scratch;
}

// Hands a path to cairo: a Path as it is, or a PathD (a path with its far curves cut)
// whose points are doubles already.
template <typename P>
void append_path(cairo_t* cr, std::span<const PathVerb> verbs, std::span<const P> points) {
  std::size_t p = 0;
  P current{};
  P start{};
  for (PathVerb verb : verbs) {
    switch (verb) {
      case PathVerb::kMove:
        current = start = points[p++];
        cairo_move_to(cr, current.x, current.y);
        break;
      case PathVerb::kLine:
        current = points[p++];
        cairo_line_to(cr, current.x, current.y);
        break;
      case PathVerb::kQuad: {
        // Degree elevation: the cubic with control points 2/3 of the way to the quad's.
        const P q = points[p];
        const P e = points[p + 1];
        p += 2;
        cairo_curve_to(cr, current.x + 2.0 / 3.0 * (double{q.x} - current.x),
                       current.y + 2.0 / 3.0 * (double{q.y} - current.y),
                       e.x + 2.0 / 3.0 * (double{q.x} - e.x), e.y + 2.0 / 3.0 * (double{q.y} - e.y),
                       e.x, e.y);
        current = e;
        break;
      }
      case PathVerb::kCubic:
        cairo_curve_to(cr, points[p].x, points[p].y, points[p + 1].x, points[p + 1].y,
                       points[p + 2].x, points[p + 2].y);
        current = points[p + 2];
        p += 3;
        break;
      case PathVerb::kClose:
        cairo_close_path(cr);
        current = start;
        break;
    }
  }
}

struct DeviceBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The device pixels that `path` under `t`, widened by `margin` path units, can touch,
// within a target of w x h.
DeviceBox device_box(const Path& path, const TransformD& t, double margin, std::uint32_t w,
                     std::uint32_t h) {
  const PathBounds& b = path.bounds();
  const auto [min_x, min_y, max_x, max_y] =
      mapped_box(t, b.left - margin, b.top - margin, b.right + margin, b.bottom + margin);
  // One pixel of slack for anti-aliasing.
  const double x0 = std::max(std::floor(min_x) - 1.0, 0.0);
  const double y0 = std::max(std::floor(min_y) - 1.0, 0.0);
  const double x1 = std::min(std::ceil(max_x) + 1.0, double(w));
  const double y1 = std::min(std::ceil(max_y) + 1.0, double(h));
  if (!(x0 < x1) || !(y0 < y1)) return {};
  return {int(x0), int(y0), int(x1), int(y1)};
}

// How far beyond its path a stroke can paint, in path units: half the width, times the
// miter limit for miter joins (square caps reach half the width times sqrt(2), within
// 1.5). Both the device box and the shown box of far-curve cutting widen by it.
double stroke_reach(const Stroke& stroke) {
  const double half = stroke.width / 2.0;
  return half * std::max<double>({stroke.miter_limit, 1.5, 1.0});
}

bool usable(const TransformD& t) {
  if (!finite(t)) return false;
  const double det = t.sx * t.sy - t.kx * t.ky;
  return det != 0.0 && std::isfinite(det);
}

void apply_stroke_style(cairo_t* cr, const Stroke& stroke) {
  cairo_set_line_width(cr, stroke.width);
  cairo_set_miter_limit(cr, stroke.miter_limit);
  switch (stroke.cap) {
    case LineCap::kButt: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT); break;
    case LineCap::kRound: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
    case LineCap::kSquare: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
  }
  switch (stroke.join) {
    case LineJoin::kMiter: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
    case LineJoin::kRound: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
    case LineJoin::kBevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
  }
}

// What drawing a path came to: drawn (or nothing to draw), or a stroke's error: the
// frame's strokes over their budget, or the frame cancelled.
using Drawn = std::expected<void, model::RenderError>;

std::unexpected<model::RenderError> cancelled_error() { return std::unexpected(model::RenderError::cancelled()); }
std::unexpected<model::RenderError> budget_error(double rows) {
  return std::unexpected(model::RenderError::scene(stroke_budget_message(rows)));
}

// Fills an outline's tiles at `alpha`, handing each tile that holds any of it to
// composite(mask, tile_x, tile_y, tile_w, tile_h): a covered tile whole, a tile of
// edges as cairo fills its pieces with the nonzero rule. Stops between tiles once
// the frame is cancelled.
template <typename Composite>
Drawn fill_outline_tiles(const OutlineTiles& tiles, double alpha, const StrokeBudget& budget, Composite& composite) {
  CoverageScratch& scratch = coverage_scratch();
  for (int j = 0; j < tiles.rows; ++j) {
    for (int i = 0; i < tiles.columns; ++i) {
      const std::size_t k = std::size_t(j) * std::size_t(tiles.columns) + std::size_t(i);
      if (tiles.kinds[k] == OutlineTiles::Kind::kEmpty) continue;
      if (budget.cancelled()) return cancelled_error();
      const int tx = tiles.x0 + i * kOutlineTileSize, ty = tiles.y0 + j * kOutlineTileSize;
      const int tw = std::min(kOutlineTileSize, tiles.x1 - tx), th = std::min(kOutlineTileSize, tiles.y1 - ty);
      cairo_t* cr = scratch.begin_tile(tw, th);
      if (!cr) return {};
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgba(cr, 0, 0, 0, alpha);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      if (tiles.kinds[k] == OutlineTiles::Kind::kFull) {
        cairo_paint(cr);
      } else {
        cairo_translate(cr, -tx, -ty);
        const PathD& piece = tiles.pieces[k];
        append_path(cr, std::span<const PathVerb>(piece.verbs), std::span<const PointD>(piece.points));
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      }
      scratch.end_tile();
      composite(scratch.mask(), tx, ty, tw, th);
    }
  }
  return {};
}

// What a stroke hands the rasterizer once it is counted against its frame's budget.
struct CountedStroke {
  std::optional<FramePath> cut;       // the path to draw, where it is not `path` as it is
  const Stroke* pen = nullptr;        // cairo's stroke, or null to fill `cut`
  std::optional<OutlineTiles> tiles;  // or the outline's tiles to fill
  double rows = 0.0;                  // what drawing `cut` or `path` counted
};

// A stroke counting more rows than this is drawn in bands of the frame, each one
// coverage tile, so that the frame's cancel flag is read between them: cairo draws
// each band under its clip in a share of the time, but builds the whole stroke again
// for each (about a tenth of a second for the heaviest strokes within the budget,
// bench/wide_strokes), so a stroke within the budget is drawn in three bands at most.
constexpr double kRowsPerBand = 2'000'000.0;

// The height of the tiles `rows` counted over a box `height` pixels tall are drawn in.
int band_height(double rows, int height) {
  if (!(rows > kRowsPerBand)) return kTileSize;
  const double bands = std::ceil(rows / kRowsPerBand);
  return std::clamp(int(std::ceil(double(height) / bands)), 1, kTileSize);
}

// Counts the stroke of `path` against `budget` and builds what is drawn: a stroke
// too wide for cairo's stroker is filled as its outline, whole or tile by tile.
// Nothing (with no error) when nothing of it shows.
std::expected<std::optional<CountedStroke>, model::RenderError> count_stroke(
    const Path& path, const TransformD& t, const Stroke& stroke, double margin, const DeviceBox& box,
    std::uint32_t target_w, std::uint32_t target_h, StrokeBudget& budget) {
  if (budget.cancelled()) return cancelled_error();
  // Each segment's band, as wide as the pen, crosses the rows of its box widened by it.
  const double half = reach_in_pixels(t, stroke.width / 2.0);
  const auto charge = [&](double rows) {
    if (!(rows <= budget.left())) return false;
    budget.rows += rows;
    return true;
  };
  const auto over = [&](double rows) { return budget_error(budget.rows + rows); };
  if (reach_in_pixels(t, margin) <= kWideStrokeReach) {
    CountedStroke counted{cut_for_frame(path, t, target_w, target_h, margin, PathUse::kStroke), &stroke, {}};
    const auto& cut = counted.cut;
    const double rows = !cut ? edge_rows(path, t, half, target_h)
                             : edge_rows(cut->path, cut->in_frame_pixels ? TransformD{} : t, half, target_h);
    if (!charge(rows)) return over(rows);
    counted.rows = rows;
    return counted;
  }
  // Counted first on the path, before the outline is built; then on the outline.
  const double segments = edge_rows(path, t, half, target_h);
  if (!charge(segments)) return over(segments);
  StrokeOutline outline = outline_stroke(path, t, stroke, target_w, target_h, budget.cancel);
  if (budget.cancelled()) return cancelled_error();
  if (outline.path.verbs.empty()) return std::nullopt;
  // Filled whole, its edges cross these rows; filled tile by tile, the tiles count
  // theirs. The smaller is drawn.
  const double whole = edge_rows(outline.path, TransformD{}, 0.0, target_h);
  auto tiles = tile_outline(outline.path, box.x0, box.y0, box.x1, box.y1, std::min(whole, budget.left()),
                            budget.cancel);
  if (budget.cancelled()) return cancelled_error();
  if (tiles && !tiles->over_budget) {
    budget.rows += tiles->work();
    return CountedStroke{{}, nullptr, std::move(tiles)};
  }
  if (!charge(whole)) return over(whole);
  return CountedStroke{FramePath{std::move(outline.path), true}, nullptr, {}, whole};
}

// Rasterizes the coverage of `path` (filled, or stroked when `stroke` is set, counted
// against `budget`) under `transform` at `alpha`, one tile at a time, and hands each
// tile to composite(mask, tile_x, tile_y, tile_w, tile_h). A stroke over the budget
// draws nothing.
template <typename Composite>
Drawn for_each_coverage_tile(std::uint32_t target_w, std::uint32_t target_h, const Path& path,
                             const Transform& transform, const Stroke* stroke, StrokeBudget* budget, double alpha,
                             Composite&& composite) {
  const TransformD t = widen(transform);
  if (!usable(t)) return {};
  const double margin = stroke ? stroke_reach(*stroke) : 0.0;
  const DeviceBox box = device_box(path, t, margin, target_w, target_h);
  if (box.empty()) return {};
  std::optional<FramePath> cut;
  const Stroke* pen = nullptr;
  int tile_h = kTileSize;
  if (stroke) {
    auto counted = count_stroke(path, t, *stroke, margin, box, target_w, target_h, *budget);
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (!*counted) return {};
    if ((*counted)->tiles) return fill_outline_tiles(*(*counted)->tiles, alpha, *budget, composite);
    cut = std::move((*counted)->cut);
    pen = (*counted)->pen;
    tile_h = band_height((*counted)->rows, box.y1 - box.y0);
  } else {
    cut = cut_for_frame(path, t, target_w, target_h, margin, PathUse::kFill);
  }
  CoverageScratch& scratch = coverage_scratch();
  for (int ty = box.y0; ty < box.y1; ty += tile_h) {
    for (int tx = box.x0; tx < box.x1; tx += kTileSize) {
      if (budget && budget->cancelled()) return cancelled_error();
      const int tw = std::min(kTileSize, box.x1 - tx);
      const int th = std::min(tile_h, box.y1 - ty);
      cairo_t* cr = scratch.begin_tile(tw, th);
      if (!cr) return {};
      cairo_matrix_t m;
      cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx - tx, t.ty - ty);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgba(cr, 0, 0, 0, alpha);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      if (cut && cut->in_frame_pixels) {
        cairo_translate(cr, -tx, -ty);
      } else {
        cairo_set_matrix(cr, &m);
      }
      if (cut) {
        append_path(cr, std::span<const PathVerb>(cut->path.verbs), std::span<const PointD>(cut->path.points));
      } else {
        append_path(cr, path.verbs(), path.points());
      }
      // A stroke's pen is set by the path's transform, wherever the path was cut.
      cairo_set_matrix(cr, &m);
      if (pen) {
        apply_stroke_style(cr, *pen);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_stroke(cr);
      } else {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      }
      scratch.end_tile();
      composite(scratch.mask(), tx, ty, tw, th);
    }
  }
  return {};
}

// --- Linear gradient spans --------------------------------------------------------------

// A linear gradient over a box of full coverage, drawn from a ramp: pixman's own
// gradient sampled once at kRampSize evenly spaced positions from 0 to 1, then each
// pixel takes the entry nearest to its position on the axis (pad beyond the ends) and
// is composited source-over with pixman's rounding. Per pixel this is a table look-up
// instead of pixman's per-pixel interpolation; a full 1080p background drops from the
// largest cost of a simple frame to a small one.
constexpr int kRampSize = 4096;
constexpr std::int64_t kLast = kRampSize - 1;  // the last entry

// Whether looking up the nearest ramp entry stays within half a code value of
// pixman's own colour at every position: between two stops no premultiplied channel
// may change by more than (kRampSize - 1) codes per unit of position, so a hard edge
// (two stops at one place with different colours) or a very steep one is drawn by
// pixman itself.
bool ramp_follows(const std::vector<PaintStop>& stops) {
  auto channels = [](const PaintColor& c) {
    return std::array<float, 4>{c.r * c.a * 255.0f, c.g * c.a * 255.0f, c.b * c.a * 255.0f,
                                c.a * 255.0f};
  };
  float previous = 0.0f;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const float position = std::max(previous, stops[i].position);
    if (i > 0) {
      const auto a = channels(stops[i - 1].color), b = channels(stops[i].color);
      float change = 0.0f;
      for (int k = 0; k < 4; ++k) change = std::max(change, std::fabs(b[k] - a[k]));
      if (change > (position - previous) * float(kRampSize - 1)) return false;
    }
    previous = position;
  }
  return true;
}

// Premultiplied RGBA ramp entries as pixman computes them, or nothing.
std::optional<std::vector<std::uint32_t>> gradient_ramp(const std::vector<PaintStop>& stops) {
  const auto pixman = pixman_stops(stops);
  // Pixel i's centre (i + 0.5) sits at position i / (kRampSize - 1).
  const pixman_point_fixed_t p1{pixman_double_to_fixed(0.5), 0};
  const pixman_point_fixed_t p2{pixman_double_to_fixed(kRampSize - 0.5), 0};
  PixmanImagePtr gradient(pixman_image_create_linear_gradient(&p1, &p2, pixman.data(),
                                                              static_cast<int>(pixman.size())));
  if (!gradient) return std::nullopt;
  pixman_image_set_repeat(gradient.get(), PIXMAN_REPEAT_PAD);
  std::vector<std::uint32_t> ramp(kRampSize);
  PixmanImagePtr row(pixman_image_create_bits_no_clear(PIXMAN_a8b8g8r8, kRampSize, 1, ramp.data(),
                                                       kRampSize * 4));
  if (!row) return std::nullopt;
  pixman_image_composite32(PIXMAN_OP_SRC, gradient.get(), nullptr, row.get(), 0, 0, 0, 0, 0, 0,
                           kRampSize, 1);
  return ramp;
}

// --- Radial gradient tiles --------------------------------------------------------------

// A radial gradient drawn from the same ramp: each pixel takes the entry nearest to
// its distance from the centre over the radius (pad beyond the rim). pixman solves
// the general two-circle equation in double precision for every pixel, which made
// large radial fills the largest cost of a frame; here it is one square root.
struct RadialRamp {
  std::vector<std::uint32_t> entries;
  TransformD device_to_paint;  // device pixels to coordinates centred on the centre
  double entries_per_unit;     // ramp entries per unit of distance
};

std::optional<RadialRamp> radial_ramp(const RadialGradientPaint& paint, const Source& source) {
  if (paint.stops.size() < 2 || !ramp_follows(paint.stops) || !source.needs_transform) return std::nullopt;
  auto entries = gradient_ramp(paint.stops);
  if (!entries) return std::nullopt;
  return RadialRamp{std::move(*entries), source.device_to_paint,
                    double(kRampSize - 1) / double{paint.radius}};
}

// The gradient's premultiplied pixels of the w x h tile at device (x, y), rows packed.
void radial_tile(const RadialRamp& ramp, int x, int y, int w, int h, std::uint32_t* out) {
  const TransformD& m = ramp.device_to_paint;
  for (int j = 0; j < h; ++j) {
    const double py = y + j + 0.5;
    // The pixel centre (x + i + 0.5, py) in gradient coordinates: a linear step along the row.
    double gx = m.sx * (x + 0.5) + m.kx * py + m.tx;
    double gy = m.ky * (x + 0.5) + m.sy * py + m.ty;
    for (int i = 0; i < w; ++i, gx += m.sx, gy += m.ky) {
      const double position = std::sqrt(gx * gx + gy * gy) * ramp.entries_per_unit + 0.5;
      const auto index = position < double(kLast) ? static_cast<std::int64_t>(position) : kLast;
      out[std::size_t(j) * w + i] = ramp.entries[static_cast<std::size_t>(index)];
    }
  }
}

// Fills or strokes `path` with `paint`; a stroke is counted against `budget`.
Drawn paint_path(Pixmap& target, const Path& path, const Paint& paint, const Stroke* stroke, StrokeBudget* budget,
                 const Transform& transform) {
  // A fully transparent colour leaves every pixel as it is under source-over: skip the
  // coverage pass (an outline-only circle has such a fill).
  if (const auto* color = std::get_if<PaintColor>(&paint); color && unit_to_byte(color->a) == 0) return {};
  auto source = make_source(paint, transform);
  if (!source) return {};
  PixmanImagePtr dst = pixman_view(target);
  if (!dst) return {};
  const auto* radial = std::get_if<RadialGradientPaint>(&paint);
  const std::optional<RadialRamp> ramp = radial ? radial_ramp(*radial, *source) : std::nullopt;
  return for_each_coverage_tile(target.width(), target.height(), path, transform, stroke, budget, 1.0,
                         [&](pixman_image_t* mask, int x, int y, int w, int h) {
                           // What pixman cannot place, neither path draws.
                           if (!place_source(*source, x, y)) return;
                           pixman_image_t* from = source->image.get();
                           // The tile's gradient pixels, in a pooled buffer; without one
                           // pixman draws the tile.
                           std::optional<std::vector<std::uint8_t>> pixels;
                           PixmanImagePtr drawn;
                           if (ramp && (pixels = try_allocate(std::size_t(w) * std::size_t(h) * 4))) {
                             auto* tile = reinterpret_cast<std::uint32_t*>(pixels->data());
                             radial_tile(*ramp, x, y, w, h, tile);
                             drawn.reset(pixman_image_create_bits_no_clear(PIXMAN_a8b8g8r8, w, h, tile, w * 4));
                             if (drawn) from = drawn.get();
                           }
                           pixman_image_composite32(PIXMAN_OP_OVER, from, mask, dst.get(), 0, 0, 0,
                                                    0, x, y, w, h);
                           drawn.reset();
                           if (pixels) recycle_buffer(std::move(*pixels));
                         });
}

// Source-over of premultiplied `s` onto `d` (RGBA bytes in memory order), with
// pixman's rounding of d x (255 - alpha) / 255 and its saturating add.
inline std::uint32_t over_pixel(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t ia = 255 - (s >> 24);
  std::uint32_t rb = (d & 0x00FF00FFu) * ia + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  std::uint32_t ag = ((d >> 8) & 0x00FF00FFu) * ia + 0x00800080u;
  ag = ((ag + ((ag >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  auto add = [](std::uint32_t x, std::uint32_t y) {  // two 8-bit lanes, saturating
    std::uint32_t t = x + y;
    t |= 0x10000100u - ((t >> 8) & 0x00FF00FFu);
    return t & 0x00FF00FFu;
  };
  return add(rb, s & 0x00FF00FFu) | (add(ag, (s >> 8) & 0x00FF00FFu) << 8);
}

// Draws `paint` over the target's `box`, whose coverage is full; false when the ramp
// would not follow pixman closely enough (the caller composites with pixman then).
bool fill_linear_gradient_box(Pixmap& target, const DeviceBox& box, const LinearGradientPaint& paint,
                              const Transform& transform) {
  if (paint.stops.size() < 2 || !ramp_follows(paint.stops)) return false;
  const auto inverse = invert(widen(transform));
  if (!inverse) return false;
  const double dx = double{paint.end.x} - paint.start.x;
  const double dy = double{paint.end.y} - paint.start.y;
  const double length2 = dx * dx + dy * dy;
  if (!(length2 > 0.0) || !std::isfinite(length2)) return false;
  // Position on the axis, in ramp entries scaled by 2^16, as a linear function of
  // the device pixel: at the centre of (x, y) it is base + x step_x + y step_y.
  const TransformD& m = *inverse;
  const double scale = (kRampSize - 1) * 65536.0 / length2;
  const double step_x = (m.sx * dx + m.ky * dy) * scale;
  const double step_y = (m.kx * dx + m.sy * dy) * scale;
  const double base = ((m.tx - paint.start.x) * dx + (m.ty - paint.start.y) * dy) * scale +
                      0.5 * (step_x + step_y);
  // Beyond this the 64-bit stepping below could overflow; pixman draws such extremes.
  constexpr double kLimit = 1e15;
  const double corner = std::fabs(base) + std::fabs(step_x) * box.x1 + std::fabs(step_y) * box.y1;
  if (!std::isfinite(corner) || corner > kLimit) return false;
  const auto ramp = gradient_ramp(paint.stops);
  if (!ramp) return false;
  const std::uint32_t* entries = ramp->data();
  const bool opaque = std::all_of(ramp->begin(), ramp->end(), [](std::uint32_t p) { return p >> 24 == 255; });

  const auto step = static_cast<std::int64_t>(std::llround(step_x));
  const int width = box.x1 - box.x0;
  // Draws `count` pixels from `x` on, taking entry `index(position)`.
  auto run = [&](std::uint8_t* row, int x, int count, std::int64_t position, auto index) {
    if (opaque) {
      for (int i = 0; i < count; ++i, position += step)
        std::memcpy(row + 4 * (x + i), &entries[index(position)], 4);
    } else {
      for (int i = 0; i < count; ++i, position += step) {
        std::uint32_t d;
        std::memcpy(&d, row + 4 * (x + i), 4);
        d = over_pixel(entries[index(position)], d);
        std::memcpy(row + 4 * (x + i), &d, 4);
      }
    }
  };
  auto clamped = [](std::int64_t p) { return std::clamp<std::int64_t>(p >> 16, 0, kLast); };
  auto inside = [](std::int64_t p) { return p >> 16; };
  auto in_ramp = [](std::int64_t p) { return p >= 0 && (p >> 16) <= kLast; };
  for (int y = box.y0; y < box.y1; ++y) {
    std::int64_t position = std::llround(base + step_x * box.x0 + step_y * y) + 32768;
    std::uint8_t* row = target.row(static_cast<std::uint32_t>(y)) + std::size_t(box.x0) * 4;
    // Padding before the ramp, the ramp itself with no clamping, padding after it.
    int x = 0;
    while (x < width && !in_ramp(position)) {
      run(row, x, 1, position, clamped);
      ++x;
      position += step;
    }
    std::int64_t within = width - x;
    if (step > 0) within = std::min(within, ((kLast << 16) + 65535 - position) / step + 1);
    if (step < 0) within = std::min(within, position / -step + 1);
    run(row, x, static_cast<int>(within), position, inside);
    x += static_cast<int>(within);
    position += within * step;
    run(row, x, width - x, position, clamped);
  }
  return true;
}

// The device box of `rect` under `t` when no rotation or skew maps it and all four
// edges land on whole pixels, clipped to a target of w x h (possibly empty); nothing
// when coverage has to be computed.
std::optional<DeviceBox> aligned_box(const RectEdges& rect, const TransformD& t,
                                     std::uint32_t w, std::uint32_t h) {
  if (t.kx != 0.0 || t.ky != 0.0) return std::nullopt;
  double x0 = t.sx * rect.left + t.tx, x1 = t.sx * rect.right + t.tx;
  double y0 = t.sy * rect.top + t.ty, y1 = t.sy * rect.bottom + t.ty;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  for (double edge : {x0, x1, y0, y1})
    if (!std::isfinite(edge) || std::floor(edge) != edge) return std::nullopt;
  x0 = std::max(x0, 0.0);
  y0 = std::max(y0, 0.0);
  x1 = std::min(x1, double(w));
  y1 = std::min(y1, double(h));
  if (!(x0 < x1) || !(y0 < y1)) return DeviceBox{};
  return DeviceBox{int(x0), int(y0), int(x1), int(y1)};
}

pixman_op_t blend_operator(model::BlendMode mode) {
  switch (mode) {
    case model::BlendMode::Normal: return PIXMAN_OP_OVER;
    case model::BlendMode::Multiply: return PIXMAN_OP_MULTIPLY;
    case model::BlendMode::Screen: return PIXMAN_OP_SCREEN;
    case model::BlendMode::Overlay: return PIXMAN_OP_OVERLAY;
    case model::BlendMode::Darken: return PIXMAN_OP_DARKEN;
    case model::BlendMode::Lighten: return PIXMAN_OP_LIGHTEN;
    case model::BlendMode::ColorDodge: return PIXMAN_OP_COLOR_DODGE;
    case model::BlendMode::ColorBurn: return PIXMAN_OP_COLOR_BURN;
    case model::BlendMode::HardLight: return PIXMAN_OP_HARD_LIGHT;
    case model::BlendMode::SoftLight: return PIXMAN_OP_SOFT_LIGHT;
    case model::BlendMode::Difference: return PIXMAN_OP_DIFFERENCE;
    case model::BlendMode::Exclusion: return PIXMAN_OP_EXCLUSION;
  }
  std::unreachable();
}

std::uint8_t opacity_byte(float opacity) {
  if (!(opacity > 0.0f)) return 0;
  return unit_to_byte(std::min(opacity, 1.0f));
}

}  // namespace

void fill_path(Pixmap& target, const Path& path, const Paint& paint, const Transform& transform) {
  (void)paint_path(target, path, paint, nullptr, nullptr, transform);
}

void fill_rect(Pixmap& target, const RectEdges& rect, const Paint& paint, const Transform& transform) {
  const auto box = aligned_box(rect, widen(transform), target.width(), target.height());
  if (!box) {
    if (const auto path = rect_path(rect)) fill_path(target, *path, paint, transform);
    return;
  }
  if (box->empty()) return;
  // The pixman source first, even where the ramp draws: what pixman refuses draws nothing.
  auto source = make_source(paint, transform);
  if (!source || !place_source(*source, box->x0, box->y0)) return;
  if (const auto* linear = std::get_if<LinearGradientPaint>(&paint))
    if (fill_linear_gradient_box(target, *box, *linear, transform)) return;
  PixmanImagePtr dst = pixman_view(target);
  if (!dst) return;
  // Full coverage: OVER without a mask gives what OVER through a mask of 255 gives.
  pixman_image_composite32(PIXMAN_OP_OVER, source->image.get(), nullptr, dst.get(), 0, 0, 0, 0,
                           box->x0, box->y0, box->x1 - box->x0, box->y1 - box->y0);
}

bool fill_rect_covers(std::uint32_t width, std::uint32_t height, const RectEdges& rect,
                      const Paint& paint, const Transform& transform) {
  const auto box = aligned_box(rect, widen(transform), width, height);
  if (!box || box->x0 != 0 || box->y0 != 0 || box->x1 != static_cast<std::int64_t>(width) ||
      box->y1 != static_cast<std::int64_t>(height))
    return false;
  const auto opaque = [](const PaintColor& color) { return color.a >= 1.0f; };
  if (const auto* color = std::get_if<PaintColor>(&paint)) {
    if (!opaque(*color)) return false;
  } else if (const auto* linear = std::get_if<LinearGradientPaint>(&paint)) {
    if (!std::ranges::all_of(linear->stops, [&](const PaintStop& stop) { return opaque(stop.color); }))
      return false;
  } else {
    return false;
  }
  // What pixman refuses, fill_rect does not draw.
  auto source = make_source(paint, transform);
  return source && place_source(*source, 0, 0);
}

std::expected<void, model::RenderError> stroke_path(Pixmap& target, const Path& path, const Paint& paint,
                                                    const Stroke& stroke, const Transform& transform,
                                                    StrokeBudget* frame) {
  if (!(stroke.width > 0.0f) || !std::isfinite(stroke.width)) return {};
  StrokeBudget alone;
  return paint_path(target, path, paint, &stroke, frame ? frame : &alone, transform);
}

void fill_coverage(CoverageMask& mask, const Path& path, const Transform& transform) {
  PixmanImagePtr dst = pixman_view(mask);
  if (!dst) return;
  (void)for_each_coverage_tile(mask.width(), mask.height(), path, transform, nullptr, nullptr, 1.0,
                         [&](pixman_image_t* coverage, int x, int y, int w, int h) {
                           pixman_image_composite32(PIXMAN_OP_OVER, coverage, nullptr, dst.get(),
                                                    0, 0, 0, 0, x, y, w, h);
                         });
}

void draw_image(Pixmap& target, const Pixmap& image, const Transform& image_to_target,
                float opacity) {
  const std::uint8_t alpha = opacity_byte(opacity);
  if (alpha == 0) return;
  PixmanImagePtr src = pixman_view(image);
  PixmanImagePtr dst = pixman_view(target);
  if (!src || !dst) return;

  // A whole-pixel translation needs neither coverage nor sampling.
  const Transform& t = image_to_target;
  if (t.is_translate() && std::trunc(t.tx) == t.tx && std::trunc(t.ty) == t.ty) {
    composite_image(target, image, static_cast<std::int64_t>(t.tx),
                    static_cast<std::int64_t>(t.ty), opacity, model::BlendMode::Normal);
    return;
  }
  const auto inverse = invert(widen(t));
  if (!inverse) return;
  const auto outline = rect_path(
      RectEdges{0.0f, 0.0f, static_cast<float>(image.width()), static_cast<float>(image.height())});
  if (!outline) return;
  pixman_image_set_filter(src.get(), PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  Source source{std::move(src), true, *inverse};
  (void)for_each_coverage_tile(target.width(), target.height(), *outline, t, nullptr, nullptr, alpha / 255.0,
                         [&](pixman_image_t* mask, int x, int y, int w, int h) {
                           if (!place_source(source, x, y)) return;
                           pixman_image_composite32(PIXMAN_OP_OVER, source.image.get(), mask,
                                                    dst.get(), 0, 0, 0, 0, x, y, w, h);
                         });
}

void composite_image(Pixmap& target, const Pixmap& image, std::int64_t x, std::int64_t y,
                     float opacity, model::BlendMode mode) {
  composite_image_region(target, image, PixelRect{0, 0, image.width(), image.height()}, x, y,
                         opacity, mode);
}

void composite_image_region(Pixmap& target, const Pixmap& image, const PixelRect& region,
                            std::int64_t x, std::int64_t y, float opacity, model::BlendMode mode) {
  const std::uint8_t alpha = opacity_byte(opacity);
  if (alpha == 0) return;
  // Clip to the target here: offsets may be far outside pixman's int range.
  const std::int64_t left = x + region.x;
  const std::int64_t top = y + region.y;
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + region.width, target.width());
  const std::int64_t y1 = std::min<std::int64_t>(top + region.height, target.height());
  if (x0 >= x1 || y0 >= y1) return;
  PixmanImagePtr src = pixman_view(image);
  PixmanImagePtr dst = pixman_view(target);
  if (!src || !dst) return;
  PixmanImagePtr mask = opacity_mask(alpha);
  pixman_image_composite32(blend_operator(mode), src.get(), mask.get(), dst.get(),
                           static_cast<int>(x0 - x), static_cast<int>(y0 - y), 0, 0,
                           static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                           static_cast<int>(y1 - y0));
}

void multiply_by_mask(Pixmap& target, const CoverageMask& mask,
                      const std::optional<PixelRect>& region) {
  assert(target.width() == mask.width() && target.height() == mask.height());
  const PixelRect r = region.value_or(PixelRect{0, 0, target.width(), target.height()});
  PixmanImagePtr src = pixman_view(mask);
  PixmanImagePtr dst = pixman_view(target);
  if (!src || !dst) return;
  // IN_REVERSE: destination x source alpha.
  pixman_image_composite32(PIXMAN_OP_IN_REVERSE, src.get(), nullptr, dst.get(),
                           static_cast<int>(r.x), static_cast<int>(r.y), 0, 0,
                           static_cast<int>(r.x), static_cast<int>(r.y),
                           static_cast<int>(r.width), static_cast<int>(r.height));
}

}  // namespace orvane::scene
