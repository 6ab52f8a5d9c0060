// Decoded still images (raster files, SVG files, data URIs) of one render,
// kept between frames and frame workers up to a budget of pixel bytes, least
// recently used evicted first. One per native renderer; every frame worker
// calls load_image() concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/byte_budget_lru.h"
#include "media/asset_sandbox.h"
#include "media/frame_cache.h"
#include "model/render_error.h"

namespace orvane::media {

inline constexpr std::size_t kDefaultImageCacheBytes = 268435456;  // 256 MiB
// Data URIs: the encoded payload and the decoded bytes may not exceed these.
inline constexpr std::size_t kDataUriEncodedLimit = 44739246;
inline constexpr std::size_t kDataUriDecodedLimit = 33554432;

class ImageCache {
 public:
  // An empty cache with a budget of max(budget_bytes, 1).
  explicit ImageCache(std::size_t budget_bytes = kDefaultImageCacheBytes);
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image under `key`, now the most recently used, or nullptr.
  [[nodiscard]] SharedImage get(const std::string& key);
  // Stores `image` unless `key` is already present, then evicts from the least
  // recently used end while over budget. Returns the image the cache holds for
  // the key (the earlier one when present), also when it was just evicted.
  [[nodiscard]] SharedImage insert(const std::string& key, SharedImage image);

  [[nodiscard]] std::size_t budget_bytes() const { return budget_; }
  [[nodiscard]] std::size_t bytes_total() const;

 private:
  const std::size_t budget_;
  mutable std::mutex mutex_;
  base::ByteBudgetLru<std::string, SharedImage> entries_;
};

// The straight-alpha image named by `source`: a data URI (PNG, JPEG, WebP in
// base64; SVG in base64 or percent-encoded), decoded without the sandbox, or a
// file checked by the sandbox, rendered as SVG when its canonical name ends in
// ".svg" (any case) and otherwise decoded by content. Failures are ImageAsset
// errors (the sandbox's SecurityViolation passes unchanged) and are not cached.
[[nodiscard]] std::expected<SharedImage, model::RenderError> load_image(
    ImageCache& cache, std::string_view source, const AssetRoots& roots);

}  // namespace orvane::media
