#include "scene/media_nodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "scene/raster_image.h"

namespace orvane::scene {

using base::ResampleFilter;

DrawResult draw_image_node(Pixmap& pixmap, const model::Image& node, const Transform& transform,
                           RenderContext& context, float opacity) {
  // An SVG document is rendered for the box as it shows on the frame, so that it is as
  // sharp as the rest of the frame; a decoded raster is drawn from its own pixels.
  const ShownBox shown = shown_box(node.width, node.height, shown_scale(transform));
  const ImageRequest request{node.fit, shown.box, shown.scale, context.cancel, context.helpers};
  auto image = context.media.load_image(node.src, context.asset_roots, request);
  if (!image) return std::unexpected(std::move(image.error()));
  const model::RgbaImage& raster = *image->raster;
  if (!image->document) {
    return draw_raster_image(pixmap, raster, node.src, node.fit, node.x, node.y, node.width,
                             node.height, opacity * node.opacity, transform,
                             ResampleFilter::kLanczos3);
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
