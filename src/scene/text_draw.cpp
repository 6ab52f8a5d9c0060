#include "scene/text_draw.h"

#include "base/number_text.h"
#include "scene/canvas.h"
#include "scene/emoji_draw.h"
#include "scene/font_state.h"
#include "scene/glyph_atlas.h"
#include "scene/paint.h"
#include "scene/path.h"
#include "scene/shape_paths.h"
#include "scene/shaping_text.h"
#include "scene/text_layout.h"
#include "scene/text_line_plan.h"
#include "scene/text_unicode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

namespace orvane::scene {
namespace {

// Pixels of the largest line raster built and cached whole; a larger line is cut
// to the part that can appear in the pixmap each time it is drawn, so its drawing
// memory follows the pixmap's area, not the line's length or size.
constexpr std::uint64_t kWholeTextRasterPixels = std::uint64_t{1} << 22;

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

// A line shown larger than kMaxRasterTextSize, or whose raster would not fit_raster:
// only its coverage on the pixmap is made, from its outlines mapped there, each
// time it is drawn.
std::expected<void, model::RenderError> draw_line_on_frame(Pixmap& pixmap, const model::Text& node,
                                                           const Transform& transform, RenderContext& context,
                                                           float opacity) {
  auto fonts = load_font_source(context.font_state, node.fonts);
  if (!fonts) return std::unexpected(font_asset(std::move(fonts.error())));
  if (fonts->empty()) {
    draw_placeholder_boxes(pixmap, node, transform, opacity);
    return {};
  }
  auto raster = rasterize_on_frame(node.text, *fonts, node.size, node.weight, node.x, node.y, widen(transform),
                                   pixmap.width(), pixmap.height(), context.cancel);
  if (!raster) return std::unexpected(std::move(raster.error()));
  paint_text_raster(pixmap, *raster, node.color, opacity, 0.0f, 0.0f, Transform::identity());
  return {};
}

std::expected<void, model::RenderError> draw_glyph_path(Pixmap& pixmap, const model::Text& node,
                                                        const Transform& transform, RenderContext& context,
                                                        float opacity, Unseen unseen = Unseen::kRasterise) {
  if (static_cast<double>(node.size) * shown_scale(transform) > kMaxRasterTextSize) {
    return draw_line_on_frame(pixmap, node, transform, context, opacity);
  }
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
    // Reaching too far for a raster (marks stacked high, a line longer than 32-bit
    // counts): drawn as a line past the size limit is, and not cached.
    if (!fits_raster(*plan)) return draw_line_on_frame(pixmap, node, transform, context, opacity);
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

// Emoji text, cut into its drawn pieces (views into the given node's text): emoji
// clusters are drawn as Emoji nodes, the runs of plain text between them as lines
// of their own, along one pen line. Pieces that cannot reach the pixmap are only
// measured.
std::expected<void, model::RenderError> draw_mixed(Pixmap& pixmap, const model::Text& given,
                                                   const Transform& given_transform, const ShownText& shown,
                                                   std::span<const DrawnPiece> pieces, RenderContext& context,
                                                   float opacity) {
  const model::Text& node = shown.node;
  const Transform& transform = shown.transform;
  float pen = node.x;

  auto draw_text_piece = [&](const DrawnPiece& piece) -> std::expected<void, model::RenderError> {
    auto measured = drawn_advance(piece, node.fonts, node.size);
    const float advance =
        measured ? *measured : static_cast<float>(count_code_points(piece.text)) * node.size * 0.5f;
    model::Text part{std::string(piece.text), node.fonts, pen, node.y, node.size, node.color, node.weight};
    if (auto drawn = draw_glyph_path(pixmap, part, transform, context, opacity, Unseen::kSkip); !drawn) return drawn;
    pen += advance;
    return {};
  };

  auto draw_emoji_piece = [&](const DrawnPiece& piece) -> std::expected<void, model::RenderError> {
    const model::Emoji emoji{std::string(piece.text), pen, node.y - 0.85f * node.size, node.size, 1.0f};
    pen += kEmojiAdvancePerSize * node.size;
    if (!box_can_reach(pixmap, transform, emoji.x, emoji.y, emoji.x + emoji.size, emoji.y + emoji.size)) return {};
    // Painted at a smaller scale than the text's (past the painter's largest raster),
    // the piece is handed over in the node's own coordinates: emoji drawing then
    // shows it at that scale and lets the transform enlarge the rest.
    if (emoji_paint_scale(given.size, shown.scale) != shown.scale) {
      const model::Emoji own{emoji.text, emoji.x / shown.scale, given.y - 0.85f * given.size, given.size, 1.0f};
      return draw_emoji_node(pixmap, own, given_transform, context, opacity);
    }
    return draw_emoji_node(pixmap, emoji, transform, context, opacity);
  };

  for (const DrawnPiece& piece : pieces) {
    if (cancelled(context)) return std::unexpected(model::RenderError::cancelled());
    auto drawn = piece.emoji ? draw_emoji_piece(piece) : draw_text_piece(piece);
    if (!drawn) return drawn;
  }
  return {};
}

}  // namespace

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
  if (may_hold_pictures(node.text)) {
    const std::vector<FontRef> fonts = fonts_deciding_pictures(node.text, context.font_state, node.fonts);
    const std::vector<DrawnPiece> pieces = drawn_pieces(node.text, fonts);
    if (std::ranges::any_of(pieces, &DrawnPiece::emoji)) {
      return draw_mixed(pixmap, node, transform, shown, pieces, context, opacity);
    }
  }
  return draw_glyph_path(pixmap, shown.node, shown.transform, context, opacity);
}

}  // namespace orvane::scene
