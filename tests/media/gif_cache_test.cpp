/*
 * Loads small GIFs written by the fixture through load_gif and GifCache, and calls decode_gif
 * directly for its memory limits. A load turns a source into a list of full-screen RGBA frames
 * with delays in milliseconds, and the cache hands the same decoded object to later loads of that
 * file. The tests compare composed pixels and delays, then the identity of shared results, then
 * the exact errors. The file tests share one directory that is filled before the first of them
 * runs.
 */
#include "media/gif_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "image_fixtures.h"
#include "media/gif_decoding.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;
using testing::GifFrameSpec;
using testing::Pixels;

// Palette 0 black, 1 red, 2 green, 3 blue on a 3x1 screen. The disposals of
// frames 1 (restore to background) and 2 (restore to previous) act before the
// frame after them is drawn.
const std::vector<GifFrameSpec> kDisposalFrames = {
    {0, 0, 3, 1, {1, 1, 1}, DISPOSE_DO_NOT, 0},
    {1, 0, 1, 1, {2}, DISPOSE_BACKGROUND, 1},
    {0, 0, 1, 1, {3}, DISPOSE_PREVIOUS, 2},
    {2, 0, 1, 1, {0}, DISPOSE_DO_NOT, 150, 0},  // its one pixel is transparent
};

// Straight RGBA, four bytes a pixel. The last of the four constants has alpha 0, which is what a
// pixel cleared to the background is expected to hold.
constexpr std::uint8_t R[] = {255, 0, 0, 255};
constexpr std::uint8_t G[] = {0, 255, 0, 255};
constexpr std::uint8_t B[] = {0, 0, 255, 255};
constexpr std::uint8_t T[] = {0, 0, 0, 0};

// Reads exactly four bytes from each pointer, so a pointer must lead to a whole RGBA pixel.
Pixels row(std::initializer_list<const std::uint8_t*> pixels) {
  Pixels out;
  for (const std::uint8_t* p : pixels) out.insert(out.end(), p, p + 4);
  return out;
}

class GifCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(testing::fresh_dir("gif-cache"));
    testing::write_file(*dir_ / "disposal.gif", testing::gif_bytes(3, 1, kDisposalFrames));
    testing::write_file(*dir_ / "one.gif", testing::gif_bytes(1, 1, {{0, 0, 1, 1, {2}, 0, 5}}));
    testing::write_file(*dir_ / "text.gif", "plain text, not a GIF");
    std::string three = testing::gif_bytes(2, 2, {{0, 0, 2, 2, {1, 1, 1, 1}, 0, 1},
                                                  {0, 0, 2, 2, {2, 2, 2, 2}, 0, 1},
                                                  {0, 0, 2, 2, {3, 3, 3, 3}, 0, 1}});
    // Two complete frames come before the cut, yet the load is expected to fail as a whole and not
    // to return those two.
    three.resize(three.size() - 4);  // cut inside the third frame's data
    testing::write_file(*dir_ / "damaged.gif", three);
    // A directory with a GIF name: the path exists, so the failure comes from reading it.
    fs::create_directories(*dir_ / "folder.gif");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const char* name) { return (*dir_ / name).string(); }
  // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite, so path() is
  // valid only between the two.
  static fs::path* dir_;
};
fs::path* GifCacheTest::dir_ = nullptr;

TEST_F(GifCacheTest, ComposesFramesByDisposal) {
  GifCache cache;
  auto gif = load_gif(cache, path("disposal.gif"), std::nullopt);
  ASSERT_TRUE(gif.has_value()) << model::message(gif.error());
  EXPECT_EQ((*gif)->width, 3u);
  EXPECT_EQ((*gif)->height, 1u);
  struct Expected {
    Pixels pixels;
    std::uint32_t delay_ms;
  };
  // GIF delays count hundredths of a second, so 2 becomes 20 ms and 150 becomes 1500 ms, with 10
  // ms as the lowest value.
  const Expected kFrames[] = {
      {row({R, R, R}), 10},   // delay 0 is raised to 10 ms
      {row({R, G, R}), 10},   // delay 1: 10 ms
      {row({B, T, R}), 20},   // green cleared to transparent before blue is drawn
      {row({R, T, R}), 1500},  // back to the picture before blue; transparent pixel keeps it
  };
  // Stops the test on a wrong count, since the loop below indexes the decoded frames by the size
  // of the expected table.
  ASSERT_EQ((*gif)->frames.size(), std::size(kFrames));
  for (std::size_t i = 0; i < std::size(kFrames); ++i) {
    SCOPED_TRACE(i);
    const auto& frame = (*gif)->frames[i];
    EXPECT_EQ(Pixels(frame.image.bytes().begin(), frame.image.bytes().end()), kFrames[i].pixels);
    EXPECT_EQ(frame.delay_ms, kFrames[i].delay_ms);
  }
}

TEST_F(GifCacheTest, SharesOneDecodePerCanonicalPath) {
  GifCache cache;
  auto one = load_gif(cache, path("one.gif"), std::nullopt);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)->frames.size(), 1u);
  EXPECT_EQ((*one)->frames[0].delay_ms, 50u);
  // The bare file name in the next load can be found only from inside this directory.
  testing::WorkingDirectory cwd(*dir_);
  auto again = load_gif(cache, "one.gif", std::nullopt);
  ASSERT_TRUE(again.has_value());
  // Compares the two handles and not the pixels: a second decode would give equal frames in
  // another object and fail here.
  EXPECT_EQ(*again, *one);
}

TEST_F(GifCacheTest, ReportsFailuresWithTheSourceAsWritten) {
  // The sample directory itself is allowed, so the file cases get past the root check and fail at
  // reading or decoding.
  const AssetRoots roots = std::vector<std::string>{dir_->string()};
  GifCache cache;
  struct Case {
    std::string source;
    RenderError expected;
  };
  // Worked out against the current directory, which must stay the same until the load. The
  // expected message repeats this relative spelling and not the resolved path.
  const std::string relative = (fs::relative(*dir_, fs::current_path()) / "text.gif").string();
  const Case kCases[] = {
      {relative, RenderError::scene("GIF decode '" + relative + "': Data is not in GIF format")},
      {path("folder.gif"),
       RenderError::scene("GIF read '" + path("folder.gif") + "': Is a directory (os error 21)")},
      {path("damaged.gif"), RenderError::scene("GIF frame error: Failed to read from given file")},
      {"data:image/gif;base64,R0lGOD",
       RenderError::media_asset("data:image/gif;base64,R0lGOD",
                                "only local paths and file:// URIs are supported")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(load_gif(cache, c.source, roots), std::unexpected(c.expected));
    // failures are not cached: the same error comes again
    EXPECT_EQ(load_gif(cache, c.source, roots), std::unexpected(c.expected));
  }
}

TEST(GifDecoding, BoundsMemory) {
  // The only frame is 1x1, but the screen counts: 4000 * 4000 * 4 = 64000000 bytes, over the
  // 50000000 allowed.
  const std::string big = testing::gif_bytes(4000, 4000, {{0, 0, 1, 1, {1}, 0, 1}});
  auto screen = decode_gif({reinterpret_cast<const std::uint8_t*>(big.data()), big.size()});
  ASSERT_FALSE(screen.has_value());
  EXPECT_EQ(screen.error().kind, GifDecodeError::Kind::Open);
  EXPECT_EQ(screen.error().text,
            "GIF screen of 4000x4000 pixels exceeds the decoder memory limit of 50000000 bytes");

  // Three 1x1 frames need 12 bytes: a limit of 12 admits them, 11 does not.
  const std::string three = testing::gif_bytes(1, 1, {{0, 0, 1, 1, {1}, 0, 1},
                                                      {0, 0, 1, 1, {2}, 0, 1},
                                                      {0, 0, 1, 1, {3}, 0, 1}});
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(three.data()), three.size()};
  // SIZE_MAX keeps the second argument from refusing anything, so the result depends on the third,
  // the total for all frames. The span only views the string three, which must outlive these
  // calls.
  EXPECT_EQ(decode_gif(bytes, SIZE_MAX, 12).value().size(), 3u);
  auto over = decode_gif(bytes, SIZE_MAX, 11);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, GifDecodeError::Kind::Frame);
  EXPECT_EQ(over.error().text, "decoded frames exceed the limit of 11 bytes");
}

}  // namespace
}  // namespace orvane::media
