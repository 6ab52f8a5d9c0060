/*
 * Checks an atlas that packs one-byte coverage rasters left to right on shelves and finds them
 * again by a string key. An insertion copies the pixels, raises the generation and widens the
 * dirty rectangle, while a known key just returns its entry. Running out of space refuses the
 * raster, but a new key at the entry limit clears the atlas and starts again.
 */
#include "scene/glyph_atlas.h"

#include <gtest/gtest.h>

namespace orvane::scene {
namespace {

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  // Widening w first makes the product a size_t calculation instead of a 32-bit one.
  return std::vector<std::uint8_t>(std::size_t{w} * h, value);
}

TEST(GlyphAtlas, PacksOnShelvesAndTracksChanges) {
  AtlasBitmap atlas;
  const auto a = filled(1000, 10, 1);
  const auto b = filled(1000, 30, 2);
  const auto c = filled(100, 5, 3);

  EXPECT_EQ(atlas_insert(atlas, "a", a, 1000, 10, 8), (AtlasEntry{0, 0, 1000, 10, 8}));
  EXPECT_EQ(atlas_insert(atlas, "b", b, 1000, 30, 20), (AtlasEntry{1000, 0, 1000, 30, 20}));
  // 2000 + 100 > 2048: a new shelf below the tallest raster of the first one.
  EXPECT_EQ(atlas_insert(atlas, "c", c, 100, 5, 4), (AtlasEntry{0, 30, 100, 5, 4}));
  EXPECT_EQ(atlas.generation, 3u);
  // The dirty area is the union of all three insertions: 1000 + 1000 across and 30 + 5 down.
  EXPECT_EQ(atlas.dirty, (AtlasRect{0, 0, 2000, 35}));
  EXPECT_EQ(atlas.bitmap[0], 1);
  EXPECT_EQ(atlas.bitmap[1000], 2);
  // The index is y * kWidth + x; column 99 is the last one of "c" and column 100 lies just past
  // it.
  EXPECT_EQ(atlas.bitmap[30 * AtlasBitmap::kWidth + 99], 3);
  EXPECT_EQ(atlas.bitmap[30 * AtlasBitmap::kWidth + 100], 0);

  // A known key returns its entry and changes nothing.
  EXPECT_EQ(atlas_insert(atlas, "a", c, 100, 5, 0), (AtlasEntry{0, 0, 1000, 10, 8}));
  EXPECT_EQ(atlas.generation, 3u);
}

TEST(GlyphAtlas, RefusesWhatCannotBePacked) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::size_t bytes;
  };
  // The byte counts of the size cases equal w * h, so those cases break one rule at a time; the
  // last has 99 bytes for 100 pixels.
  const Case kCases[] = {
      {"zero width", 0, 10, 0},
      {"zero height", 10, 0, 0},
      {"wider than the atlas", 2049, 1, 2049},
      {"taller than the atlas", 1, 2049, 2049},
      {"coverage length mismatch", 10, 10, 99},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AtlasBitmap atlas;
    const std::vector<std::uint8_t> coverage(c.bytes, 9);
    EXPECT_FALSE(atlas_insert(atlas, "k", coverage, c.w, c.h, 0));
    // A refused insertion must leave no trace, or a reader of the generation would see a change
    // that never happened.
    EXPECT_EQ(atlas.generation, 0u);
    EXPECT_TRUE(atlas.entries.empty());
  }
  AtlasBitmap atlas;
  EXPECT_TRUE(atlas_insert(atlas, "whole", filled(2048, 2048, 1), 2048, 2048, 0));
  EXPECT_FALSE(atlas_insert(atlas, "full", filled(1, 1, 1), 1, 1, 0));  // full, and not reset
  EXPECT_EQ(atlas.entries.size(), 1u);
}

TEST(GlyphAtlas, ResetsWhenANewKeyArrivesAtTheEntryLimit) {
  AtlasBitmap atlas;
  const auto pixel = filled(1, 1, 7);
  // One-pixel rasters reach the entry limit long before the space runs out.
  for (std::size_t i = 0; i < AtlasBitmap::kMaxEntries; ++i) {
    ASSERT_TRUE(atlas_insert(atlas, std::to_string(i), pixel, 1, 1, 0));
  }
  EXPECT_EQ(atlas.generation, AtlasBitmap::kMaxEntries);
  EXPECT_EQ(atlas.bitmap[AtlasBitmap::kWidth + 1], 7);  // second shelf holds entries 2048..

  // A known key is still found without a reset.
  EXPECT_EQ(atlas_insert(atlas, "5", pixel, 1, 1, 0), (AtlasEntry{5, 0, 1, 1, 0}));
  EXPECT_EQ(atlas.entries.size(), AtlasBitmap::kMaxEntries);

  EXPECT_EQ(atlas_insert(atlas, "new", filled(3, 2, 9), 3, 2, 1), (AtlasEntry{0, 0, 3, 2, 1}));
  EXPECT_EQ(atlas.entries.size(), 1u);
  EXPECT_EQ(atlas.generation, AtlasBitmap::kMaxEntries + 2);  // the reset and the insertion
  // A reset wipes old pixels anywhere, so the whole atlas is dirty and not just the 3 by 2 raster.
  EXPECT_EQ(atlas.dirty, (AtlasRect{0, 0, 2048, 2048}));
  EXPECT_EQ(atlas.bitmap[AtlasBitmap::kWidth + 1], 9);
  // Just right of the new raster: zero, because the reset cleared the bitmap.
  EXPECT_EQ(atlas.bitmap[AtlasBitmap::kWidth + 3], 0);
}

TEST(GlyphAtlas, KeySpellsTheFontListInListNotation) {
  const std::vector<std::string> fonts = {"a\"b.ttf", "c\\d"};
  // Quotes and backslashes inside font names are escaped, so a name containing a quote cannot pass
  // for the end of a list item.
  EXPECT_EQ(atlas_key("Hi", 1111490560u, 700, fonts), "Hi:1111490560:700:[\"a\\\"b.ttf\", \"c\\\\d\"]");
  EXPECT_EQ(atlas_key("", 0, 400, {}), ":0:400:[]");
}

}  // namespace
}  // namespace orvane::scene
