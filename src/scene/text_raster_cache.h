// Rendered text lines of one FontState: the coverage raster of each distinct
// (text, fonts, size, weight), built once and shared by every frame that draws it.
#pragma once

#include "scene/glyph_atlas.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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

class FontRasterCache {
 public:
  FontRasterCache() = default;
  // Moving is for building the owning state; no other thread may use either side.
  FontRasterCache(FontRasterCache&& other) noexcept : map_(std::move(other.map_)) {}

  // The cached raster of `key`, or nullptr. On a hit the raster is also recorded in
  // `atlas` (under `atlas_key`) while this cache's lock is held: the lock order is
  // raster cache, then atlas.
  TextRasterRef find_and_record(const TextRasterKey& key, TextAtlas& atlas, std::string_view atlas_key) const;

  // Stores `raster`, replacing whatever another thread stored meanwhile.
  void store(TextRasterKey key, TextRasterRef raster);

  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<TextRasterKey, TextRasterRef, TextRasterKeyHash> map_;
};

}  // namespace orvane::scene
