/*
 * Joins a composition, which yields the nodes of a frame, to the rasterizer, which turns nodes
 * into pixels. The renderer is built first, with its caches; a drawer then runs once per frame,
 * getting nodes from the slot or the composition and rasterizing them. Parallel calls share one
 * renderer and one composition, both held by reference.
 */
#include "render/native_backend.h"

#include <utility>

#include "media/media_caches.h"
#include "media/svg_helper_pool.h"
#include "scene/draw_node.h"

namespace orvane::render {
namespace {

// A composition's failure to give frame `frame`, naming the frame once: a
// render failure names its own frame already.
model::RenderError frame_error(std::uint32_t frame, const composition::CompositionError& error) {
  switch (error.kind) {
    case composition::CompositionError::Kind::Render:
      return model::RenderError::frame_failed(error.frame, error.reason);
    case composition::CompositionError::Kind::Prepare:
      // The error's whole message becomes the reason here, under the frame that was asked for.
      return model::RenderError::frame_failed(frame, composition::message(error));
  }
  std::unreachable();
}

}  // namespace

std::expected<std::unique_ptr<scene::NativeRenderer>, model::RenderError> make_native_backend(
    std::uint64_t image_cache_bytes, std::optional<std::vector<std::string>> roots) {
  // Read from the inside out: a renderer with fresh media caches, then the image budget, then the
  // roots.
  auto renderer = std::make_unique<scene::NativeRenderer>(scene::with_sandbox_roots(
      scene::with_image_cache_bytes(scene::new_native_renderer(media::make_media_caches()),
                                    image_cache_bytes),
      std::move(roots)));
  // The render's SVG renderer programs, started on first use and ended with it.
  renderer->svg_helpers = std::make_shared<media::SvgHelperPool>();
  return renderer;
}

FrameDrawer native_frame_drawer(scene::NativeRenderer& renderer,
                                const composition::FrameRenderer& frames,
                                SharedFirstFrameSlot slot, model::VideoConfig config,
                                const std::atomic<bool>* cancel) {
  return [&renderer, &frames, slot = std::move(slot), config,
          cancel](std::uint32_t frame) -> std::expected<model::RgbaImage, model::RenderError> {
    std::optional<model::NodeList> nodes;
    // Only frame 0 asks the slot. When that gives no nodes, the composition renders frame 0 like
    // any other frame.
    if (frame == 0) nodes = slot->take();
    if (!nodes) {
      auto rendered = frames.render_frame(frame);
      if (!rendered) return std::unexpected(frame_error(frame, rendered.error()));
      nodes = std::move(*rendered);
    }
    return scene::rasterize_scene(renderer, *nodes, config, cancel);
  };
}

FrameSource native_frame_source(scene::NativeRenderer& renderer,
                                const composition::FrameRenderer& frames,
                                SharedFirstFrameSlot slot, model::VideoConfig config,
                                const std::atomic<bool>* cancel) {
  // `stats` stays an empty function, so whoever reads the counters must test it before calling.
  return FrameSource{.draw = native_frame_drawer(renderer, frames, std::move(slot), config, cancel),
                     .flight = FrameFlight::kParallel,
                     .workers = default_worker_count(),
                     .backend = SourceBackend::kNative,
                     .stats = {}};
}

}  // namespace orvane::render
