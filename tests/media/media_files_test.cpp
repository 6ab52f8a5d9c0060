// How every loader opens the file a scene node names: only a regular file,
// without blocking, and (for the files read whole, and sound files) no larger
// than 512 MiB. A FIFO blocked a render for ever, a sparse file of 3 GiB was
// read whole, /dev/zero without end; a sparse file of zeros named .mp3 kept
// FFmpeg reading in proportion to its size.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "../child_peak_memory.h"
#include "media/audio_decoding.h"
#include "media/gif_cache.h"
#include "media/image_cache.h"
#include "media/lottie_cache.h"
#include "media/video_cache.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;

// One loader: its name and what it makes of `path`.
struct Loader {
  const char* name;
  std::function<std::expected<void, RenderError>(const std::string& path)> load;
  // The error for `source`, whose canonical path is `path`, refused for `reason`.
  std::function<RenderError(const std::string& source, const std::string& path, const std::string& reason)> error;
  // The sparse file of 3 GiB it is given (`sparse`, `sparse.svg` for the SVG
  // loader; `sparse.mp3` for video and sound, whose demuxer FFmpeg picks by
  // the name when the content says nothing), and the reason it is refused.
  const char* sparse;
  const char* too_large;
};

constexpr const char* kTooLarge = "file of 3221225472 bytes exceeds the limit of 536870912 bytes";

template <class T>
std::expected<void, RenderError> outcome(const std::expected<T, RenderError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

std::vector<Loader> loaders() {
  const auto image_asset = [](const std::string&, const std::string& path, const std::string& reason) {
    return RenderError::image_asset(path, reason);
  };
  const auto media_asset = [](const std::string&, const std::string& path, const std::string& reason) {
    return RenderError::media_asset(path, reason);
  };
  return {
      {"image", [](const std::string& p) { ImageCache cache; return outcome(load_image(cache, p, std::nullopt)); },
       image_asset, "sparse", kTooLarge},
      {"SVG image", [](const std::string& p) { ImageCache cache; return outcome(load_image(cache, p + ".svg", std::nullopt)); },
       [](const std::string&, const std::string& p, const std::string& r) {
         return RenderError::image_asset(p + ".svg", r);
       },
       "sparse", kTooLarge},
      {"GIF", [](const std::string& p) { GifCache cache; return outcome(load_gif(cache, p, std::nullopt)); },
       [](const std::string& source, const std::string&, const std::string& r) {
         return RenderError::scene("GIF read '" + source + "': " + r);
       },
       "sparse", kTooLarge},
      {"Lottie",
       [](const std::string& p) {
         LottieCache cache;
         return outcome(cache.render_frame(p, 8, 8, 0.0, model::LoopMode::Loop, std::nullopt));
       },
       [](const std::string&, const std::string& p, const std::string& r) {
         return RenderError::image_asset(p, "failed to read Lottie file: " + r);
       },
       "sparse", kTooLarge},
      {"video",
       [](const std::string& p) { VideoCache cache; return outcome(cache.frame_at(p, false, std::nullopt, 0.0, 30.0)); },
       media_asset, "sparse.mp3",
       "file of 3221225472 bytes exceeds the limit of 536870912 bytes for sound files (format 'mp3')"},
      // The audio visualiser's
      {"audio", [](const std::string& p) { AudioCache cache; return outcome(cache.load(p, std::nullopt)); },
       media_asset, "sparse.mp3", kTooLarge},
      // get_audio_spectrum's
      {"decoded audio", [](const std::string& p) { return outcome(decode_audio_file(p)); },
       [](const std::string& source, const std::string&, const std::string& r) {
         return RenderError::image_asset(source, "failed to open audio file: " + r);
       },
       "sparse.mp3", kTooLarge},
  };
}

// Run in a child that is killed after 30 s: a loader that waits on a FIFO
// fails the test instead of hanging it, and one that reads the sparse file
// whole goes over the memory bound.
TEST(MediaFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  if (peak_memory::checked_in_child(256 * 1024, std::chrono::seconds(30))) return;
  const fs::path dir = testing::fresh_dir("media-files");
  // Each name also with ".svg" appended, for the SVG loader.
  for (const char* name : {"fifo", "fifo.svg"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
  }
  fs::create_symlink(dir / "fifo", dir / "link");
  fs::create_symlink(dir / "fifo.svg", dir / "link.svg");
  // 3 GiB that cost nothing on disk.
  for (const char* name : {"sparse", "sparse.svg", "sparse.mp3"}) {
    testing::write_file(dir / name, "");
    fs::resize_file(dir / name, std::uint64_t{3} << 30);
  }
  for (const Loader& loader : loaders()) {
    SCOPED_TRACE(loader.name);
    for (const char* name : {"fifo", "link"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(loader.load((dir / name).string()),
                std::unexpected(loader.error((dir / name).string(), (dir / "fifo").string(), "not a regular file")));
    }
    const std::string sparse = (dir / loader.sparse).string();
    EXPECT_EQ(loader.load(sparse), std::unexpected(loader.error(sparse, sparse, loader.too_large)));
  }
  // A device, with no sandbox (permissive): looked at, never opened.
  const Loader zero = loaders().front();
  EXPECT_EQ(zero.load("/dev/zero"), std::unexpected(zero.error("/dev/zero", "/dev/zero", "not a regular file")));
}

}  // namespace
}  // namespace orvane::media
