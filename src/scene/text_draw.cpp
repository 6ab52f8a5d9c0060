#include "scene/text_draw.h"

#include "base/number_text.h"
#include "scene/canvas.h"
#include "scene/emoji_draw.h"
#include "scene/emoji_paint.h"
#include "scene/font_state.h"
#include "scene/glyph_atlas.h"
#include "scene/paint.h"
#include "scene/path.h"
#include "scene/shape_paths.h"
#include "scene/shaping_text.h"
#include "scene/text_layout.h"
#include "scene/text_unicode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

namespace orvane::scene {
namespace {

model::RenderError font_asset(FontError error) {
  return model::RenderError::font_asset(std::move(error.path), std::move(error.reason));
}

// A float to an unsigned 32-bit count: negative and NaN give 0, too large saturates.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// A float to a 32-bit integer with saturation; NaN gives 0.
std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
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

// Pixels of the largest line raster built and cached whole; a larger line is cut
// to the part that can appear in the pixmap each time it is drawn, so its drawing
// memory follows the pixmap's area, not the line's length or size.
constexpr std::uint64_t kWholeTextRasterPixels = std::uint64_t{1} << 22;

}  // namespace

// Glyph shapes of a line are made once per distinct glyph: a long line repeats few.
struct GlyphShape {
  Path path;
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // outline box, font units
};

// A text line's raster before rasterisation: the whole raster's size and baseline and
// the glyphs to fill it with (a shaped glyph and a shape index each; shapes are
// shared by repeated glyphs).
struct TextLinePlan {
  static constexpr std::uint32_t kNoShape = std::numeric_limits<std::uint32_t>::max();
  std::vector<PositionedGlyph> glyphs;
  std::vector<std::uint32_t> shape_of;  // per glyph: index into shapes, or kNoShape
  std::vector<GlyphShape> shapes;
  float size = 0;
  float shift_x = 0;  // line x to raster column
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;
};

namespace {

// One glyph's exact outline box on the line, pixels, y downwards.
struct GlyphBox {
  float left = 0, top = 0, right = 0, bottom = 0;
};

GlyphBox glyph_box(const PositionedGlyph& glyph, const GlyphShape& shape, float scale) {
  return {glyph.x + shape.x_min * scale, glyph.y - shape.y_max * scale, glyph.x + shape.x_max * scale,
          glyph.y - shape.y_min * scale};
}

// A glyph's coverage grid larger than this is cut to the part being made; smaller
// ones are filled whole, so a part holds exactly the whole raster's bytes.
constexpr std::uint64_t kWholeGlyphGridPixels = std::uint64_t{1} << 24;

// Coverage of one glyph combined into the raster as e + (1 - e) c. The raster may
// be a part: it holds the whole raster's columns x0.. and rows y0...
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

  for (std::int64_t y = r0; y < r1; ++y) {
    const std::uint8_t* coverage = mask->row(static_cast<std::uint32_t>(y - mask_y)) + (c0 - mask_x);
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

model::RenderError raster_too_large(std::uint32_t width, std::uint32_t height) {
  return model::RenderError::scene("text raster of " + std::to_string(width) + "x" + std::to_string(height) +
                                   " pixels is too large");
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
  // Only the part that can show is ever made of a large line, but its places must
  // still be counted.
  constexpr std::uint32_t kCountless = std::numeric_limits<std::uint32_t>::max();
  if (plan.width == kCountless || plan.height == kCountless || plan.baseline == kCountless) {
    return std::unexpected(raster_too_large(plan.width, plan.height));
  }
  return plan;
}

// What a cached line costs the raster cache: its coverage, the plan of a line too
// large to keep whole (glyphs and their shapes) and the key.
std::uint64_t cached_bytes(const TextRasterKey& key, const TextRaster& raster) {
  std::uint64_t bytes = sizeof(TextRaster) + raster.coverage.size() + key.text.size();
  for (const std::string& font : key.fonts) bytes += sizeof(std::string) + font.size();
  if (const TextLinePlan* plan = raster.plan.get()) {
    bytes += sizeof(TextLinePlan) + plan->glyphs.size() * (sizeof(PositionedGlyph) + sizeof(std::uint32_t));
    for (const GlyphShape& shape : plan->shapes) {
      bytes += sizeof(GlyphShape) + shape.path.points().size() * sizeof(Point) + shape.path.verbs().size();
    }
  }
  return bytes;
}

// The whole of the plan's raster as a part.
RasterPart whole_part(const TextLinePlan& plan) { return {0, 0, plan.width, plan.height}; }

// An empty raster placed at `part` of the plan's whole raster.
TextRaster raster_at(const TextLinePlan& plan, RasterPart part) {
  TextRaster raster;
  raster.baseline = plan.baseline;
  raster.x0 = part.x0;
  raster.y0 = part.y0;
  raster.width = part.x1 - part.x0;
  raster.height = part.y1 - part.y0;
  return raster;
}

// The pixels `part` of the plan's whole raster.
std::expected<TextRaster, model::RenderError> rasterize_line(const TextLinePlan& plan, RasterPart part,
                                                             const std::atomic<bool>* cancel = nullptr) {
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

// The part of a line's whole raster that can show in `pixmap` when painted for
// `node` under `transform`: the pixmap grown by two pixels on every side, mapped
// back into the raster, plus a pixel for sampling. Empty when nothing can show.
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

// One box per character, 0.6 x size wide, when no font is available at all.
void draw_placeholder_boxes(Pixmap& pixmap, const model::Text& node, const Transform& transform, float opacity) {
  const PaintColor paint = paint_color(node.color, opacity);
  float pen = node.x;
  for (std::size_t i = 0; i < node.text.size(); next_code_point(node.text, i)) {
    const float top = node.y - node.size;
    const float right = pen + std::max(0.6f * node.size, 1.0f);
    const float bottom = top + std::max(node.size, 1.0f);
    if (std::isfinite(pen) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom) && pen <= right &&
        top <= bottom) {
      if (std::optional<Path> box = rect_path(RectEdges{pen, top, right, bottom})) {
        fill_path(pixmap, *box, paint, transform);
      }
    }
    pen += 0.6f * node.size;
  }
}

// Whether a line not yet cached is rasterised when none of it can show: a line of
// its own is (it is cached for the frames it will show on); a piece of emoji text
// is only measured, so that a long such line far outside the frame costs little.
enum class Unseen : bool { kRasterise, kSkip };

std::expected<void, model::RenderError> draw_glyph_path(Pixmap& pixmap, const model::Text& node,
                                                        const Transform& transform, RenderContext& context,
                                                        float opacity, Unseen unseen = Unseen::kRasterise) {
  FontState& state = context.font_state;
  TextRasterKey key{node.text, node.fonts, std::bit_cast<std::uint32_t>(node.size), node.weight};
  const std::string atlas_text = atlas_key(node.text, key.size_bits, node.weight, node.fonts);
  TextRasterRef raster = state.raster_cache.find_and_record(key, state.atlas, atlas_text);
  if (!raster) {
    auto fonts = load_font_source(state, node.fonts);
    if (!fonts) return std::unexpected(font_asset(std::move(fonts.error())));
    if (fonts->empty()) {
      draw_placeholder_boxes(pixmap, node, transform, opacity);
      return {};
    }
    auto plan = plan_text_line(node.text, *fonts, node.size, node.weight);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (unseen == Unseen::kSkip && visible_part(pixmap, *plan, node, transform) == RasterPart{}) return {};
    if (std::uint64_t{plan->width} * plan->height <= kWholeTextRasterPixels) {
      auto built = rasterize_line(*plan, whole_part(*plan), context.cancel);
      if (!built) return std::unexpected(std::move(built.error()));
      auto shared = std::make_shared<const TextRaster>(std::move(*built));
      state.atlas.insert(atlas_text, shared->coverage, shared->width, shared->height, shared->baseline);
      raster = std::move(shared);
    } else {
      TextRaster extent = raster_at(*plan, whole_part(*plan));
      extent.plan = std::make_shared<const TextLinePlan>(std::move(*plan));
      raster = std::make_shared<const TextRaster>(std::move(extent));
    }
    const std::uint64_t bytes = cached_bytes(key, *raster);
    state.raster_cache.store(std::move(key), raster, bytes);
  }
  if (raster->plan) {
    // Too large to keep whole: only the part that can show is made, for this draw.
    const RasterPart part = visible_part(pixmap, *raster->plan, node, transform);
    if (part == RasterPart{}) return {};
    auto built = rasterize_line(*raster->plan, part, context.cancel);
    if (!built) return std::unexpected(std::move(built.error()));
    paint_text_raster(pixmap, *built, node.color, opacity, node.x, node.y, transform);
    return {};
  }
  paint_text_raster(pixmap, *raster, node.color, opacity, node.x, node.y, transform);
  return {};
}

// Whether the box [left, right] x [top, bottom], mapped by `transform`, reaches the
// pixmap grown by two pixels on every side (what resampling and rounding can add).
bool box_can_reach(const Pixmap& pixmap, const Transform& transform, float left, float top, float right,
                   float bottom) {
  const BoxD box = mapped_box(widen(transform), left, top, right, bottom);
  return box.max_x >= -2.0 && box.min_x <= static_cast<double>(pixmap.width()) + 2.0 && box.max_y >= -2.0 &&
         box.min_y <= static_cast<double>(pixmap.height()) + 2.0;
}

// A line as it is shown: its position and size multiplied by its transform's
// scale s, under the transform with that scale taken out, so that it is shaped
// and rasterised at the size it appears at and painted without enlarging. With
// s = 1 the node and transform as given.
struct ShownText {
  const model::Text& node;
  Transform transform;
  float scale = 1.0f;
};

// `scaled` holds the shown node when it differs from the given one.
ShownText shown_text(const model::Text& node, const Transform& transform, FontState& fonts,
                     std::optional<model::Text>& scaled) {
  const float s = shown_scale(transform);
  if (s == 1.0f || !std::isfinite(node.size * s)) return {node, transform, 1.0f};
  // Without any font a line is drawn as placeholder boxes, paths the transform maps
  // exactly: they stay as they are.
  if (auto resolved = load_font_source(fonts, node.fonts); resolved && resolved->empty()) {
    return {node, transform, 1.0f};
  }
  scaled = node;
  scaled->x *= s;
  scaled->y *= s;
  scaled->size *= s;
  return {*scaled, unscaled(transform, s), s};
}

// Emoji text, cut into grapheme clusters: emoji clusters are drawn as Emoji nodes,
// the stretches between as plain lines, along one pen line. Pieces that cannot
// reach the pixmap are only measured.
std::expected<void, model::RenderError> draw_mixed(Pixmap& pixmap, const model::Text& given,
                                                   const Transform& given_transform, const ShownText& shown,
                                                   RenderContext& context, float opacity) {
  const model::Text& node = shown.node;
  const Transform& transform = shown.transform;
  const std::string_view text = node.text;
  const std::vector<std::size_t> bounds = grapheme_boundaries(text);
  float pen = node.x;

  auto draw_text_piece = [&](std::string_view piece) -> std::expected<void, model::RenderError> {
    auto measured = measure_text(piece, node.fonts, node.size);
    const float advance =
        measured ? *measured : static_cast<float>(count_code_points(piece)) * node.size * 0.5f;
    model::Text part{std::string(piece), node.fonts, pen, node.y, node.size, node.color, node.weight};
    if (auto drawn = draw_glyph_path(pixmap, part, transform, context, opacity, Unseen::kSkip); !drawn) return drawn;
    pen += advance;
    return {};
  };

  auto draw_emoji_piece = [&](std::string_view cluster) -> std::expected<void, model::RenderError> {
    const model::Emoji emoji{std::string(cluster), pen, node.y - 0.85f * node.size, node.size, 1.0f};
    if (!box_can_reach(pixmap, transform, emoji.x, emoji.y, emoji.x + emoji.size, emoji.y + emoji.size)) return {};
    // Enlarged past the painter's largest raster, the piece is handed over in the
    // node's own coordinates: emoji drawing then shows it at that largest size and
    // lets the transform enlarge the rest.
    if (shown.scale > 1.0f && node.size > static_cast<float>(kMaxEmojiPixels)) {
      const model::Emoji own{emoji.text, pen / shown.scale, given.y - 0.85f * given.size, given.size, 1.0f};
      return draw_emoji_node(pixmap, own, given_transform, context, opacity);
    }
    return draw_emoji_node(pixmap, emoji, transform, context, opacity);
  };

  std::size_t pending_start = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    if (cancelled(context)) return std::unexpected(model::RenderError::cancelled());
    const std::string_view cluster = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (!has_emoji_code_point(cluster)) continue;
    if (pending_start < bounds[k]) {
      if (auto drawn = draw_text_piece(text.substr(pending_start, bounds[k] - pending_start)); !drawn) return drawn;
    }
    if (auto drawn = draw_emoji_piece(cluster); !drawn) return drawn;
    pen += kEmojiAdvancePerSize * node.size;
    pending_start = bounds[k + 1];
  }
  if (pending_start < text.size()) return draw_text_piece(text.substr(pending_start));
  return {};
}

}  // namespace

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

void paint_text_raster(Pixmap& pixmap, const TextRaster& raster, model::Color color, float opacity, float x, float y,
                       const Transform& transform) {
  if (raster.coverage.empty()) return;
  // A NaN opacity paints nothing, as an opacity of 0 does.
  const float product = static_cast<float>(color.a) * std::clamp(opacity, 0.0f, 1.0f);
  const float alpha = std::isnan(product) ? 0.0f : std::trunc(std::clamp(product, 0.0f, 255.0f));
  if (alpha == 0.0f) return;
  const std::int64_t left = std::int64_t{to_i32(std::floor(x))} + raster.x0;
  const std::int64_t top = std::int64_t{to_i32(std::floor(y - static_cast<float>(raster.baseline)))} + raster.y0;
  const float src[4] = {static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b), 255.0f};

  if (transform.is_identity()) {
    // Only the raster's rows and columns over the pixmap are visited.
    const std::int64_t j0 = std::clamp<std::int64_t>(-top, 0, raster.height);
    const std::int64_t j1 = std::clamp<std::int64_t>(std::int64_t{pixmap.height()} - top, j0, raster.height);
    const std::int64_t i0 = std::clamp<std::int64_t>(-left, 0, raster.width);
    const std::int64_t i1 = std::clamp<std::int64_t>(std::int64_t{pixmap.width()} - left, i0, raster.width);
    for (std::int64_t j = j0; j < j1; ++j) {
      const std::int64_t py = top + j;
      const std::uint8_t* coverage = raster.coverage.data() + static_cast<std::size_t>(j) * raster.width;
      std::uint8_t* row = pixmap.row(static_cast<std::uint32_t>(py));
      for (std::int64_t i = i0; i < i1; ++i) {
        const std::int64_t px = left + i;
        if (coverage[i] == 0) continue;
        const float f = (static_cast<float>(coverage[i]) / 255.0f) * (alpha / 255.0f);
        if (!(f > 0)) continue;
        std::uint8_t* dst = row + px * 4;
        std::uint8_t out[4];
        for (int k = 0; k < 4; ++k) {
          const float v = std::round((1.0f - f) * static_cast<float>(dst[k]) + f * src[k]);
          out[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
        // Never write a pixel whose colour exceeds its alpha (not premultiplied).
        if (out[3] < out[0] || out[3] < out[1] || out[3] < out[2]) continue;
        std::copy(out, out + 4, dst);
      }
    }
    return;
  }

  // Under any other transform the coloured coverage becomes a premultiplied image
  // mapped like every other image, unless none of it can reach the pixmap.
  const Transform placed = transform * Transform::translate(static_cast<float>(left), static_cast<float>(top));
  if (!box_can_reach(pixmap, placed, 0.0f, 0.0f, static_cast<float>(raster.width),
                     static_cast<float>(raster.height))) {
    return;
  }
  std::optional<Pixmap> image = Pixmap::create(raster.width, raster.height);
  if (!image) return;
  std::uint8_t* out = image->bytes().data();
  for (std::size_t i = 0; i < raster.coverage.size(); ++i, out += 4) {
    const float f = (static_cast<float>(raster.coverage[i]) / 255.0f) * (alpha / 255.0f);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(std::round(src[k] * f));
  }
  draw_image(pixmap, *image, placed, 1.0f);
}

std::expected<void, model::RenderError> draw_text_node(Pixmap& pixmap, const model::Text& node,
                                                       const Transform& transform, RenderContext& context,
                                                       float opacity) {
  std::optional<model::Text> scaled;
  const ShownText shown = shown_text(node, transform, context.font_state, scaled);
  if (has_emoji_code_point(node.text)) return draw_mixed(pixmap, node, transform, shown, context, opacity);
  return draw_glyph_path(pixmap, shown.node, shown.transform, context, opacity);
}

}  // namespace orvane::scene
