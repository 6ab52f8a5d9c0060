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
#include "scene/coverage_tiles.h"
#include "scene/pixman_handles.h"
#include "scene/shape_paths.h"

namespace orvane::scene {
namespace {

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
std::expected<void, model::RenderError> paint_path(Pixmap& target, const Path& path, const Paint& paint, const Stroke* stroke, StrokeBudget* budget,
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
