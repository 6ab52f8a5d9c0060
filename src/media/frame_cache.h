// Rendered frames under a byte budget, least recently used dropped first.
// Used by the Lottie cache (every rendered Lottie frame) and the browser backend
// (frames its workers returned). Holds shared handles, never pixel copies: an
// evicted frame lives on with whoever still holds it. Thread-safe; reports no
// errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/byte_budget_lru.h"
#include "model/rgba_image.h"
#include "scene/media_services.h"

namespace orvane::media {

using SharedImage = scene::SharedRaster;

struct FrameKey {
  std::string name;               // the frame's source
  std::uint64_t frame = 0;        // position within the source
  std::uint32_t width = 0;        // requested size in pixels
  std::uint32_t height = 0;
  std::uint64_t content_hash = 0;  // digest of everything else that changes the picture

  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

class FrameCache {
 public:
  // An empty cache; a budget of 0 admits only empty frames. Each instance hashes
  // keys under its own random seed.
  explicit FrameCache(std::uint64_t budget_bytes);
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // The frame under `key`, now the most recently used, or nullptr.
  [[nodiscard]] SharedImage get(const FrameKey& key);
  // Stores `frame` under `key`, replacing an entry with the same key (which is
  // dropped even when the new frame is then refused). A frame larger than the
  // budget is not stored; otherwise least recently used entries are evicted
  // until it fits.
  void insert(FrameKey key, SharedImage frame);
  // Drops every entry; the counters keep their values.
  void clear();

  [[nodiscard]] std::uint64_t budget_bytes() const { return entries_.budget(); }  // fixed: no lock
  [[nodiscard]] std::uint64_t bytes_total() const;
  [[nodiscard]] std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t evictions() const {
    return evictions_.load(std::memory_order_relaxed);
  }

 private:
  struct KeyHash {
    std::uint64_t seed;
    std::size_t operator()(const FrameKey& key) const;
  };
  mutable std::mutex mutex_;
  base::ByteBudgetLru<FrameKey, SharedImage, KeyHash> entries_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> evictions_{0};
};

}  // namespace orvane::media
