// The text atlas: one 2048 x 2048 8-bit bitmap into which every drawn text raster
// that fits is packed on shelves. It records where each raster went, with a
// generation counter and a dirty rectangle describing its changes; no drawing reads
// it. Owned by a FontState; TextAtlas is the locked form, AtlasBitmap the data.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::scene {

struct AtlasEntry {
  std::uint32_t x = 0, y = 0, width = 0, height = 0, baseline = 0;
  friend bool operator==(const AtlasEntry&, const AtlasEntry&) = default;
};

struct AtlasRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const AtlasRect&, const AtlasRect&) = default;
};

struct AtlasBitmap {
  static constexpr std::uint32_t kWidth = 2048;
  static constexpr std::uint32_t kHeight = 2048;
  static constexpr std::size_t kMaxEntries = 4096;

  // kWidth x kHeight bytes once anything was packed; empty (all zero) before.
  std::vector<std::uint8_t> bitmap;
  std::unordered_map<std::string, AtlasEntry> entries;
  std::uint64_t generation = 0;
  std::optional<AtlasRect> dirty;
  std::uint32_t cursor_x = 0;
  std::uint32_t cursor_y = 0;
  std::uint32_t shelf_height = 0;
};

// Packs `coverage` (width x height bytes) under `key` and returns its entry; the
// entry already stored under `key` when there is one; nothing when the raster is
// empty, malformed or does not fit. A new key arriving at kMaxEntries empties the
// atlas first.
std::optional<AtlasEntry> atlas_insert(AtlasBitmap& atlas, std::string_view key,
                                       std::span<const std::uint8_t> coverage, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t baseline);

// The atlas key of a text raster: "{text}:{size bits}:{weight}:{fonts}" with the
// font list written as ["a", "b"].
std::string atlas_key(std::string_view text, std::uint32_t size_bits, std::uint16_t weight,
                      std::span<const std::string> fonts);

class TextAtlas {
 public:
  TextAtlas() = default;
  // Moving is for building the owning state; no other thread may use either side.
  TextAtlas(TextAtlas&& other) noexcept : data_(std::move(other.data_)) {}

  std::optional<AtlasEntry> insert(std::string_view key, std::span<const std::uint8_t> coverage,
                                   std::uint32_t width, std::uint32_t height, std::uint32_t baseline) {
    std::lock_guard lock(mutex_);
    return atlas_insert(data_, key, coverage, width, height, baseline);
  }

  // Runs `read(const AtlasBitmap&)` under the lock.
  template <typename Read>
  auto inspect(Read read) const {
    std::lock_guard lock(mutex_);
    return read(data_);
  }

 private:
  mutable std::mutex mutex_;
  AtlasBitmap data_;
};

}  // namespace orvane::scene
