/*
 * Checks that with_sandbox_roots and with_image_cache_bytes take a renderer by move and hand back
 * the changed one, and that a RenderContext refers to its renderer's asset roots instead of
 * copying them, so the renderer must outlive it.
 */
#include "scene/native_renderer.h"

#include <gtest/gtest.h>

#include "scene_test_support.h"

namespace orvane::scene {
namespace {

TEST(NativeRenderer, StartsWithDefaultFontAndNoRoots) {
  auto t = testing::make_test_renderer();
  EXPECT_TRUE(t.renderer.font_state.default_font);
  EXPECT_FALSE(t.renderer.asset_roots);
}

TEST(NativeRenderer, SandboxRootsCanBeSetAndRemoved) {
  auto t = testing::make_test_renderer();
  NativeRenderer r = with_sandbox_roots(std::move(t.renderer), std::vector<std::string>{"/srv/a"});
  ASSERT_TRUE(r.asset_roots);
  EXPECT_EQ(*r.asset_roots, std::vector<std::string>{"/srv/a"});
  RenderContext context = make_render_context(r, 24);
  EXPECT_EQ(&context.asset_roots, &r.asset_roots);
  EXPECT_EQ(context.fps, 24);
  const NativeRenderer unrestricted = with_sandbox_roots(std::move(r), std::nullopt);
  EXPECT_FALSE(unrestricted.asset_roots);
}

TEST(NativeRenderer, ImageCacheBudgetOfZeroBecomesOneByte) {
  struct Case {
    std::uint64_t requested;
    std::uint64_t budget;
  };
  const Case kCases[] = {{0, 1}, {1, 1}, {268435456, 268435456}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.requested);
    auto t = testing::make_test_renderer();
    const NativeRenderer r = with_image_cache_bytes(std::move(t.renderer), c.requested);
    EXPECT_TRUE(r.media);
    // The budget is read through t.media, which stays usable after t.renderer has been moved from.
    // A request of 0 is raised to 1, while the other requests tested pass through unchanged.
    EXPECT_EQ(t.media->image_cache_budget, c.budget);
  }
}

}  // namespace
}  // namespace orvane::scene
