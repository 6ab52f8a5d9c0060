// How every loader opens the file a scene node names: only a regular file,
// without blocking, and (for the files read whole) no larger than the
// decoders' 512 MiB. A FIFO blocked a render for ever, a sparse file of 3 GiB
// was read whole, /dev/zero without end.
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
  bool read_whole;  // held to the size limit (FFmpeg streams the others)
};

template <class T>
std::expected<void, RenderError> outcome(const std::expected<T, RenderError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

std::vector<Loader> loaders() {
  const auto image_asset = [](const std::string&, const std::string& path, const std::string& reason) {
    return RenderError::image_asset(path, reason);
  };
  return {
      {"image", [](const std::string& p) { ImageCache cache; return outcome(load_image(cache, p, std::nullopt)); },
       image_asset, true},
      {"SVG image", [](const std::string& p) { ImageCache cache; return outcome(load_image(cache, p + ".svg", std::nullopt)); },
       [](const std::string&, const std::string& p, const std::string& r) {
         return RenderError::image_asset(p + ".svg", r);
       },
       true},
      {"GIF", [](const std::string& p) { GifCache cache; return outcome(load_gif(cache, p, std::nullopt)); },
       [](const std::string& source, const std::string&, const std::string& r) {
         return RenderError::scene("GIF read '" + source + "': " + r);
       },
       true},
      {"Lottie",
       [](const std::string& p) {
         LottieCache cache;
         return outcome(cache.render_frame(p, 8, 8, 0.0, model::LoopMode::Loop, std::nullopt));
       },
       [](const std::string&, const std::string& p, const std::string& r) {
         return RenderError::image_asset(p, "failed to read Lottie file: " + r);
       },
       true},
      {"video",
       [](const std::string& p) { VideoCache cache; return outcome(cache.frame_at(p, false, std::nullopt, 0.0, 30.0)); },
       [](const std::string&, const std::string& p, const std::string& r) { return RenderError::media_asset(p, r); },
       false},
      {"audio", [](const std::string& p) { AudioCache cache; return outcome(cache.load(p, std::nullopt)); },
       [](const std::string&, const std::string& p, const std::string& r) {
         return RenderError::image_asset(p, "failed to open audio file: " + r);
       },
       false},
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
  for (const char* name : {"sparse", "sparse.svg"}) {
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
    if (loader.read_whole) {
      EXPECT_EQ(loader.load((dir / "sparse").string()),
                std::unexpected(loader.error((dir / "sparse").string(), (dir / "sparse").string(),
                                             "file of 3221225472 bytes exceeds the limit of 536870912 bytes")));
    }
  }
  // A device, with no sandbox (permissive): looked at, never opened.
  const Loader zero = loaders().front();
  EXPECT_EQ(zero.load("/dev/zero"), std::unexpected(zero.error("/dev/zero", "/dev/zero", "not a regular file")));
}

}  // namespace
}  // namespace orvane::media
