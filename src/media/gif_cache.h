// Decoded GIF animations of one render by canonical path: every frame decoded
// once, on first use, and kept until the render ends (no eviction; one GIF's
// frames are bounded by the decoder). One per native renderer; frame workers
// look up concurrently under a shared lock.
#pragma once

#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "media/asset_sandbox.h"
#include "model/render_error.h"
#include "scene/media_services.h"

namespace orvane::media {

using SharedGif = std::shared_ptr<const scene::GifAnimation>;

class GifCache {
 public:
  GifCache() = default;
  GifCache(const GifCache&) = delete;
  GifCache& operator=(const GifCache&) = delete;

  [[nodiscard]] SharedGif find(const std::string& key) const;
  // Stores `animation`, replacing one stored under the key meanwhile.
  void store(const std::string& key, SharedGif animation);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, SharedGif> animations_;
};

// The whole animation named by `source`, checked by the sandbox (whose errors
// pass unchanged). Failures are Scene errors: "GIF read '{source}': {os error}",
// "GIF decode '{source}': {decoder error}", "GIF frame error: {decoder error}";
// they are not cached.
[[nodiscard]] std::expected<SharedGif, model::RenderError> load_gif(GifCache& cache,
                                                                   std::string_view source,
                                                                   const AssetRoots& roots);

}  // namespace orvane::media
