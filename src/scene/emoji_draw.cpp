#include "scene/emoji_draw.h"

#include "base/byte_budget_lru.h"
#include "scene/emoji_paint.h"
#include "scene/raster_image.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvane::scene {
namespace {

// Keyed by what is drawn, not by the text: every unknown text draws the smiley and
// shares its rasters, so no stream of distinct texts can fill the cache.
struct EmojiKey {
  EmojiDesign design;
  std::uint32_t px = 0;
  friend bool operator==(const EmojiKey&, const EmojiKey&) = default;
};

struct EmojiKeyHash {
  std::size_t operator()(const EmojiKey& key) const noexcept {
    return key.design.hash() ^ (std::size_t{key.px} * 0x9e3779b97f4a7c15ULL);
  }
};

// One cache for the whole process: every render and thread shares it.
class EmojiRasterCache {
 public:
  EmojiRaster find(const EmojiKey& key) {
    std::lock_guard lock(mutex_);
    const EmojiRaster* hit = lru_.find(key);
    return hit ? *hit : nullptr;
  }
  void store(const EmojiKey& key, EmojiRaster raster) {
    const std::uint64_t bytes = raster->bytes().size() + sizeof(model::RgbaImage) + sizeof(EmojiKey);
    std::lock_guard lock(mutex_);
    (void)lru_.insert_within_budget(key, std::move(raster), bytes);
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lru_.size();
  }
  std::uint64_t bytes() {
    std::lock_guard lock(mutex_);
    return lru_.bytes_total();
  }

 private:
  std::mutex mutex_;
  base::ByteBudgetLru<EmojiKey, EmojiRaster, EmojiKeyHash> lru_{kEmojiRasterCacheBytes};
};

EmojiRasterCache& emoji_cache() {
  static EmojiRasterCache cache;
  return cache;
}

}  // namespace

EmojiRaster cached_emoji_raster(std::string_view text, std::uint32_t px) {
  const EmojiKey key{emoji_design(text), px};
  if (EmojiRaster hit = emoji_cache().find(key)) return hit;
  // Painted without the lock: two threads missing the same key both paint it, and the
  // later insertion wins; their rasters are equal.
  std::optional<model::RgbaImage> painted = paint_emoji(key.design, px);
  if (!painted) return nullptr;
  auto raster = std::make_shared<const model::RgbaImage>(std::move(*painted));
  emoji_cache().store(key, raster);
  return raster;
}

std::size_t emoji_cache_size() { return emoji_cache().size(); }

std::uint64_t emoji_cache_bytes() { return emoji_cache().bytes(); }

float emoji_paint_scale(float size, float s) {
  constexpr auto kLargest = static_cast<float>(kMaxEmojiPixels);
  if (s > 1.0f && size * s > kLargest) return std::max(1.0f, kLargest / size);
  return s;
}

std::expected<void, model::RenderError> draw_emoji_node(Pixmap& pixmap, const model::Emoji& node,
                                                        const Transform& transform, RenderContext&, float opacity) {
  const float s = emoji_paint_scale(node.size, shown_scale(transform));
  model::Emoji shown = node;
  Transform rest = transform;
  if (s != 1.0f) {
    shown.x *= s;
    shown.y *= s;
    shown.size *= s;
    rest = unscaled(transform, s);
  }
  const EmojiRaster raster = cached_emoji_raster(shown.text, emoji_pixel_size(shown.size));
  if (!raster) return {};
  // A square raster in a square box: Contain fills it, and resamples only where the
  // box's size lies outside the painted sizes 8..1024.
  return draw_raster_image(pixmap, *raster, shown.text, model::ImageFit::Contain, shown.x, shown.y, shown.size,
                           shown.size, opacity * shown.opacity, rest, base::ResampleFilter::kLanczos3);
}

}  // namespace orvane::scene
