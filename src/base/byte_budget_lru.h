// A least-recently-used map whose entries carry a size in bytes, bounded by a
// byte budget: the one LRU behind the frame, image and video caches. Lookups,
// recency updates and evictions are constant time (a list in recency order and
// a hash index into it), so a hit never scans.
//
// Not thread-safe: each cache guards its instance with its own lock. Sizes add
// up saturating at the largest 64-bit value; nothing here allocates when empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvane::base {

template <class Key, class Value, class Hash = std::hash<Key>>
class ByteBudgetLru {
 public:
  explicit ByteBudgetLru(std::uint64_t budget, Hash hash = Hash{})
      : budget_(budget), index_(0, std::move(hash)) {}
  ByteBudgetLru(const ByteBudgetLru&) = delete;
  // Moving keeps the entries: a moved list keeps its nodes, so the index's
  // iterators stay valid.
  ByteBudgetLru(ByteBudgetLru&&) = default;
  ByteBudgetLru& operator=(const ByteBudgetLru&) = delete;

  // The value under `key`, now the most recently used, or nullptr. The pointer
  // stays valid until the entry leaves.
  [[nodiscard]] Value* find(const Key& key) {
    if (index_.empty()) return nullptr;
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, found->second);
    return &found->second->value;
  }

  // Removes the entry under `key`; false when there is none.
  bool erase(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    bytes_total_ -= std::min(bytes_total_, found->second->bytes);
    order_.erase(found->second);
    index_.erase(found);
    return true;
  }

  // Stores `value` of `bytes` as the most recently used entry, replacing the
  // entry under the same key. Evicts nothing: see evict_above().
  void put(Key key, Value value, std::uint64_t bytes) {
    erase(key);
    order_.push_back(Entry{key, std::move(value), bytes});
    index_.emplace(std::move(key), std::prev(order_.end()));
    bytes_total_ = saturating_add(bytes_total_, bytes);
  }

  // Evicts from the least recently used end while the total exceeds `limit`;
  // returns how many entries left.
  std::size_t evict_above(std::uint64_t limit) {
    std::size_t evicted = 0;
    while (bytes_total_ > limit && !order_.empty()) {
      bytes_total_ -= std::min(bytes_total_, order_.front().bytes);
      index_.erase(order_.front().key);
      order_.pop_front();
      ++evicted;
    }
    return evicted;
  }

  // Stores `value` when `bytes` fits the budget at all, evicting least
  // recently used entries until it fits; an entry under the same key is
  // dropped first either way. Returns the number evicted, or nullopt when the
  // value alone exceeds the budget and was not stored.
  std::optional<std::size_t> insert_within_budget(Key key, Value value, std::uint64_t bytes) {
    erase(key);
    if (bytes > budget_) return std::nullopt;
    const std::size_t evicted = evict_above(budget_ - bytes);
    put(std::move(key), std::move(value), bytes);
    return evicted;
  }

  void clear() {
    index_.clear();
    order_.clear();
    bytes_total_ = 0;
  }

  [[nodiscard]] std::uint64_t budget() const { return budget_; }
  [[nodiscard]] std::uint64_t bytes_total() const { return bytes_total_; }
  [[nodiscard]] std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    Key key;
    Value value;
    std::uint64_t bytes;
  };
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
  }

  const std::uint64_t budget_;
  std::list<Entry> order_;  // least recently used first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
  std::uint64_t bytes_total_ = 0;
};

}  // namespace orvane::base
