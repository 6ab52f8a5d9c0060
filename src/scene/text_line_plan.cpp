#include "scene/text_line_plan.h"

#include "scene/canvas.h"
#include "scene/far_paths.h"
#include "scene/path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvane::scene {
namespace {

// A float to an unsigned 32-bit count: negative and NaN give 0, too large saturates.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// The outline of a glyph as a path in font units (y up).
std::optional<Path> outline_path(const GlyphOutline& outline) {
  PathBuilder b;
  std::size_t p = 0;
  const std::vector<float>& pts = outline.points;
  for (GlyphOutline::Verb verb : outline.verbs) {
    switch (verb) {
      case GlyphOutline::Verb::Move: b.move_to(pts[p], pts[p + 1]); p += 2; break;
      case GlyphOutline::Verb::Line: b.line_to(pts[p], pts[p + 1]); p += 2; break;
      case GlyphOutline::Verb::Quad: b.quad_to(pts[p], pts[p + 1], pts[p + 2], pts[p + 3]); p += 4; break;
      case GlyphOutline::Verb::Cubic:
        b.cubic_to(pts[p], pts[p + 1], pts[p + 2], pts[p + 3], pts[p + 4], pts[p + 5]);
        p += 6;
        break;
      case GlyphOutline::Verb::Close: b.close(); break;
    }
  }
  return std::move(b).finish();
}

// One glyph's exact outline box on the line, pixels, y downwards.
struct GlyphBox {
  float left = 0, top = 0, right = 0, bottom = 0;
};

GlyphBox glyph_box(const PositionedGlyph& glyph, const GlyphShape& shape, float scale) {
  return {glyph.x + shape.x_min * scale, glyph.y - shape.y_max * scale, glyph.x + shape.x_max * scale,
          glyph.y - shape.y_min * scale};
}

// Coverage c of a glyph's mask, whose first pixel lies at column mask_x and row
// mask_y of the whole raster, combined into the raster's existing coverage e as
// e + (1 - e) c over columns [c0, c1) and rows [r0, r1), all within both. The raster
// may be a part: it holds the whole raster's columns x0.. and rows y0...
void combine_coverage(TextRaster& raster, const CoverageMask& mask, std::int64_t mask_x, std::int64_t mask_y,
                      std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1) {
  for (std::int64_t y = r0; y < r1; ++y) {
    const std::uint8_t* coverage = mask.row(static_cast<std::uint32_t>(y - mask_y)) + (c0 - mask_x);
    std::uint8_t* out =
        raster.coverage.data() + static_cast<std::size_t>(y - raster.y0) * raster.width + (c0 - raster.x0);
    for (std::int64_t col = 0; col < c1 - c0; ++col) {
      if (coverage[col] == 0) continue;
      const float c = std::min(static_cast<float>(coverage[col]) / 255.0f, 1.0f);
      const float e = static_cast<float>(out[col]) / 255.0f;
      const float value = std::min(e + (1.0f - e) * c, 1.0f);
      out[col] = static_cast<std::uint8_t>(std::clamp(std::trunc(value * 255.0f), 0.0f, 255.0f));
    }
  }
}

// A glyph's coverage grid larger than this is cut to the part being made; smaller
// ones are filled whole, so a part holds exactly the whole raster's bytes.
constexpr std::uint64_t kWholeGlyphGridPixels = std::uint64_t{1} << 24;

// Coverage of one glyph combined into the raster (combine_coverage).
void accumulate_glyph(TextRaster& raster, const GlyphShape& shape, const PositionedGlyph& glyph, float scale,
                      const GlyphBox& box, float shift_x) {
  const float left = std::floor(box.left + shift_x);
  const float top = std::floor(box.top);
  const auto grid_w = static_cast<std::uint32_t>(std::max(0.0f, std::ceil(box.right + shift_x) - left));
  const auto grid_h = static_cast<std::uint32_t>(std::max(0.0f, std::ceil(box.bottom) - top));
  if (grid_w == 0 || grid_h == 0) return;

  // The glyph's grid in whole-raster pixels, and the piece of it inside the raster.
  const auto grid_x = static_cast<std::int64_t>(left);
  const auto grid_y = static_cast<std::int64_t>(top) + raster.baseline;
  const std::int64_t c0 = std::max<std::int64_t>(grid_x, raster.x0);
  const std::int64_t c1 = std::min<std::int64_t>(grid_x + grid_w, std::int64_t{raster.x0} + raster.width);
  const std::int64_t r0 = std::max<std::int64_t>(grid_y, raster.y0);
  const std::int64_t r1 = std::min<std::int64_t>(grid_y + grid_h, std::int64_t{raster.y0} + raster.height);
  if (c0 >= c1 || r0 >= r1) return;

  // The mask covers the whole grid, or only the piece for a huge glyph.
  const bool whole = std::uint64_t{grid_w} * grid_h <= kWholeGlyphGridPixels;
  const std::int64_t mask_x = whole ? grid_x : c0;
  const std::int64_t mask_y = whole ? grid_y : r0;
  std::optional<CoverageMask> mask = whole ? CoverageMask::create(grid_w, grid_h)
                                           : CoverageMask::create(static_cast<std::uint32_t>(c1 - c0),
                                                                  static_cast<std::uint32_t>(r1 - r0));
  if (!mask) return;
  // Font units (y up) to mask pixels (y down).
  const Transform to_grid =
      Transform::translate(glyph.x + shift_x - left - static_cast<float>(mask_x - grid_x),
                           glyph.y - top - static_cast<float>(mask_y - grid_y)) *
      Transform::scale(scale, -scale);
  fill_coverage(*mask, shape.path, to_grid);
  combine_coverage(raster, *mask, mask_x, mask_y, c0, c1, r0, r1);
}

model::RenderError raster_too_large(std::uint32_t width, std::uint32_t height) {
  return model::RenderError::scene("text raster of " + std::to_string(width) + "x" + std::to_string(height) +
                                   " pixels is too large");
}

// --- Lines beyond the raster limit: outlines mapped onto the frame -----------------

// The outline `shape` mapped by `to_frame` (font units to frame pixels) in double
// precision, moved by (-origin_x, -origin_y) and cut as a fill to `clip` (in the
// moved pixels) by far-path cutting, as a path to fill. Nothing when no part of it
// is left (or a point is not finite).
std::optional<Path> outline_in(const Path& shape, const TransformD& to_frame, const BoxD& clip, double origin_x,
                               double origin_y) {
  const PathD moved = shape.mapped([&](const PointD& p) {
    const PointD q = apply(to_frame, p);
    return PointD{q.x - origin_x, q.y - origin_y};
  });
  if (auto cut = cut_far_path(moved, clip, PathUse::kFill)) return float_path(*cut);
  return float_path(moved);
}

}  // namespace

model::RenderError font_asset(FontError error) {
  return model::RenderError::font_asset(std::move(error.path), std::move(error.reason));
}

std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::expected<TextLinePlan, model::RenderError> plan_text_line(std::string_view text, std::span<const FontRef> fonts,
                                                               float size, std::uint16_t weight) {
  float ascent_exact = 0;
  float descent = 0;
  for (const FontRef& font : fonts) {
    const float scale = font->em_scale(size);
    ascent_exact = std::max(ascent_exact, font->ascender() * scale);
    descent = std::max(descent, -font->descender() * scale);
  }
  const float ascent = std::ceil(ascent_exact);

  auto line = shape_text(text, fonts, size);
  if (!line) return std::unexpected(font_asset(std::move(line.error())));

  TextLinePlan plan;
  plan.size = size;
  float min_x = 0;
  float min_y = -ascent;
  float max_x = std::max(line->advance, 0.0f);
  float max_y = std::ceil(descent);
  auto widen_min = [](float& bound, float v) {
    if (v < bound) bound = v;  // a NaN never compares below
  };
  auto widen_max = [](float& bound, float v) {
    if (v > bound) bound = v;
  };

  struct ShapeKeyHash {
    std::size_t operator()(const std::pair<const LoadedFont*, std::uint16_t>& k) const noexcept {
      return std::hash<const void*>{}(k.first) ^ (std::size_t{k.second} * 0x9e3779b97f4a7c15ULL);
    }
  };
  std::unordered_map<std::pair<const LoadedFont*, std::uint16_t>, std::uint32_t, ShapeKeyHash> shape_index;
  plan.shape_of.reserve(line->glyphs.size());
  for (const PositionedGlyph& glyph : line->glyphs) {
    auto [it, added] = shape_index.try_emplace({glyph.font.get(), glyph.glyph_id}, TextLinePlan::kNoShape);
    if (added) {
      if (std::optional<GlyphOutline> outline = glyph.font->outline(glyph.glyph_id, weight)) {
        if (std::optional<Path> path = outline_path(*outline)) {
          it->second = static_cast<std::uint32_t>(plan.shapes.size());
          plan.shapes.push_back(
              GlyphShape{std::move(*path), outline->x_min, outline->y_min, outline->x_max, outline->y_max});
        }
      }
    }
    plan.shape_of.push_back(it->second);
    if (it->second == TextLinePlan::kNoShape) continue;
    const GlyphBox box = glyph_box(glyph, plan.shapes[it->second], glyph.font->em_scale(size));
    widen_min(min_x, std::floor(box.left));
    widen_min(min_y, std::floor(box.top));
    widen_max(max_x, std::ceil(box.right));
    widen_max(max_y, std::ceil(box.bottom));
  }
  plan.glyphs = std::move(line->glyphs);

  plan.shift_x = -min_x;
  plan.width = to_u32(std::ceil(static_cast<double>(max_x) - min_x));
  plan.height = to_u32(std::ceil(static_cast<double>(max_y) - min_y));
  plan.baseline = to_u32(std::ceil(-static_cast<double>(min_y)));
  return plan;
}

bool fits_raster(const TextLinePlan& plan) {
  // Only the part that can show is ever made of a large line, but its places must
  // still be counted (to_u32 saturates at the largest count). The baseline lies
  // within the height.
  return plan.width != std::numeric_limits<std::uint32_t>::max() &&
         static_cast<double>(plan.height) <= kMaxRasterTextHeight;
}

RasterPart whole_part(const TextLinePlan& plan) { return {0, 0, plan.width, plan.height}; }

TextRaster raster_at(const TextLinePlan& plan, RasterPart part) {
  TextRaster raster;
  raster.baseline = plan.baseline;
  raster.x0 = part.x0;
  raster.y0 = part.y0;
  raster.width = part.x1 - part.x0;
  raster.height = part.y1 - part.y0;
  return raster;
}

std::expected<TextRaster, model::RenderError> rasterize_line(const TextLinePlan& plan, RasterPart part,
                                                             const std::atomic<bool>* cancel) {
  if (!fits_raster(plan)) return std::unexpected(raster_too_large(plan.width, plan.height));
  TextRaster raster = raster_at(plan, part);
  if (raster.width == 0 || raster.height == 0) {
    raster.width = raster.height = 0;
    return raster;
  }
  std::optional<std::vector<std::uint8_t>> coverage = try_allocate_zeroed(std::size_t{raster.width} * raster.height);
  if (!coverage) {
    return std::unexpected(raster_too_large(raster.width, raster.height));
  }
  raster.coverage = std::move(*coverage);
  for (std::size_t i = 0; i < plan.glyphs.size(); ++i) {
    // A large glyph alone can take milliseconds, and a line holds any number.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return std::unexpected(model::RenderError::cancelled());
    }
    if (plan.shape_of[i] == TextLinePlan::kNoShape) continue;
    const PositionedGlyph& glyph = plan.glyphs[i];
    const GlyphShape& shape = plan.shapes[plan.shape_of[i]];
    const float scale = glyph.font->em_scale(plan.size);
    accumulate_glyph(raster, shape, glyph, scale, glyph_box(glyph, shape, scale), plan.shift_x);
  }
  return raster;
}

RasterPart visible_part(const Pixmap& pixmap, const TextLinePlan& plan, const model::Text& node,
                        const Transform& transform) {
  const float left = static_cast<float>(to_i32(std::floor(node.x)));
  const float top = static_cast<float>(to_i32(std::floor(node.y - static_cast<float>(plan.baseline))));
  const auto inverse = invert(widen(transform * Transform::translate(left, top)));
  if (!inverse) return {};
  const double right = static_cast<double>(pixmap.width()) + 2.0;
  const double bottom = static_cast<double>(pixmap.height()) + 2.0;
  const auto [min_x, min_y, max_x, max_y] = mapped_box(*inverse, -2.0, -2.0, right, bottom);
  auto column = [](double v, std::uint32_t limit) {
    if (!(v > 0)) return std::uint32_t{0};  // NaN too
    return v >= static_cast<double>(limit) ? limit : static_cast<std::uint32_t>(v);
  };
  RasterPart part{column(std::floor(min_x) - 1, plan.width), column(std::floor(min_y) - 1, plan.height),
                  column(std::ceil(max_x) + 1, plan.width), column(std::ceil(max_y) + 1, plan.height)};
  if (part.x1 <= part.x0 || part.y1 <= part.y0) return {};
  return part;
}

std::expected<TextRaster, model::RenderError> build_text_raster(std::string_view text, std::span<const FontRef> fonts,
                                                                float size, std::uint16_t weight,
                                                                std::optional<RasterPart> part) {
  auto plan = plan_text_line(text, fonts, size, weight);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!part) return rasterize_line(*plan, whole_part(*plan));
  RasterPart cut{std::min(part->x0, plan->width), std::min(part->y0, plan->height), std::min(part->x1, plan->width),
                 std::min(part->y1, plan->height)};
  cut.x1 = std::max(cut.x1, cut.x0);
  cut.y1 = std::max(cut.y1, cut.y0);
  return rasterize_line(*plan, cut);
}

std::expected<TextRaster, model::RenderError> rasterize_on_frame(std::string_view text,
                                                                 std::span<const FontRef> fonts, float size,
                                                                 std::uint16_t weight, double x, double y,
                                                                 const TransformD& transform, std::uint32_t frame_width,
                                                                 std::uint32_t frame_height,
                                                                 const std::atomic<bool>* cancel) {
  // Shaped at size 1: its advances and outlines scale to any size exactly as far as
  // doubles carry them. Only the glyphs and their shapes are used, never the raster
  // size, so a line of any extent is drawn.
  auto plan = plan_text_line(text, fonts, 1.0f, weight);
  if (!plan) return std::unexpected(std::move(plan.error()));

  // The glyphs that reach the frame, each with its font-unit-to-frame mapping and
  // the frame pixels [x0, x1) x [y0, y1) it can touch (one more for anti-aliasing).
  struct Reaching {
    std::size_t glyph = 0;
    TransformD to_frame;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  std::vector<Reaching> reaching;
  const auto width = static_cast<double>(frame_width);
  const auto height = static_cast<double>(frame_height);
  for (std::size_t i = 0; i < plan->glyphs.size(); ++i) {
    if (plan->shape_of[i] == TextLinePlan::kNoShape) continue;
    const PositionedGlyph& glyph = plan->glyphs[i];
    const GlyphShape& shape = plan->shapes[plan->shape_of[i]];
    const double scale = static_cast<double>(glyph.font->em_scale(1.0f)) * size;
    const TransformD to_frame =
        transform * TransformD{scale, 0.0, 0.0, -scale, x + glyph.x * static_cast<double>(size),
                               y + glyph.y * static_cast<double>(size)};
    const BoxD box = mapped_box(to_frame, shape.x_min, shape.y_min, shape.x_max, shape.y_max);
    const double x0 = std::max(std::floor(box.min_x) - 1.0, 0.0);
    const double y0 = std::max(std::floor(box.min_y) - 1.0, 0.0);
    const double x1 = std::min(std::ceil(box.max_x) + 1.0, width);
    const double y1 = std::min(std::ceil(box.max_y) + 1.0, height);
    if (!(x0 < x1) || !(y0 < y1)) continue;  // NaN too
    reaching.push_back({i, to_frame, static_cast<std::int64_t>(x0), static_cast<std::int64_t>(y0),
                        static_cast<std::int64_t>(x1), static_cast<std::int64_t>(y1)});
  }

  TextRaster raster;
  if (reaching.empty()) return raster;
  std::int64_t x0 = reaching[0].x0, y0 = reaching[0].y0, x1 = reaching[0].x1, y1 = reaching[0].y1;
  for (const Reaching& r : reaching) {
    x0 = std::min(x0, r.x0), y0 = std::min(y0, r.y0), x1 = std::max(x1, r.x1), y1 = std::max(y1, r.y1);
  }
  raster.x0 = static_cast<std::uint32_t>(x0);
  raster.y0 = static_cast<std::uint32_t>(y0);
  raster.width = static_cast<std::uint32_t>(x1 - x0);
  raster.height = static_cast<std::uint32_t>(y1 - y0);
  std::optional<std::vector<std::uint8_t>> coverage = try_allocate_zeroed(std::size_t{raster.width} * raster.height);
  if (!coverage) return std::unexpected(raster_too_large(raster.width, raster.height));
  raster.coverage = std::move(*coverage);

  for (const Reaching& r : reaching) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return std::unexpected(model::RenderError::cancelled());
    }
    // Cut a pixel beyond the glyph's pixels, so the cut edges stay off them.
    const BoxD clip{-1.0, -1.0, static_cast<double>(r.x1 - r.x0) + 1.0, static_cast<double>(r.y1 - r.y0) + 1.0};
    const GlyphShape& shape = plan->shapes[plan->shape_of[r.glyph]];
    const std::optional<Path> path =
        outline_in(shape.path, r.to_frame, clip, static_cast<double>(r.x0), static_cast<double>(r.y0));
    if (!path) continue;
    const auto mask_width = static_cast<std::uint32_t>(r.x1 - r.x0);
    const auto mask_height = static_cast<std::uint32_t>(r.y1 - r.y0);
    std::optional<CoverageMask> mask = CoverageMask::create(mask_width, mask_height);
    if (!mask) return std::unexpected(raster_too_large(mask_width, mask_height));
    fill_coverage(*mask, *path, Transform::identity());
    combine_coverage(raster, *mask, r.x0, r.y0, r.x0, r.x1, r.y0, r.y1);
  }
  return raster;
}

}  // namespace orvane::scene
