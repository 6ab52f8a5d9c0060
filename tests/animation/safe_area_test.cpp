#include "animation/safe_area.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::animation {
namespace {

TEST(SafeAreaInsets, ScalesThePlatformTable) {
  const struct {
    const char* platform;
    float width;
    float height;
    SafeAreaInsets expected;
  } kCases[] = {
      {"tiktok", 1080, 1920, {120, 340, 40, 120}},
      {"Instagram", 1080, 1920, {140, 360, 40, 120}},
      {"REELS", 1080, 1920, {140, 360, 40, 120}},
      {"YouTube", 1080, 1920, {120, 380, 40, 140}},
      {"shorts", 720, 1280, {80.0f, 253.33334350585938f, 26.666667938232422f, 93.33333587646484f}},
      {"YOUTUBE", 540, 960, {60, 190, 20, 70}},
      {"action", 1080, 1920, {96, 96, 54, 54}},
      {"title", 1080, 1920, {192, 192, 108, 108}},
      {"title", 1000, 2000, {200, 200, 100, 100}},
      {"tiktok", 1920, 1080, {67.5f, 191.25f, 71.11111450195312f, 213.3333282470703f}},
      // Names that take the TikTok row: no trimming, no partial match.
      {"instagram reels", 1080, 1920, {120, 340, 40, 120}},
      {"youtube_shorts", 1080, 1920, {120, 340, 40, 120}},
      {" tiktok", 1080, 1920, {120, 340, 40, 120}},
      {"", 1080, 1920, {120, 340, 40, 120}},
      // The dotted capital I lower-cases to i and a combining dot: no match.
      {"\xC4\xB0NSTAGRAM", 1080, 1920, {120, 340, 40, 120}},
      {"negative", -1080, -1920, {0, 0, 0, 0}},
      {"action", std::numeric_limits<float>::quiet_NaN(), 100, {5, 5, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.platform);
    const SafeAreaInsets got = safe_area_insets(c.platform, c.width, c.height);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.bottom, c.expected.bottom);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.right, c.expected.right);
  }
}

}  // namespace
}  // namespace orvane::animation
