// Rendered text lines of one FontState: the coverage raster of each distinct
// (text, fonts, size, weight), built once and shared by every frame that draws it.
// The size is the size the line is shown at, so a zoom makes a key per frame: the
// cache is held to a byte budget, the least recently used going first.
#pragma once

#include "base/byte_budget_lru.h"
#include "scene/glyph_atlas.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::scene {

struct TextRasterKey {
  std::string text;
  std::vector<std::string> fonts;
  std::uint32_t size_bits = 0;  // bit pattern of the f32 size: 0.0 and -0.0 differ
  std::uint16_t weight = 400;
  friend bool operator==(const TextRasterKey&, const TextRasterKey&) = default;
};

struct TextRasterKeyHash {
  std::size_t operator()(const TextRasterKey& key) const noexcept;
};

struct TextLinePlan;

// One rendered line: width x height coverage bytes, row by row; `baseline` is the
// row of the baseline counted from the top of the whole line's raster.
//
// A part of a line (a line too large to rasterise whole, cut to what can appear in
// the pixmap it is drawn into) holds the columns x0.. and rows y0.. of the whole
// line's raster. A line too large to keep whole is cached as its plan alone: no
// coverage, the whole raster's width, height and baseline, and the shaped glyphs
// its parts are drawn from; the parts themselves are never cached.
struct TextRaster {
  std::vector<std::uint8_t> coverage;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::shared_ptr<const TextLinePlan> plan;  // set only on the cached entry of a line too large to keep whole
};

using TextRasterRef = std::shared_ptr<const TextRaster>;

// Bytes of rasters (and plans of lines too large to keep whole) one cache keeps.
inline constexpr std::uint64_t kTextRasterCacheBytes = std::uint64_t{128} << 20;

class FontRasterCache {
 public:
  explicit FontRasterCache(std::uint64_t budget = kTextRasterCacheBytes) : lru_(budget) {}
  // Moving is for building the owning state; no other thread may use either side.
  FontRasterCache(FontRasterCache&& other) noexcept;

  // The cached raster of `key`, or nullptr. On a hit the raster is also recorded in
  // `atlas` (under `atlas_key`) while this cache's lock is held: the lock order is
  // raster cache, then atlas.
  TextRasterRef find_and_record(const TextRasterKey& key, TextAtlas& atlas, std::string_view atlas_key) const;

  // Stores `raster`, counted at `bytes` (its coverage, plan and key), replacing
  // whatever another thread stored meanwhile and evicting the least recently used
  // entries beyond the budget. A raster larger than the whole budget is not kept.
  void store(TextRasterKey key, TextRasterRef raster, std::uint64_t bytes);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::uint64_t bytes() const;

 private:
  mutable std::mutex mutex_;
  // A lookup refreshes the entry's recency, so the LRU changes under a const find.
  mutable base::ByteBudgetLru<TextRasterKey, TextRasterRef, TextRasterKeyHash> lru_;
};

}  // namespace orvane::scene
