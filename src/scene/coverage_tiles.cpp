#include "scene/coverage_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "scene/cairo_handles.h"
#include "scene/cairo_path.h"
#include "scene/far_paths.h"
#include "scene/outline_tiles.h"
#include "scene/pixman_handles.h"
#include "scene/pixmap.h"
#include "scene/wide_strokes.h"

namespace orvane::scene {

bool finite(const TransformD& t) {
  return std::isfinite(t.sx) && std::isfinite(t.kx) && std::isfinite(t.ky) && std::isfinite(t.sy) &&
         std::isfinite(t.tx) && std::isfinite(t.ty);
}

namespace {

// Largest coverage tile per side: cairo's image surfaces stop at 32767 pixels, and a
// bounded tile keeps the per-thread scratch small (16 MiB at most).
constexpr int kTileSize = 4096;

// What drawing a path came to: drawn (or nothing to draw), or a stroke's error.
using Drawn = std::expected<void, model::RenderError>;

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

// Rasterizes one tile of w x h at device (x, y): draw(cr) adds its coverage at `alpha`
// (cairo set to paint over the cleared tile, antialiased, in the tile's pixels), then
// the tile goes to `composite`. False when the tile's memory cannot be had.
template <typename Draw>
bool coverage_tile(int x, int y, int w, int h, double alpha, const TileSink& composite, Draw&& draw) {
  CoverageScratch& scratch = coverage_scratch();
  cairo_t* cr = scratch.begin_tile(w, h);
  if (!cr) return false;
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 0, 0, 0, alpha);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  draw(cr);
  scratch.end_tile();
  composite(scratch.mask(), x, y, w, h);
  return true;
}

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

std::unexpected<model::RenderError> cancelled_error() { return std::unexpected(model::RenderError::cancelled()); }
std::unexpected<model::RenderError> budget_error(double rows) {
  return std::unexpected(model::RenderError::scene(stroke_budget_message(rows)));
}

// Fills an outline's tiles at `alpha`, handing each tile that holds any of it to
// `composite`: a covered tile whole, a tile of edges as cairo fills its pieces with
// the nonzero rule. Stops between tiles once the frame is cancelled.
Drawn fill_outline_tiles(const OutlineTiles& tiles, double alpha, const StrokeBudget& budget,
                         const TileSink& composite) {
  for (int j = 0; j < tiles.rows; ++j) {
    for (int i = 0; i < tiles.columns; ++i) {
      const std::size_t k = std::size_t(j) * std::size_t(tiles.columns) + std::size_t(i);
      if (tiles.kinds[k] == OutlineTiles::Kind::kEmpty) continue;
      if (budget.cancelled()) return cancelled_error();
      const int tx = tiles.x0 + i * kOutlineTileSize, ty = tiles.y0 + j * kOutlineTileSize;
      const int tw = std::min(kOutlineTileSize, tiles.x1 - tx), th = std::min(kOutlineTileSize, tiles.y1 - ty);
      const bool drawn = coverage_tile(tx, ty, tw, th, alpha, composite, [&](cairo_t* cr) {
        if (tiles.kinds[k] == OutlineTiles::Kind::kFull) {
          cairo_paint(cr);
          return;
        }
        cairo_translate(cr, -tx, -ty);
        const PathD& piece = tiles.pieces[k];
        append_path(cr, piece);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      });
      if (!drawn) return {};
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
  if (outline.path.verbs().empty()) return std::nullopt;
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

}  // namespace

Drawn for_each_coverage_tile(std::uint32_t target_w, std::uint32_t target_h, const Path& path,
                             const Transform& transform, const Stroke* stroke, StrokeBudget* budget, double alpha,
                             const TileSink& composite) {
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
  for (int ty = box.y0; ty < box.y1; ty += tile_h) {
    for (int tx = box.x0; tx < box.x1; tx += kTileSize) {
      if (budget && budget->cancelled()) return cancelled_error();
      const int tw = std::min(kTileSize, box.x1 - tx);
      const int th = std::min(tile_h, box.y1 - ty);
      const bool drawn = coverage_tile(tx, ty, tw, th, alpha, composite, [&](cairo_t* cr) {
        cairo_matrix_t m;
        cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx - tx, t.ty - ty);
        if (cut && cut->in_frame_pixels) {
          cairo_translate(cr, -tx, -ty);
        } else {
          cairo_set_matrix(cr, &m);
        }
        if (cut) {
          append_path(cr, cut->path);
        } else {
          append_path(cr, path);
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
      });
      if (!drawn) return {};
    }
  }
  return {};
}

}  // namespace orvane::scene
