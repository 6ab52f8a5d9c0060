#include "scene/text_raster_cache.h"

#include <functional>

namespace orvane::scene {

std::size_t TextRasterKeyHash::operator()(const TextRasterKey& key) const noexcept {
  std::size_t h = std::hash<std::string>{}(key.text);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const std::string& font : key.fonts) mix(std::hash<std::string>{}(font));
  mix(key.size_bits);
  mix(key.weight);
  return h;
}

TextRasterRef FontRasterCache::find_and_record(const TextRasterKey& key, TextAtlas& atlas,
                                               std::string_view atlas_key) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  const TextRaster& raster = *it->second;
  atlas.insert(atlas_key, raster.coverage, raster.width, raster.height, raster.baseline);
  return it->second;
}

void FontRasterCache::store(TextRasterKey key, TextRasterRef raster) {
  std::lock_guard lock(mutex_);
  map_.insert_or_assign(std::move(key), std::move(raster));
}

std::size_t FontRasterCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace orvane::scene
