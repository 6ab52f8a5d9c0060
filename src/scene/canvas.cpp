#include "scene/canvas.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "scene/cairo_handles.h"
#include "scene/pixman_handles.h"
#include "scene/shape_paths.h"

namespace orvane::scene {
namespace {

// Largest coverage tile per side: cairo's image surfaces stop at 32767 pixels, and a
// bounded tile keeps the per-thread scratch small (16 MiB at most).
constexpr int kTileSize = 4096;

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

std::uint8_t unit_to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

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

std::optional<Source> make_source(const Paint& paint, const Transform& transform) {
  if (const auto* color = std::get_if<PaintColor>(&paint)) {
    return Source{solid_source(*color), false, {}};
  }
  const auto inverse = invert(widen(transform));
  if (!inverse) return std::nullopt;
  if (const auto* linear = std::get_if<LinearGradientPaint>(&paint)) {
    if (linear->stops.empty()) return std::nullopt;
    if (linear->stops.size() == 1) return Source{solid_source(linear->stops[0].color), false, {}};
    const double dx = double{linear->end.x} - linear->start.x;
    const double dy = double{linear->end.y} - linear->start.y;
    if (dx == 0.0 && dy == 0.0) return std::nullopt;
    constexpr double kFixedLimit = 32767.0;
    if (std::fabs(dx) >= kFixedLimit || std::fabs(dy) >= kFixedLimit) return std::nullopt;
    const pixman_point_fixed_t p1{0, 0};
    const pixman_point_fixed_t p2{pixman_double_to_fixed(dx), pixman_double_to_fixed(dy)};
    const auto stops = pixman_stops(linear->stops);
    PixmanImagePtr image(pixman_image_create_linear_gradient(&p1, &p2, stops.data(),
                                                             static_cast<int>(stops.size())));
    if (!image) return std::nullopt;
    pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_PAD);
    const TransformD to_origin{1, 0, 0, 1, -double{linear->start.x}, -double{linear->start.y}};
    return Source{std::move(image), true, to_origin * *inverse};
  }
  const auto& radial = std::get<RadialGradientPaint>(paint);
  if (radial.stops.empty() || !(radial.radius > 0.0f)) return std::nullopt;
  if (radial.stops.size() == 1) return Source{solid_source(radial.stops[0].color), false, {}};
  if (radial.radius >= 32767.0f) return std::nullopt;
  const pixman_point_fixed_t center{0, 0};
  const auto stops = pixman_stops(radial.stops);
  PixmanImagePtr image(pixman_image_create_radial_gradient(
      &center, &center, 0, pixman_double_to_fixed(radial.radius), stops.data(),
      static_cast<int>(stops.size())));
  if (!image) return std::nullopt;
  pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_PAD);
  const TransformD to_origin{1, 0, 0, 1, -double{radial.center.x}, -double{radial.center.y}};
  return Source{std::move(image), true, to_origin * *inverse};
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

void append_path(cairo_t* cr, const Path& path) {
  const auto points = path.points();
  std::size_t p = 0;
  Point current{};
  Point start{};
  for (PathVerb verb : path.verbs()) {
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
        const Point q = points[p];
        const Point e = points[p + 1];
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
  const double xs[2] = {b.left - margin, b.right + margin};
  const double ys[2] = {b.top - margin, b.bottom + margin};
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (double x : xs) {
    for (double y : ys) {
      const double dx = t.sx * x + t.kx * y + t.tx;
      const double dy = t.ky * x + t.sy * y + t.ty;
      min_x = std::min(min_x, dx);
      max_x = std::max(max_x, dx);
      min_y = std::min(min_y, dy);
      max_y = std::max(max_y, dy);
    }
  }
  // One pixel of slack for anti-aliasing.
  const double x0 = std::max(std::floor(min_x) - 1.0, 0.0);
  const double y0 = std::max(std::floor(min_y) - 1.0, 0.0);
  const double x1 = std::min(std::ceil(max_x) + 1.0, double(w));
  const double y1 = std::min(std::ceil(max_y) + 1.0, double(h));
  if (!(x0 < x1) || !(y0 < y1)) return {};
  return {int(x0), int(y0), int(x1), int(y1)};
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

// Rasterizes the coverage of `path` (filled, or stroked when `stroke` is set) under
// `transform` at `alpha`, one tile at a time, and hands each tile to
// composite(mask, tile_x, tile_y, tile_w, tile_h).
template <typename Composite>
void for_each_coverage_tile(std::uint32_t target_w, std::uint32_t target_h, const Path& path,
                            const Transform& transform, const Stroke* stroke, double alpha,
                            Composite&& composite) {
  const TransformD t = widen(transform);
  if (!usable(t)) return;
  double margin = 0.0;
  if (stroke) {
    const double half = stroke->width / 2.0;
    margin = half * std::max<double>({stroke->miter_limit, 1.5, 1.0});
  }
  const DeviceBox box = device_box(path, t, margin, target_w, target_h);
  if (box.empty()) return;
  CoverageScratch& scratch = coverage_scratch();
  for (int ty = box.y0; ty < box.y1; ty += kTileSize) {
    for (int tx = box.x0; tx < box.x1; tx += kTileSize) {
      const int tw = std::min(kTileSize, box.x1 - tx);
      const int th = std::min(kTileSize, box.y1 - ty);
      cairo_t* cr = scratch.begin_tile(tw, th);
      if (!cr) return;
      cairo_matrix_t m;
      cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx - tx, t.ty - ty);
      cairo_set_matrix(cr, &m);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgba(cr, 0, 0, 0, alpha);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      append_path(cr, path);
      if (stroke) {
        apply_stroke_style(cr, *stroke);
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
}

void paint_path(Pixmap& target, const Path& path, const Paint& paint, const Stroke* stroke,
                const Transform& transform) {
  auto source = make_source(paint, transform);
  if (!source) return;
  PixmanImagePtr dst = pixman_view(target);
  if (!dst) return;
  for_each_coverage_tile(target.width(), target.height(), path, transform, stroke, 1.0,
                         [&](pixman_image_t* mask, int x, int y, int w, int h) {
                           if (!place_source(*source, x, y)) return;
                           pixman_image_composite32(PIXMAN_OP_OVER, source->image.get(), mask,
                                                    dst.get(), 0, 0, 0, 0, x, y, w, h);
                         });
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
  paint_path(target, path, paint, nullptr, transform);
}

void stroke_path(Pixmap& target, const Path& path, const Paint& paint, const Stroke& stroke,
                 const Transform& transform) {
  if (!(stroke.width > 0.0f) || !std::isfinite(stroke.width)) return;
  paint_path(target, path, paint, &stroke, transform);
}

void fill_coverage(CoverageMask& mask, const Path& path, const Transform& transform) {
  PixmanImagePtr dst = pixman_view(mask);
  if (!dst) return;
  for_each_coverage_tile(mask.width(), mask.height(), path, transform, nullptr, 1.0,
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
  for_each_coverage_tile(target.width(), target.height(), *outline, t, nullptr, alpha / 255.0,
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
