#include "media/frame_cache.h"

#include <gtest/gtest.h>

namespace orvane::media {
namespace {

SharedImage image(std::uint32_t width, std::uint32_t height) {
  return std::make_shared<const model::RgbaImage>(*model::RgbaImage::create(width, height));
}

FrameKey key(const char* name, std::uint64_t frame = 0) { return FrameKey{name, frame, 1, 1, 0}; }

// Which of the named keys (frame 0, 1x1) the cache holds, without counting lookups
// as hits for the assertions below (they do count; the tests that check
// counters do not call this).
std::string held(FrameCache& cache, std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) {
    if (cache.get(key(name))) out += name;
  }
  return out;
}

TEST(FrameCache, CountsHitsAndMissesAndSharesTheFrame) {
  FrameCache cache(100);
  EXPECT_EQ(cache.get(key("a")), nullptr);  // empty cache
  EXPECT_EQ(cache.misses(), 1u);
  const SharedImage frame = image(1, 1);
  cache.insert(key("a"), frame);
  EXPECT_EQ(cache.get(key("a")), frame);  // the same handle, not a copy
  EXPECT_EQ(cache.get(key("b")), nullptr);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 2u);
  EXPECT_EQ(cache.bytes_total(), 4u);
}

TEST(FrameCache, EvictsLeastRecentlyUsedFirst) {
  FrameCache cache(12);  // three 1x1 frames
  cache.insert(key("a"), image(1, 1));
  cache.insert(key("b"), image(1, 1));
  cache.insert(key("c"), image(1, 1));
  EXPECT_EQ(cache.evictions(), 0u);  // exactly at the budget: nothing evicted
  ASSERT_NE(cache.get(key("a")), nullptr);
  cache.insert(key("d"), image(1, 1));
  EXPECT_EQ(cache.evictions(), 1u);
  EXPECT_EQ(held(cache, {"a", "b", "c", "d"}), "acd");
  EXPECT_EQ(cache.bytes_total(), 12u);
}

TEST(FrameCache, ReinsertReplacesAndRefreshes) {
  FrameCache cache(12);
  cache.insert(key("a"), image(1, 1));
  cache.insert(key("b"), image(1, 1));
  cache.insert(key("a"), image(2, 1));  // old size subtracted before the check
  EXPECT_EQ(cache.bytes_total(), 12u);
  EXPECT_EQ(cache.evictions(), 0u);
  cache.insert(key("c"), image(1, 1));  // "b" is now the oldest
  EXPECT_EQ(held(cache, {"a", "b", "c"}), "ac");
  EXPECT_EQ(cache.get(key("a"))->width(), 2u);
}

TEST(FrameCache, RefusesFramesOverTheBudget) {
  FrameCache cache(8);
  cache.insert(key("a"), image(1, 1));
  cache.insert(key("b"), image(1, 1));
  cache.insert(key("a"), image(3, 1));  // 12 > 8: refused, and the old "a" is gone
  EXPECT_EQ(held(cache, {"a", "b"}), "b");
  EXPECT_EQ(cache.bytes_total(), 4u);
  cache.insert(key("c"), image(2, 1));  // equal to the budget: everything else evicted
  EXPECT_EQ(held(cache, {"b", "c"}), "c");
  EXPECT_EQ(cache.bytes_total(), 8u);

  FrameCache none(0);
  none.insert(key("a"), image(1, 1));
  none.insert(key("empty"), image(0, 0));
  EXPECT_EQ(held(none, {"a", "empty"}), "empty");
}

TEST(FrameCache, ClearKeepsCounters) {
  FrameCache cache(100);
  cache.insert(key("a"), image(1, 1));
  cache.insert(key("b"), image(1, 1));
  ASSERT_NE(cache.get(key("a")), nullptr);
  cache.clear();
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.bytes_total(), 0u);
  EXPECT_EQ(cache.get(key("a")), nullptr);
  EXPECT_EQ(cache.misses(), 1u);
}

TEST(FrameCache, EveryKeyFieldCounts) {
  FrameCache cache(1000);
  const FrameKey base{"a", 1, 2, 3, 4};
  const FrameKey kKeys[] = {base,          {"b", 1, 2, 3, 4}, {"a", 9, 2, 3, 4},
                            {"a", 1, 9, 3, 4}, {"a", 1, 2, 9, 4}, {"a", 1, 2, 3, 9}};
  for (std::uint32_t i = 0; i < std::size(kKeys); ++i) cache.insert(kKeys[i], image(i + 1, 1));
  for (std::uint32_t i = 0; i < std::size(kKeys); ++i) {
    SCOPED_TRACE(i);
    auto frame = cache.get(kKeys[i]);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), i + 1);
  }
}

}  // namespace
}  // namespace orvane::media
