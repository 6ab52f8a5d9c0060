#include "scene/media_nodes.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "scene/canvas.h"
#include "scene/far_paths.h"
#include "scene/raster_image.h"
#include "scene/transform.h"

namespace orvane::scene {

using base::ResampleFilter;

namespace {

// Where a document's full rendering lies in the full box: its size and its top-left
// corner in the box's pixel grid, as prepare_raster() places a fitted image.
struct Placement {
  PixelSize full;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

std::optional<Placement> place_full_rendering(PixelSize document, const ImageRequest& request) {
  const PixelSize box = request.full_box;
  if (box.width == 0 || box.height == 0) return std::nullopt;
  const PixelSize natural = natural_size(document, request.full_scale);
  const model::ImageFit fit = resolved_fit(request.fit, natural, box.width, box.height);
  auto [fw, fh] = fitted_size(natural, fit, box.width, box.height);
  fw = std::max<std::uint64_t>(fw, 1);
  fh = std::max<std::uint64_t>(fh, 1);
  if (fw > kMaxSvgRenderingSide || fh > kMaxSvgRenderingSide) return std::nullopt;
  const auto w = static_cast<std::int64_t>(fw), h = static_cast<std::int64_t>(fh);
  const std::int64_t bw = box.width, bh = box.height;
  Placement placement{{static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh)}};
  switch (fit) {
    case model::ImageFit::Fill:
      break;
    case model::ImageFit::Contain:
    case model::ImageFit::ScaleDown:
    case model::ImageFit::None:
      // Signed halves truncated toward zero, as prepare_raster places it.
      placement.x = (bw - w) / 2;
      placement.y = (bh - h) / 2;
      break;
    case model::ImageFit::Cover:
      placement.x = -((w - bw) / 2);
      placement.y = -((h - bh) / 2);
      break;
  }
  return placement;
}

// What resampling and drawing reach beyond a pixel, in the full rendering's pixels.
constexpr std::int64_t kReach = 4;
// What the Lanczos3 enlargement of a reduced rendering reaches beyond a pixel, in the
// reduced rendering's pixels.
constexpr std::int64_t kLanczosReach = 3;

// `window` of a full rendering of `full` pixels in the pixel grid of the same rendering
// reduced to `reduced`: rounded outward, widened by kLanczosReach and clamped to it.
PixelRect reduced_rect(PixelSize full, PixelSize reduced, const PixelRect& window) {
  const double sx = double(reduced.width) / double(full.width);
  const double sy = double(reduced.height) / double(full.height);
  const auto outward = [](double value, double scale, bool up) {
    const double at = value * scale;
    return static_cast<std::int64_t>(up ? std::ceil(at) : std::floor(at));
  };
  const std::int64_t left = std::max<std::int64_t>(outward(window.x, sx, false) - kLanczosReach, 0);
  const std::int64_t top = std::max<std::int64_t>(outward(window.y, sy, false) - kLanczosReach, 0);
  const std::int64_t right = std::min<std::int64_t>(
      outward(double(window.x) + window.width, sx, true) + kLanczosReach, reduced.width);
  const std::int64_t bottom = std::min<std::int64_t>(
      outward(double(window.y) + window.height, sy, true) + kLanczosReach, reduced.height);
  return {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
          static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// For a window of more than `max_pixels` pixels: the same window of the full rendering
// reduced by the largest factor under 1 whose window (reduced_rect()) holds at most
// `max_pixels` pixels, each reduced side rounded down as svg_render_size() rounds it, at
// least 1. Nothing when no factor gives one, or its window is the whole reduced
// rendering (which svg_render_size() gives).
std::optional<RenderedWindow> reduced_window(PixelSize full, const PixelRect& window,
                                             std::uint64_t max_pixels) {
  const auto side = [](std::uint32_t value, double factor) {
    return static_cast<std::uint32_t>(std::max(std::floor(double(value) * factor), 1.0));
  };
  double factor = std::sqrt(double(max_pixels) / (double(window.width) * double(window.height)));
  // Rounding outward and the widening leave the first guess a little over: each step
  // takes the rest off, and a little more.
  for (int step = 0; step < 32; ++step) {
    const PixelSize reduced{side(full.width, factor), side(full.height, factor)};
    const PixelRect part = reduced_rect(full, reduced, window);
    const std::uint64_t pixels = std::uint64_t{part.width} * part.height;
    if (pixels <= max_pixels) {
      if (part == PixelRect{0, 0, reduced.width, reduced.height}) return std::nullopt;
      return RenderedWindow{reduced, part};
    }
    factor *= std::min(0.999, std::sqrt(double(max_pixels) / double(pixels)));
  }
  return std::nullopt;
}

// How the node's box is painted at the shown scale `scale`: its pixel (0, 0) at the
// rounded corner.
Transform box_transform(const model::Image& node, const Transform& transform, float scale) {
  const Transform painted = scale == 1.0f ? transform : unscaled(transform, scale);
  return painted * Transform::translate(box_corner(node.x, scale), box_corner(node.y, scale));
}

// Fills the request's full box, full scale and visible part for `node` drawn on
// `pixmap` under `transform`, whose shown scale is `scale`. Left without a full box
// when the box maps to nothing finite.
void add_visible_part(ImageRequest& request, const Pixmap& pixmap, const model::Image& node,
                      const Transform& transform, float scale) {
  const PixelSize box{destination_side(node.width * scale), destination_side(node.height * scale)};
  if (box.width == 0 || box.height == 0) return;
  // The box of the node's pixel grid that the pixmap shows (far_paths.h).
  const auto seen =
      shown_box(widen(box_transform(node, transform, scale)), pixmap.width(), pixmap.height(), 0.0);
  if (!seen) return;
  const double left = std::max(std::floor(seen->min_x), 0.0);
  const double top = std::max(std::floor(seen->min_y), 0.0);
  const double right = std::min(std::ceil(seen->max_x), double(box.width));
  const double bottom = std::min(std::ceil(seen->max_y), double(box.height));
  request.full_box = box;
  request.full_scale = scale;
  if (right > left && bottom > top) {
    request.visible = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                       static_cast<std::uint32_t>(right - left),
                       static_cast<std::uint32_t>(bottom - top)};
  }
}

// Draws `buffer`, a part of the node's box at the full shown scale, with its top-left
// pixel at (left, top) of the box's pixel grid; a buffer that could not be had fails
// the frame.
DrawResult draw_in_box(Pixmap& pixmap, const std::optional<Pixmap>& buffer,
                       const ImageRequest& request, const model::Image& node,
                       const Transform& transform, std::int64_t left, std::int64_t top,
                       float opacity) {
  return draw_prepared(pixmap, buffer, node.src, node.x, node.y, left, top,
                       static_cast<float>(request.full_scale), transform, opacity);
}

// Draws a window of a reduced full rendering (`window.full` smaller than the full
// rendering placed at `placement`): the raster is enlarged with Lanczos3 to where its
// window lies in the box, its edges rounded to the nearest pixel there, and only the
// part that shows (with the drawing's reach) is made.
DrawResult draw_reduced_svg_window(Pixmap& pixmap, const model::RgbaImage& raster,
                                   const RenderedWindow& window, const Placement& placement,
                                   const ImageRequest& request, const model::Image& node,
                                   const Transform& transform, float opacity) {
  const double sx = double(placement.full.width) / double(window.full.width);
  const double sy = double(placement.full.height) / double(window.full.height);
  const PixelRect& part = window.window;
  const std::int64_t x0 = placement.x + std::llround(part.x * sx);
  const std::int64_t y0 = placement.y + std::llround(part.y * sy);
  const std::int64_t x1 = placement.x + std::llround((double(part.x) + part.width) * sx);
  const std::int64_t y1 = placement.y + std::llround((double(part.y) + part.height) * sy);
  const PixelRect& seen = request.visible;
  const std::int64_t left = std::max({x0, std::int64_t{0}, std::int64_t{seen.x} - kReach});
  const std::int64_t top = std::max({y0, std::int64_t{0}, std::int64_t{seen.y} - kReach});
  const std::int64_t right = std::min({x1, std::int64_t{request.full_box.width},
                                       std::int64_t{seen.x} + seen.width + kReach});
  const std::int64_t bottom = std::min({y1, std::int64_t{request.full_box.height},
                                        std::int64_t{seen.y} + seen.height + kReach});
  if (right <= left || bottom <= top) return {};
  const base::ResampleWindow enlarged{std::uint64_t(x1 - x0), std::uint64_t(y1 - y0),
                                      std::uint64_t(left - x0), std::uint64_t(top - y0),
                                      static_cast<std::uint32_t>(right - left),
                                      static_cast<std::uint32_t>(bottom - top)};
  return draw_in_box(pixmap, prepare_raster_window(raster, enlarged, ResampleFilter::kLanczos3),
                     request, node, transform, left, top, opacity);
}

// Draws the window of a document's full rendering that `raster` holds, at the full
// shown scale: its pixels are the box's own pixels there, so they are drawn as they
// are, cut to the box. A window of a reduced full rendering is enlarged.
DrawResult draw_svg_window(Pixmap& pixmap, const model::RgbaImage& raster,
                           const RenderedWindow& window, PixelSize document,
                           const ImageRequest& request, const model::Image& node,
                           const Transform& transform, float opacity) {
  // The checks of every raster drawing, on the node's own box.
  const auto box = checked_box(node.src, node.width, node.height);
  if (!box) return std::unexpected(box.error());
  if (!*box) return {};
  const auto placement = place_full_rendering(document, request);
  const auto within = [](PixelSize a, PixelSize b) { return a.width <= b.width && a.height <= b.height; };
  if (!placement || !within(window.full, placement->full)) return {};  // not this request's rendering
  if (placement->full != window.full) {
    return draw_reduced_svg_window(pixmap, raster, window, *placement, request, node, transform,
                                   opacity);
  }
  // The window in the box's pixel grid, cut to the box.
  const std::int64_t x0 = placement->x + window.window.x, y0 = placement->y + window.window.y;
  const std::int64_t left = std::max<std::int64_t>(x0, 0);
  const std::int64_t top = std::max<std::int64_t>(y0, 0);
  const std::int64_t right = std::min<std::int64_t>(x0 + raster.width(), request.full_box.width);
  const std::int64_t bottom = std::min<std::int64_t>(y0 + raster.height(), request.full_box.height);
  if (right <= left || bottom <= top) return {};
  const auto cw = static_cast<std::uint32_t>(right - left), ch = static_cast<std::uint32_t>(bottom - top);
  std::optional<model::RgbaImage> cut;
  if (cw != raster.width() || ch != raster.height()) {
    std::vector<std::uint8_t> bytes(std::size_t{cw} * ch * 4);
    for (std::uint32_t row = 0; row < ch; ++row) {
      const std::uint8_t* from =
          raster.row(static_cast<std::uint32_t>(top - y0 + row)).data() + (left - x0) * 4;
      std::copy(from, from + std::size_t{cw} * 4, bytes.begin() + std::ptrdiff_t(std::size_t{row} * cw * 4));
    }
    auto made = model::RgbaImage::from_bytes(cw, ch, std::move(bytes));
    if (!made) return std::unexpected(pixel_limit_error(node.src, cw, ch));
    cut = std::move(*made);
  }
  // Prepared at its own size, as a whole rendering is.
  return draw_in_box(pixmap,
                     prepare_raster(cut ? *cut : raster, model::ImageFit::Fill, cw, ch,
                                    ResampleFilter::kLanczos3),
                     request, node, transform, left, top, opacity);
}

}  // namespace

std::optional<RenderedWindow> svg_window(PixelSize document, const ImageRequest& request,
                                         std::uint64_t max_pixels) {
  // A box wholly on the pixmap shows all it can of the rendering (a covering or
  // natural size larger than the box is cut by the box, not by the pixmap).
  if (request.visible == PixelRect{0, 0, request.full_box.width, request.full_box.height}) return std::nullopt;
  const auto placement = place_full_rendering(document, request);
  if (!placement) return std::nullopt;
  const std::int64_t fw = placement->full.width, fh = placement->full.height;
  const PixelRect& seen = request.visible;
  std::int64_t left = std::max<std::int64_t>(std::int64_t{seen.x} - placement->x - kReach, 0);
  std::int64_t top = std::max<std::int64_t>(std::int64_t{seen.y} - placement->y - kReach, 0);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{seen.x} + seen.width - placement->x + kReach, fw);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{seen.y} + seen.height - placement->y + kReach, fh);
  if (seen.width == 0 || seen.height == 0 || right <= left || bottom <= top) {
    left = top = 0;
    right = bottom = 1;
  }
  const PixelRect window{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                         static_cast<std::uint32_t>(right - left),
                         static_cast<std::uint32_t>(bottom - top)};
  if (window == PixelRect{0, 0, placement->full.width, placement->full.height}) return std::nullopt;
  if (std::uint64_t{window.width} * window.height > max_pixels) {
    return reduced_window(placement->full, window, max_pixels);
  }
  return RenderedWindow{placement->full, window};
}

DrawResult draw_image_node(Pixmap& pixmap, const model::Image& node, const Transform& transform,
                           RenderContext& context, float opacity) {
  // An SVG document is rendered for the box as it shows on the frame, so that it is as
  // sharp as the rest of the frame, and only over the part of it that shows; a decoded
  // raster is drawn from its own pixels.
  const float scale = shown_scale(transform);
  const PreparedBox shown = prepared_box(node.width, node.height, scale);
  ImageRequest request{node.fit, shown.box, shown.scale, context.cancel, context.svg_helpers};
  add_visible_part(request, pixmap, node, transform, scale);
  auto image = context.media.load_image(node.src, context.asset_roots, request);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!image->raster) {
    // Nothing of the box shows, so nothing was rendered: only the box's own checks
    // remain.
    const auto box = checked_box(node.src, node.width, node.height);
    if (!box) return std::unexpected(box.error());
    return {};
  }
  const model::RgbaImage& raster = *image->raster;
  if (!image->document) {
    return draw_raster_image(pixmap, raster, node.src, node.fit, node.x, node.y, node.width,
                             node.height, opacity * node.opacity, transform,
                             ResampleFilter::kLanczos3);
  }
  if (image->window) {
    return draw_svg_window(pixmap, raster, *image->window, *image->document, request, node,
                           transform, opacity * node.opacity);
  }
  return draw_shown_raster(pixmap, raster, natural_size(*image->document, shown.scale), node.src,
                           node.fit, node.x, node.y, node.width, node.height,
                           opacity * node.opacity, transform, shown.scale,
                           ResampleFilter::kLanczos3);
}

DrawResult draw_video_node(Pixmap& pixmap, const model::Video& node, const Transform& transform,
                           RenderContext& context, float opacity) {
  auto raster =
      context.media.video_frame_at(node.src, node.loop, context.asset_roots, node.time, context.fps);
  if (!raster) return std::unexpected(std::move(raster.error()));
  return draw_raster_image(pixmap, **raster, node.src, node.fit, node.x, node.y, node.width,
                           node.height, opacity * node.opacity, transform,
                           ResampleFilter::kTriangle);
}

std::optional<std::size_t> gif_frame_index(std::span<const std::uint32_t> delays_ms, float speed,
                                           double time_secs, model::LoopMode loop_mode) {
  if (delays_ms.empty()) return std::nullopt;
  double total = 0.0;
  for (std::uint32_t d : delays_ms) total += d;
  double t = static_cast<double>(speed) * time_secs * 1000.0;
  switch (loop_mode) {
    case model::LoopMode::Once:
      if (t >= total) return std::nullopt;
      t = std::isnan(t) ? 0.0 : std::max(t, 0.0);
      break;
    case model::LoopMode::Clamp:
      t = std::clamp(t, 0.0, total - 1.0);
      break;
    case model::LoopMode::Loop:
      t = std::fmod(t, total);
      if (t < 0.0) t += total;
      break;
  }
  double running = 0.0;
  for (std::size_t i = 0; i < delays_ms.size(); ++i) {
    running += delays_ms[i];
    if (running > t) return i;
  }
  return delays_ms.size() - 1;
}

DrawResult draw_gif_node(Pixmap& pixmap, const model::AnimatedGif& node, const Transform& transform,
                         RenderContext& context, float opacity) {
  auto animation = context.media.load_gif(node.src, context.asset_roots);
  if (!animation) return std::unexpected(std::move(animation.error()));
  const GifAnimation& gif = **animation;
  std::vector<std::uint32_t> delays;
  delays.reserve(gif.frames.size());
  for (const GifFrame& frame : gif.frames) delays.push_back(frame.delay_ms);
  const auto index = gif_frame_index(delays, node.speed, node.time, node.loop_mode);
  if (!index) return {};
  return draw_raster_image(pixmap, gif.frames[*index].image, node.src, node.fit, node.x, node.y,
                           node.width, node.height, opacity * node.opacity, transform,
                           ResampleFilter::kLanczos3);
}

namespace {

// The Lottie frame size for one side of the box: rounded half away from zero, at least
// 1 (NaN too), at most 4294967295.
std::uint32_t lottie_side(float value) {
  if (std::isnan(value)) return 1;
  return static_cast<std::uint32_t>(std::clamp(std::round(double{value}), 1.0, 4294967295.0));
}

}  // namespace

DrawResult draw_lottie_node(Pixmap& pixmap, const model::Lottie& node, const Transform& transform,
                            RenderContext& context, float opacity) {
  const double t = static_cast<double>(node.speed) * node.time;
  const std::uint32_t rw = lottie_side(node.width);
  const std::uint32_t rh = lottie_side(node.height);
  if (std::uint64_t{rw} * rh > kMaxRasterPixels) {
    // The frame could never be drawn: refuse it as drawing would, or draw nothing when
    // the box is empty, without having the service render it first.
    const std::uint32_t dw = destination_side(node.width);
    const std::uint32_t dh = destination_side(node.height);
    if (dw == 0 || dh == 0) return {};
    return std::unexpected(pixel_limit_error(node.src, dw, dh));
  }
  auto raster = context.media.render_lottie_frame(node.src, rw, rh, t, node.loop_mode,
                                                  context.asset_roots);
  if (!raster) return std::unexpected(std::move(raster.error()));
  return draw_raster_image(pixmap, **raster, node.src, model::ImageFit::Contain, node.x, node.y,
                           node.width, node.height, opacity * node.opacity, transform,
                           ResampleFilter::kLanczos3);
}

}  // namespace orvane::scene
