#include "scene/layer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/number_text.h"
#include "scene/blur.h"
#include "scene/canvas.h"
#include "scene/layer_filters.h"
#include "scene/path_data.h"
#include "scene/raster_image.h"
#include "scene/shape_paths.h"

namespace orvane::scene {

using model::RenderError;

namespace {

constexpr float kFloatEpsilon = std::numeric_limits<float>::epsilon();  // 1.1920929e-07

std::optional<Path> clip_rect_path(const model::clip::Rect& rect) {
  const auto edges = checked_rect(rect.x, rect.y, rect.width, rect.height);
  if (!edges) return std::nullopt;
  if (rect.corner_radius > 0.0f) {
    return rounded_rect_path(rect.x, rect.y, rect.width, rect.height, rect.corner_radius);
  }
  return rect_path(*edges);
}

bool nothing_to_draw(const model::Layer& layer) {
  return layer.children.empty() && !layer.mask && !layer.clip && !layer.shadow;
}

bool is_plain(const model::Layer& layer, float inherited) {
  return layer.filters.empty() && !layer.mask && !layer.clip && !layer.shadow &&
         layer.blend_mode == model::BlendMode::Normal &&
         std::fabs(inherited - 1.0f) <= kFloatEpsilon && std::fabs(layer.opacity - 1.0f) <= kFloatEpsilon;
}

}  // namespace

std::expected<CoverageMask, RenderError> build_clip_mask(std::uint32_t width, std::uint32_t height,
                                                         const model::ClipShape& clip,
                                                         const Transform& transform) {
  const RenderError refused = RenderError::scene("failed to allocate clip surface");
  if (width > kMaxPixmapWidth) return std::unexpected(refused);
  auto mask = CoverageMask::create(width, height);
  if (!mask) return std::unexpected(refused);
  return std::visit(
      [&](const auto& shape) -> std::expected<CoverageMask, RenderError> {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, model::clip::Rect>) {
          std::optional<Path> path = clip_rect_path(shape);
          if (!path) return std::move(*mask);  // an invalid rectangle hides the whole layer
          fill_coverage(*mask, *path, transform);
        } else {
          static_assert(std::is_same_v<Shape, model::clip::Path>);
          std::optional<Path> path = build_path_from_data(shape.d);
          if (!path) return std::unexpected(RenderError::scene("invalid SVG clip path: " + shape.d));
          fill_coverage(*mask, *path, transform);
        }
        return std::move(*mask);
      },
      clip);
}

std::expected<CoverageMask, RenderError> mask_coverage(const Pixmap& mask, model::MaskMode mode) {
  auto coverage = CoverageMask::create(mask.width(), mask.height());
  if (!coverage) return std::unexpected(RenderError::scene("failed to allocate mask surface"));
  for (std::uint32_t y = 0; y < mask.height(); ++y) {
    const std::uint8_t* src = mask.row(y);
    std::uint8_t* dst = coverage->row(y);
    for (std::uint32_t x = 0; x < mask.width(); ++x, src += 4) {
      if (mode == model::MaskMode::Alpha) {
        dst[x] = src[3];
        continue;
      }
      // Luminance of the straight colour (Rec. 709 weights) times alpha.
      const float a = static_cast<float>(src[3]) / 255.0f;
      float r = static_cast<float>(src[0]) / 255.0f;
      float g = static_cast<float>(src[1]) / 255.0f;
      float b = static_cast<float>(src[2]) / 255.0f;
      if (src[3] != 0) {
        r /= a;
        g /= a;
        b /= a;
      }
      const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      dst[x] = static_cast<std::uint8_t>(std::ceil(std::clamp(255.0f * a * luma, 0.0f, 255.0f)));
    }
  }
  return std::move(*coverage);
}

std::expected<Pixmap, RenderError> render_drop_shadow(const Pixmap& layer,
                                                      const model::DropShadow& shadow) {
  if (!std::isfinite(shadow.blur_sigma) || shadow.blur_sigma < 0.0f || shadow.blur_sigma > 100.0f) {
    return std::unexpected(RenderError::scene(
        "shadow blur sigma must be finite and between 0 and 100, got " +
        base::shortest(shadow.blur_sigma)));
  }
  if (!std::isfinite(shadow.offset_x) || !std::isfinite(shadow.offset_y)) {
    return std::unexpected(RenderError::scene("shadow offsets must be finite"));
  }
  const RenderError refused = RenderError::scene("failed to allocate shadow surface");
  if (layer.width() > kMaxPixmapWidth) return std::unexpected(refused);
  auto surface = Pixmap::create(layer.width(), layer.height());
  if (!surface) return std::unexpected(refused);
  const unsigned cr = shadow.color.r, cg = shadow.color.g, cb = shadow.color.b, ca = shadow.color.a;
  // Transparent layer pixels give transparent shadow pixels: only the content is read.
  if (const auto content = content_bounds(layer)) {
    for (std::uint32_t y = content->y; y < content->y + content->height; ++y) {
      const std::uint8_t* src = layer.row(y) + std::size_t{content->x} * 4;
      std::uint8_t* dst = surface->row(y) + std::size_t{content->x} * 4;
      for (std::uint32_t x = 0; x < content->width; ++x, src += 4, dst += 4) {
        const unsigned a2 = src[3] * ca / 255;
        if (a2 == 0) continue;
        dst[0] = static_cast<std::uint8_t>(a2 * cr / 255);
        dst[1] = static_cast<std::uint8_t>(a2 * cg / 255);
        dst[2] = static_cast<std::uint8_t>(a2 * cb / 255);
        dst[3] = static_cast<std::uint8_t>(a2);
      }
    }
  }
  if (!blur_pixmap(*surface, blur_radius_for_sigma(shadow.blur_sigma))) {
    return std::unexpected(refused);
  }
  return std::move(*surface);
}

DrawResult draw_layer(Pixmap& canvas, const model::Layer& layer, const Transform& transform,
                      RenderContext& context, float opacity) {
  const float inherited = opacity;
  if (!std::isfinite(inherited) || !std::isfinite(layer.opacity)) {
    return std::unexpected(RenderError::scene("layer and inherited opacity must be finite"));
  }
  if (inherited <= 0.0f || layer.opacity <= 0.0f) return {};

  if (nothing_to_draw(layer)) {
    // Nothing reaches the canvas, but invalid filters are still reported.
    auto probe = Pixmap::create(1, 1);
    if (!probe) return std::unexpected(RenderError::scene("failed to allocate filter validation surface"));
    for (const model::LayerFilter& filter : layer.filters) {
      if (auto applied = apply_filter(*probe, filter); !applied) return applied;
    }
    return {};
  }
  if (is_plain(layer, inherited)) {
    return draw_nodes(canvas, layer.children, transform, context, inherited);
  }

  const std::uint32_t w = canvas.width();
  const std::uint32_t h = canvas.height();
  auto surface = Pixmap::create(w, h);
  if (!surface) return std::unexpected(RenderError::scene("failed to allocate layer surface"));
  if (auto drawn = draw_nodes(*surface, layer.children, transform, context, 1.0f); !drawn) {
    return drawn;
  }
  for (const model::LayerFilter& filter : layer.filters) {
    if (auto applied = apply_filter(*surface, filter); !applied) return applied;
  }
  // Transparent pixels stay transparent through clip, mask, shadow and compositing,
  // so those steps only need the part of the surface that holds content.
  std::optional<PixelRect> content = content_bounds(*surface);
  if (layer.clip) {
    auto clip = build_clip_mask(w, h, *layer.clip, transform);
    if (!clip) return std::unexpected(std::move(clip.error()));
    if (content) multiply_by_mask(*surface, *clip, content);
  }
  if (layer.mask) {
    std::expected<CoverageMask, RenderError> coverage = std::unexpected(RenderError{});
    {
      auto mask_surface = Pixmap::create(w, h);
      if (!mask_surface) return std::unexpected(RenderError::scene("failed to allocate mask surface"));
      if (auto drawn = draw_nodes(*mask_surface, *layer.mask, transform, context, 1.0f); !drawn) {
        return drawn;
      }
      coverage = mask_coverage(*mask_surface, layer.mask_mode);
    }
    if (!coverage) return std::unexpected(std::move(coverage.error()));
    if (content) multiply_by_mask(*surface, *coverage, content);
  }
  if (layer.clip || layer.mask) content = content_bounds(*surface);

  const float paint_opacity = std::min(1.0f, layer.opacity * inherited);
  if (layer.shadow) {
    auto shadow = render_drop_shadow(*surface, *layer.shadow);
    if (!shadow) return std::unexpected(std::move(shadow.error()));
    if (const auto shadow_content = content_bounds(*shadow)) {
      composite_image_region(canvas, *shadow, *shadow_content, round_to_i32(layer.shadow->offset_x),
                             round_to_i32(layer.shadow->offset_y), paint_opacity, layer.blend_mode);
    }
  }
  if (content) composite_image_region(canvas, *surface, *content, 0, 0, paint_opacity, layer.blend_mode);
  return {};
}

}  // namespace orvane::scene
