#include "scene/emoji_draw.h"

#include "scene/emoji_paint.h"
#include "scene/raster_image.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::scene {
namespace {

struct EmojiKey {
  std::string text;  // exactly as the node gives it
  std::uint32_t px = 0;
  friend bool operator==(const EmojiKey&, const EmojiKey&) = default;
};

struct EmojiKeyHash {
  std::size_t operator()(const EmojiKey& key) const noexcept {
    return std::hash<std::string>{}(key.text) ^ (std::size_t{key.px} * 0x9e3779b97f4a7c15ULL);
  }
};

// One cache for the whole process: every render and thread shares it. It only grows
// (at most 4 MiB per distinct text and size).
class EmojiRasterCache {
 public:
  EmojiRaster find(const EmojiKey& key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  void store(EmojiKey key, EmojiRaster raster) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(std::move(key), std::move(raster));
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<EmojiKey, EmojiRaster, EmojiKeyHash> map_;
};

EmojiRasterCache& emoji_cache() {
  static EmojiRasterCache cache;
  return cache;
}

}  // namespace

EmojiRaster cached_emoji_raster(std::string_view text, std::uint32_t px) {
  EmojiKey key{std::string(text), px};
  if (EmojiRaster hit = emoji_cache().find(key)) return hit;
  // Painted without the lock: two threads missing the same key both paint it, and the
  // later insertion wins; their rasters are equal.
  std::optional<model::RgbaImage> painted = paint_emoji(text, px);
  if (!painted) return nullptr;
  auto raster = std::make_shared<const model::RgbaImage>(std::move(*painted));
  emoji_cache().store(std::move(key), raster);
  return raster;
}

std::size_t emoji_cache_size() { return emoji_cache().size(); }

std::expected<void, model::RenderError> draw_emoji_node(Pixmap& pixmap, const model::Emoji& node,
                                                        const Transform& transform, RenderContext&, float opacity) {
  const EmojiRaster raster = cached_emoji_raster(node.text, emoji_pixel_size(node.size));
  if (!raster) return {};
  // A square raster in a square box: Contain fills it, and resamples only where the
  // box's size lies outside the painted sizes 8..1024.
  return draw_raster_image(pixmap, *raster, node.text, model::ImageFit::Contain, node.x, node.y, node.size,
                           node.size, opacity * node.opacity, transform, base::ResampleFilter::kLanczos3);
}

}  // namespace orvane::scene
