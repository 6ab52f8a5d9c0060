/*
 * Keeps rendered frames in a byte-budgeted LRU map behind one mutex. Lookups and inserts both take
 * the lock exclusively, because a lookup may also change the order of use. The counters are
 * relaxed atomics, so they can be read without the lock but need not agree with one another at a
 * given instant.
 */
#include "media/frame_cache.h"

#include <random>
#include <string_view>

namespace orvane::media {
namespace {

// The splitmix64 finaliser: a cheap, well-mixing step for the keyed hash.
std::uint64_t mix(std::uint64_t h, std::uint64_t value) {
  std::uint64_t z = h ^ (value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

std::size_t FrameCache::KeyHash::operator()(const FrameKey& key) const {
  std::uint64_t h = mix(seed, key.name.size());
  h = mix(h, std::hash<std::string_view>{}(key.name));
  h = mix(h, key.frame);
  // Width fills the high 32 bits and height the low ones, so 640x480 and 480x640 feed different
  // values in.
  h = mix(h, (std::uint64_t{key.width} << 32) | key.height);
  h = mix(h, key.content_hash);
  return static_cast<std::size_t>(h);
}

FrameCache::FrameCache(std::uint64_t budget_bytes)
    : entries_(budget_bytes, KeyHash{random_seed()}) {}

SharedImage FrameCache::get(const FrameKey& key) {
  std::lock_guard lock(mutex_);
  SharedImage* frame = entries_.find(key);
  (frame ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
  // The handle is copied while the lock is held, since a later insert may evict the entry.
  return frame ? *frame : nullptr;
}

void FrameCache::insert(FrameKey key, SharedImage frame) {
  // Measured before the frame is moved from; a null frame counts as 0 bytes.
  const std::uint64_t size = frame ? frame->bytes().size() : 0;
  std::lock_guard lock(mutex_);
  if (auto evicted = entries_.insert_within_budget(std::move(key), std::move(frame), size))
    evictions_.fetch_add(*evicted, std::memory_order_relaxed);
}

void FrameCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::uint64_t FrameCache::bytes_total() const {
  std::lock_guard lock(mutex_);
  return entries_.bytes_total();
}

}  // namespace orvane::media
