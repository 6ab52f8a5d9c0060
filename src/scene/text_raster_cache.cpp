/*
 * Keeps finished line rasters under their keys, one mutex guarding each lookup, store and count. A
 * nullptr from find_and_record leaves the caller to build the raster and hand it to store. No lock
 * spans the two calls, so two threads can build the same line.
 */
#include "scene/text_raster_cache.h"

#include <functional>

namespace orvane::scene {

std::size_t TextRasterKeyHash::operator()(const TextRasterKey& key) const noexcept {
  std::size_t h = std::hash<std::string>{}(key.text);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  // Font order changes the hash, as it does key equality.
  for (const std::string& font : key.fonts) mix(std::hash<std::string>{}(font));
  mix(key.size_bits);
  mix(key.weight);
  return h;
}

// A mutex cannot be moved, so the new cache starts with its own and neither is locked here.
FontRasterCache::FontRasterCache(FontRasterCache&& other) noexcept : lru_(std::move(other.lru_)) {}

TextRasterRef FontRasterCache::find_and_record(const TextRasterKey& key, TextAtlas& atlas,
                                               std::string_view atlas_key) const {
  std::lock_guard lock(mutex_);
  const TextRasterRef* hit = lru_.find(key);
  if (hit == nullptr) return nullptr;
  const TextRaster& raster = **hit;
  atlas.insert(atlas_key, raster.coverage, raster.width, raster.height, raster.baseline);
  // The shared pointer is copied before the lock is released, so a later eviction cannot free the
  // caller's raster.
  return *hit;
}

// `bytes` is taken as given, so the budget is only as exact as the caller's count.
void FontRasterCache::store(TextRasterKey key, TextRasterRef raster, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  (void)lru_.insert_within_budget(std::move(key), std::move(raster), bytes);
}

std::size_t FontRasterCache::size() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

std::uint64_t FontRasterCache::bytes() const {
  std::lock_guard lock(mutex_);
  return lru_.bytes_total();
}

}  // namespace orvane::scene
