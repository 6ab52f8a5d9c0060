#include "scene/glyph_atlas.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/debug_text.h"
#include "base/saturating.h"

namespace orvane::scene {
namespace {

AtlasRect union_of(const AtlasRect& a, const AtlasRect& b) {
  const std::uint64_t right = std::max<std::uint64_t>(std::uint64_t{a.x} + a.width, std::uint64_t{b.x} + b.width);
  const std::uint64_t bottom = std::max<std::uint64_t>(std::uint64_t{a.y} + a.height, std::uint64_t{b.y} + b.height);
  const std::uint32_t x = std::min(a.x, b.x);
  const std::uint32_t y = std::min(a.y, b.y);
  return {x, y, static_cast<std::uint32_t>(right - x), static_cast<std::uint32_t>(bottom - y)};
}

void reset(AtlasBitmap& atlas) {
  std::fill(atlas.bitmap.begin(), atlas.bitmap.end(), std::uint8_t{0});
  atlas.cursor_x = 0;
  atlas.cursor_y = 0;
  atlas.shelf_height = 0;
  atlas.entries.clear();
  atlas.dirty = AtlasRect{0, 0, AtlasBitmap::kWidth, AtlasBitmap::kHeight};
  ++atlas.generation;
}

}  // namespace

std::optional<AtlasEntry> atlas_insert(AtlasBitmap& atlas, std::string_view key,
                                       std::span<const std::uint8_t> coverage, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t baseline) {
  const std::string owned_key(key);
  if (auto it = atlas.entries.find(owned_key); it != atlas.entries.end()) return it->second;
  if (atlas.entries.size() >= AtlasBitmap::kMaxEntries) reset(atlas);
  if (height > AtlasBitmap::kHeight || width > AtlasBitmap::kWidth || width == 0 || height == 0 ||
      coverage.size() != std::size_t{width} * height) {
    return std::nullopt;
  }
  if (std::uint64_t{atlas.cursor_x} + width > AtlasBitmap::kWidth) {
    atlas.cursor_y = base::saturating_add(atlas.cursor_y, atlas.shelf_height);
    atlas.cursor_x = 0;
    atlas.shelf_height = 0;
  }
  if (std::uint64_t{atlas.cursor_y} + height > AtlasBitmap::kHeight) return std::nullopt;

  if (atlas.bitmap.empty()) atlas.bitmap.assign(std::size_t{AtlasBitmap::kWidth} * AtlasBitmap::kHeight, 0);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(atlas.bitmap.data() + (std::size_t{atlas.cursor_y} + row) * AtlasBitmap::kWidth + atlas.cursor_x,
                coverage.data() + std::size_t{row} * width, width);
  }
  const AtlasEntry entry{atlas.cursor_x, atlas.cursor_y, width, height, baseline};
  atlas.cursor_x = base::saturating_add(atlas.cursor_x, width);
  atlas.shelf_height = std::max(atlas.shelf_height, height);
  atlas.entries.emplace(owned_key, entry);
  const AtlasRect rect{entry.x, entry.y, width, height};
  atlas.dirty = atlas.dirty ? union_of(*atlas.dirty, rect) : rect;
  ++atlas.generation;
  return entry;
}

std::string atlas_key(std::string_view text, std::uint32_t size_bits, std::uint16_t weight,
                      std::span<const std::string> fonts) {
  std::string key(text);
  key += ':';
  key += std::to_string(size_bits);
  key += ':';
  key += std::to_string(weight);
  key += ":[";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (i > 0) key += ", ";
    key += base::debug_quoted(fonts[i]);
  }
  key += ']';
  return key;
}

}  // namespace orvane::scene
