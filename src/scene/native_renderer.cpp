/*
 * Builds a renderer and adjusts it by value: the unique_ptr member makes it move-only, so callers
 * move it in and keep the returned one.
 */
#include "scene/native_renderer.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace orvane::scene {

NativeRenderer new_native_renderer(std::unique_ptr<MediaServices> media) {
  assert(media && "a renderer needs media services");
  return NativeRenderer{load_default_fonts(), std::nullopt, std::move(media)};
}

NativeRenderer with_sandbox_roots(NativeRenderer renderer, AssetRoots roots) {
  renderer.asset_roots = std::move(roots);
  return renderer;
}

NativeRenderer with_image_cache_bytes(NativeRenderer renderer, std::uint64_t budget_bytes) {
  // The media interface requires a budget of at least 1, so 0 is raised.
  renderer.media->reset_image_cache(std::max<std::uint64_t>(budget_bytes, 1));
  return renderer;
}

}  // namespace orvane::scene
