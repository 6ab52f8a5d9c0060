/*
 * Loads one PNG data URI repeatedly through the object from make_media_caches, before and after a
 * reset, then checks the error for an empty source path.
 */
#include "media/media_caches.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

// The services route to the caches; resetting the image cache drops its images.
TEST(MediaCaches, ResetImageCacheStartsEmpty) {
  auto media = make_media_caches();
  const std::string uri =
      "data:image/png;base64," + testing::base64(testing::png_bytes(1, 1, {1, 2, 3, 4}));
  auto first = media->load_image(uri, std::nullopt, {});
  auto cached = media->load_image(uri, std::nullopt, {});
  ASSERT_TRUE(first.has_value() && cached.has_value());
  EXPECT_EQ(*cached, *first);
  media->reset_image_cache(64);
  auto fresh = media->load_image(uri, std::nullopt, {});
  ASSERT_TRUE(fresh.has_value());
  // The URI is the same, so this tells image objects apart, not their pixels; `first` is still
  // held here.
  EXPECT_NE(*fresh, *first);
  EXPECT_EQ(media->resolve_asset_path(std::nullopt, ""),
            std::unexpected(model::RenderError::media_asset("", "source path is empty")));
}

}  // namespace
}  // namespace orvane::media
