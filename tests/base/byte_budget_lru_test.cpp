#include "base/byte_budget_lru.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

using Lru = ByteBudgetLru<std::string, int>;

TEST(ByteBudgetLru, EvictsLeastRecentlyUsedUntilTheNewEntryFits) {
  Lru lru(10);
  ASSERT_EQ(lru.insert_within_budget("a", 1, 4), 0u);
  ASSERT_EQ(lru.insert_within_budget("b", 2, 4), 0u);
  ASSERT_NE(lru.find("a"), nullptr);  // a is now the most recently used
  EXPECT_EQ(lru.insert_within_budget("c", 3, 4), 1u);  // b leaves, not a
  EXPECT_EQ(lru.find("b"), nullptr);
  EXPECT_EQ(*lru.find("a"), 1);
  EXPECT_EQ(lru.bytes_total(), 8u);
  // Exactly the budget fits; one byte more is refused and touches nothing but
  // the entry under the same key.
  EXPECT_EQ(lru.insert_within_budget("d", 4, 10), 2u);
  EXPECT_EQ(lru.insert_within_budget("a", 5, 11), std::nullopt);
  EXPECT_EQ(*lru.find("d"), 4);
  EXPECT_EQ(lru.size(), 1u);
  EXPECT_FALSE(lru.insert_within_budget("d", 6, 11));
  EXPECT_EQ(lru.size(), 0u);
  EXPECT_EQ(lru.bytes_total(), 0u);
}

TEST(ByteBudgetLru, PutReplacesAndEvictAboveTrimsFromTheOldEnd) {
  Lru lru(1);
  lru.put("a", 1, 5);
  lru.put("b", 2, 5);
  lru.put("a", 3, 7);  // replaced, and now the most recent
  EXPECT_EQ(lru.bytes_total(), 12u);
  EXPECT_EQ(lru.evict_above(7), 1u);
  EXPECT_EQ(*lru.find("a"), 3);
  EXPECT_EQ(lru.evict_above(0), 1u);
  EXPECT_EQ(lru.size(), 0u);
  EXPECT_FALSE(lru.erase("a"));
}

TEST(ByteBudgetLru, TotalsSaturate) {
  Lru lru(~std::uint64_t{0});
  lru.put("a", 1, ~std::uint64_t{0} - 1);
  lru.put("b", 2, 5);
  EXPECT_EQ(lru.bytes_total(), ~std::uint64_t{0});
  EXPECT_TRUE(lru.erase("b"));
  EXPECT_EQ(lru.bytes_total(), ~std::uint64_t{0} - 5);  // what saturating loses stays lost
  lru.clear();
  EXPECT_EQ(lru.bytes_total(), 0u);
}

}  // namespace
}  // namespace orvane::base
