#include "frame_outcome.h"

#include "media/media_caches.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace orvane::bench {

std::string frame_outcome(const std::vector<model::SceneNode>& nodes, std::uint32_t width, std::uint32_t height) {
  scene::NativeRenderer renderer = scene::new_native_renderer(media::make_media_caches());
  model::VideoConfig config;
  config.width = width;
  config.height = height;
  auto frame = scene::rasterize_scene(renderer, nodes, config);
  return frame ? "ok" : model::message(frame.error());
}

}  // namespace orvane::bench
