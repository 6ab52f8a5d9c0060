#include "media/frame_cache.h"

#include <algorithm>
#include <limits>
#include <random>
#include <string_view>

namespace orvane::media {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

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
  h = mix(h, (std::uint64_t{key.width} << 32) | key.height);
  h = mix(h, key.content_hash);
  return static_cast<std::size_t>(h);
}

FrameCache::FrameCache(std::uint64_t budget_bytes)
    : budget_(budget_bytes), index_(0, KeyHash{random_seed()}) {}

SharedImage FrameCache::get(const FrameKey& key) {
  std::lock_guard lock(mutex_);
  if (index_.empty()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  const auto found = index_.find(key);
  if (found == index_.end()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  SharedImage frame = found->second.frame;
  remove_from_order(key);
  order_.push_back(key);
  hits_.fetch_add(1, std::memory_order_relaxed);
  return frame;
}

void FrameCache::insert(FrameKey key, SharedImage frame) {
  const std::uint64_t size = frame ? frame->bytes().size() : 0;
  std::lock_guard lock(mutex_);
  if (const auto old = index_.find(key); old != index_.end()) {
    bytes_total_ = saturating_sub(bytes_total_, old->second.bytes);
    index_.erase(old);
    remove_from_order(key);
  }
  if (size > budget_) return;
  while (saturating_add(bytes_total_, size) > budget_ && !order_.empty()) {
    const auto victim = index_.find(order_.front());
    if (victim != index_.end()) {
      bytes_total_ = saturating_sub(bytes_total_, victim->second.bytes);
      index_.erase(victim);
      evictions_.fetch_add(1, std::memory_order_relaxed);
    }
    order_.pop_front();
  }
  bytes_total_ = saturating_add(bytes_total_, size);
  order_.push_back(key);
  index_.emplace(std::move(key), Entry{std::move(frame), size});
}

void FrameCache::clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  order_.clear();
  bytes_total_ = 0;
}

std::uint64_t FrameCache::bytes_total() const {
  std::lock_guard lock(mutex_);
  return bytes_total_;
}

void FrameCache::remove_from_order(const FrameKey& key) {
  const auto at = std::find(order_.begin(), order_.end(), key);
  if (at != order_.end()) order_.erase(at);
}

}  // namespace orvane::media
