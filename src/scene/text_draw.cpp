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
#include "scene/text_unicode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace orvane::scene {
namespace {

model::RenderError font_asset(FontError error) {
  return model::RenderError::font_asset(std::move(error.path), std::move(error.reason));
}

bool is_emoji_code_point(char32_t c) {
  return (c >= 0x1F1E6 && c <= 0x1F1FF) ||  // regional indicators
         (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
         c == 0x200D ||  // zero-width joiner
         c == 0xFE0F;    // emoji presentation selector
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

// One glyph's outline placed on the line, with its pixel box.
struct PlacedOutline {
  Path path;
  float scale = 0;  // em scale of its font
  float x = 0, y = 0;  // glyph origin on the line
  float left = 0, top = 0, right = 0, bottom = 0;  // exact outline box, pixels
};

// Coverage of one glyph combined into the raster as e + (1 - e) c.
void accumulate_glyph(TextRaster& raster, const PlacedOutline& g, float shift_x) {
  const float left = std::floor(g.left + shift_x);
  const float top = std::floor(g.top);
  const auto grid_w = static_cast<std::uint32_t>(std::max(0.0f, std::ceil(g.right + shift_x) - left));
  const auto grid_h = static_cast<std::uint32_t>(std::max(0.0f, std::ceil(g.bottom) - top));
  if (grid_w == 0 || grid_h == 0) return;
  std::optional<CoverageMask> mask = CoverageMask::create(grid_w, grid_h);
  if (!mask) return;
  // Font units (y up) to grid pixels (y down).
  const Transform to_grid =
      Transform::translate(g.x + shift_x - left, g.y - top) * Transform::scale(g.scale, -g.scale);
  fill_coverage(*mask, g.path, to_grid);

  const auto ileft = static_cast<std::int64_t>(left);
  const auto itop = static_cast<std::int64_t>(top) + raster.baseline;
  for (std::uint32_t row = 0; row < grid_h; ++row) {
    const std::int64_t y = itop + row;
    if (y < 0 || y >= raster.height) continue;
    const std::uint8_t* coverage = mask->row(row);
    std::uint8_t* out = raster.coverage.data() + static_cast<std::size_t>(y) * raster.width;
    for (std::uint32_t col = 0; col < grid_w; ++col) {
      const std::int64_t x = ileft + col;
      if (x < 0 || x >= raster.width || coverage[col] == 0) continue;
      const float c = std::min(static_cast<float>(coverage[col]) / 255.0f, 1.0f);
      const float e = static_cast<float>(out[x]) / 255.0f;
      const float value = std::min(e + (1.0f - e) * c, 1.0f);
      out[x] = static_cast<std::uint8_t>(std::clamp(std::trunc(value * 255.0f), 0.0f, 255.0f));
    }
  }
}

// Synthetic bold: each pixel takes the maximum of the unthickened pixels up to r to
// its left and above, so strokes grow right and down inside the raster.
void thicken(TextRaster& raster, std::uint16_t weight) {
  if (weight <= 400 || raster.coverage.empty()) return;
  const int r = std::min(static_cast<int>(std::ceil((static_cast<float>(weight) - 400.0f) / 200.0f)), 3);
  const std::vector<std::uint8_t> original = raster.coverage;
  const std::size_t w = raster.width;
  for (std::size_t y = 0; y < raster.height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t best = 0;
      for (int dy = 0; dy <= r; ++dy) {
        const std::size_t sy = y >= static_cast<std::size_t>(dy) ? y - dy : 0;
        for (int dx = 0; dx <= r; ++dx) {
          const std::size_t sx = x >= static_cast<std::size_t>(dx) ? x - dx : 0;
          best = std::max(best, original[sy * w + sx]);
        }
      }
      raster.coverage[y * w + x] = best;
    }
  }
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

std::expected<void, model::RenderError> draw_glyph_path(Pixmap& pixmap, const model::Text& node,
                                                        const Transform& transform, RenderContext& context,
                                                        float opacity) {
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
    auto built = build_text_raster(node.text, *fonts, node.size, node.weight);
    if (!built) return std::unexpected(std::move(built.error()));
    auto shared = std::make_shared<const TextRaster>(std::move(*built));
    state.atlas.insert(atlas_text, shared->coverage, shared->width, shared->height, shared->baseline);
    state.raster_cache.store(std::move(key), shared);
    raster = std::move(shared);
  }
  paint_text_raster(pixmap, *raster, node.color, opacity, node.x, node.y, transform);
  return {};
}

std::expected<void, model::RenderError> draw_mixed(Pixmap& pixmap, const model::Text& node, const Transform& transform,
                                                   RenderContext& context, float opacity) {
  const std::string_view text = node.text;
  const std::vector<std::size_t> bounds = grapheme_boundaries(text);
  float pen = node.x;

  auto draw_text_piece = [&](std::string_view piece) -> std::expected<void, model::RenderError> {
    auto measured = measure_text(piece, node.fonts, node.size);
    const float advance =
        measured ? *measured : static_cast<float>(count_code_points(piece)) * node.size * 0.5f;
    model::Text part{std::string(piece), node.fonts, pen, node.y, node.size, node.color, node.weight};
    if (auto drawn = draw_glyph_path(pixmap, part, transform, context, opacity); !drawn) return drawn;
    pen += advance;
    return {};
  };

  std::size_t pending_start = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::string_view cluster = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (!has_emoji_code_point(cluster)) continue;
    if (pending_start < bounds[k]) {
      if (auto drawn = draw_text_piece(text.substr(pending_start, bounds[k] - pending_start)); !drawn) return drawn;
    }
    const model::Emoji emoji{std::string(cluster), pen, node.y - 0.85f * node.size, node.size, 1.0f};
    if (auto drawn = draw_emoji_node(pixmap, emoji, transform, context, opacity); !drawn) return drawn;
    pen += 1.08f * node.size;
    pending_start = bounds[k + 1];
  }
  if (pending_start < text.size()) return draw_text_piece(text.substr(pending_start));
  return {};
}

}  // namespace

bool has_emoji_code_point(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (is_emoji_code_point(next_code_point(text, i))) return true;
  }
  return false;
}

std::expected<TextRaster, model::RenderError> build_text_raster(std::string_view text, std::span<const FontRef> fonts,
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

  std::vector<PlacedOutline> outlines;
  for (const PositionedGlyph& glyph : line->glyphs) {
    std::optional<GlyphOutline> outline = glyph.font->outline(glyph.glyph_id);
    if (!outline) continue;
    std::optional<Path> path = outline_path(*outline);
    if (!path) continue;
    const float scale = glyph.font->em_scale(size);
    PlacedOutline placed{std::move(*path), scale, glyph.x, glyph.y,
                         glyph.x + outline->x_min * scale, glyph.y - outline->y_max * scale,
                         glyph.x + outline->x_max * scale, glyph.y - outline->y_min * scale};
    widen_min(min_x, std::floor(placed.left));
    widen_min(min_y, std::floor(placed.top));
    widen_max(max_x, std::ceil(placed.right));
    widen_max(max_y, std::ceil(placed.bottom));
    outlines.push_back(std::move(placed));
  }

  TextRaster raster;
  raster.width = to_u32(std::ceil(static_cast<double>(max_x) - min_x));
  raster.height = to_u32(std::ceil(static_cast<double>(max_y) - min_y));
  raster.baseline = to_u32(std::ceil(-static_cast<double>(min_y)));
  if (raster.width == 0 || raster.height == 0) return raster;
  if (std::uint64_t{raster.width} * raster.height > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(model::RenderError::scene("text raster of " + std::to_string(raster.width) + "x" +
                                                     std::to_string(raster.height) + " pixels is too large"));
  }
  std::optional<std::vector<std::uint8_t>> coverage = try_allocate_zeroed(std::size_t{raster.width} * raster.height);
  if (!coverage) {
    return std::unexpected(model::RenderError::scene("text raster of " + std::to_string(raster.width) + "x" +
                                                     std::to_string(raster.height) + " pixels is too large"));
  }
  raster.coverage = std::move(*coverage);
  for (const PlacedOutline& g : outlines) accumulate_glyph(raster, g, -min_x);
  thicken(raster, weight);
  return raster;
}

void paint_text_raster(Pixmap& pixmap, const TextRaster& raster, model::Color color, float opacity, float x, float y,
                       const Transform& transform) {
  if (raster.coverage.empty()) return;
  // A NaN opacity paints nothing, as an opacity of 0 does.
  const float product = static_cast<float>(color.a) * std::clamp(opacity, 0.0f, 1.0f);
  const float alpha = std::isnan(product) ? 0.0f : std::trunc(std::clamp(product, 0.0f, 255.0f));
  if (alpha == 0.0f) return;
  const std::int32_t left = to_i32(std::floor(x));
  const std::int32_t top = to_i32(std::floor(y - static_cast<float>(raster.baseline)));
  const float src[4] = {static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b), 255.0f};

  if (transform.is_identity()) {
    for (std::uint32_t j = 0; j < raster.height; ++j) {
      const std::int64_t py = std::int64_t{top} + j;
      if (py < 0 || py >= pixmap.height()) continue;
      const std::uint8_t* coverage = raster.coverage.data() + std::size_t{j} * raster.width;
      std::uint8_t* row = pixmap.row(static_cast<std::uint32_t>(py));
      for (std::uint32_t i = 0; i < raster.width; ++i) {
        const std::int64_t px = std::int64_t{left} + i;
        if (px < 0 || px >= pixmap.width() || coverage[i] == 0) continue;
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
  // mapped like every other image.
  std::optional<Pixmap> image = Pixmap::create(raster.width, raster.height);
  if (!image) return;
  std::uint8_t* out = image->bytes().data();
  for (std::size_t i = 0; i < raster.coverage.size(); ++i, out += 4) {
    const float f = (static_cast<float>(raster.coverage[i]) / 255.0f) * (alpha / 255.0f);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(std::round(src[k] * f));
  }
  draw_image(pixmap, *image, transform * Transform::translate(static_cast<float>(left), static_cast<float>(top)), 1.0f);
}

std::expected<void, model::RenderError> draw_text_node(Pixmap& pixmap, const model::Text& node,
                                                       const Transform& transform, RenderContext& context,
                                                       float opacity) {
  if (has_emoji_code_point(node.text)) return draw_mixed(pixmap, node, transform, context, opacity);
  return draw_glyph_path(pixmap, node, transform, context, opacity);
}

}  // namespace orvane::scene
