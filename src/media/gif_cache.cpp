/*
 * Loads GIF animations once per resolved path and shares them. A request resolves its source,
 * looks in the cache, and on a miss reads, decodes and stores the file. Lookups share the lock and
 * stores take it alone; no lock is held while reading or decoding.
 */
#include "media/gif_cache.h"

#include <mutex>
#include <utility>

#include "media/file_bytes.h"
#include "media/gif_decoding.h"

namespace orvane::media {

using model::RenderError;

SharedGif GifCache::find(const std::string& key) const {
  std::shared_lock lock(mutex_);
  const auto found = animations_.find(key);
  return found == animations_.end() ? nullptr : found->second;
}

void GifCache::store(const std::string& key, SharedGif animation) {
  std::unique_lock lock(mutex_);
  // Two threads that miss together may both decode the file; the later store replaces the entry,
  // and the earlier animation lives on with its holders.
  animations_[key] = std::move(animation);
}

std::expected<SharedGif, RenderError> load_gif(GifCache& cache, std::string_view source,
                                               const AssetRoots& roots) {
  auto canonical = resolve_asset_path(roots, source);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // Keyed by the path's bytes (names unlike as bytes may read alike as text).
  const std::string& key = *canonical;
  // Only successful decodes are stored, so a source that failed is tried again on the next call.
  if (SharedGif hit = cache.find(key)) return hit;

  auto bytes = read_media_file(*canonical);
  if (!bytes) {
    return std::unexpected(RenderError::scene("GIF read '" + std::string(source) + "': " + bytes.error()));
  }
  auto frames = decode_gif({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!frames) {
    switch (frames.error().kind) {
      case GifDecodeError::Kind::Open:
        return std::unexpected(RenderError::scene("GIF decode '" + std::string(source) +
                                                  "': " + frames.error().text));
      case GifDecodeError::Kind::Frame:
        return std::unexpected(RenderError::scene("GIF frame error: " + frames.error().text));
    }
    std::unreachable();
  }
  auto animation = std::make_shared<scene::GifAnimation>();
  // The size is taken from the first frame, so a successful decode must hold at least one, and it
  // is read before the frames are moved out.
  animation->width = frames->front().image.width();
  animation->height = frames->front().image.height();
  animation->frames = std::move(*frames);
  cache.store(key, animation);
  return animation;
}

}  // namespace orvane::media
