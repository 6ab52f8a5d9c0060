// Frames per second of a 1080p video node over 300 sequential frames: the
// decoder pool must keep the frames flowing from one FFmpeg process instead of
// starting one per frame. Makes its own 10-second 1920x1080 30 fps test video
// (in $TMPDIR, or /tmp) with the ffmpeg program, then asks the video cache for
// frames 0..299 at 30 fps, as a render's frame jobs would in order.
//
//   orvane_bench_video [video-file]   (an existing file is used as given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "media/video_cache.h"

namespace {

constexpr int kFrames = 300;
constexpr double kFps = 30.0;

bool make_video(const std::string& path) {
  const std::vector<std::string> arguments = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
      "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v", "libx264", "-preset", "veryfast",
      "-pix_fmt", "yuv420p", path};
  auto run = orvane::base::run_to_completion(arguments);
  return run && run->status.success();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    path = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "orvane-bench-1080p.mp4").string();
    if (!std::filesystem::exists(path)) {
      std::printf("making %s ...\n", path.c_str());
      if (!make_video(path)) {
        std::fprintf(stderr, "could not make the test video with ffmpeg\n");
        return 1;
      }
    }
  }
  path = std::filesystem::canonical(path).string();

  orvane::media::VideoCache cache;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first{};
  for (int frame = 0; frame < kFrames; ++frame) {
    auto image = cache.frame_at(path, false, std::nullopt, frame / kFps, kFps);
    if (!image) {
      std::fprintf(stderr, "frame %d: %s\n", frame, orvane::model::message(image.error()).c_str());
      return 1;
    }
    if (frame == 0) first = std::chrono::steady_clock::now() - start;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double first_ms = std::chrono::duration<double, std::milli>(first).count();
  std::printf("%d frames of 1920x1080 in %.3f s: %.1f frames/s (first frame, probe and start: %.0f ms)\n",
              kFrames, seconds, kFrames / seconds, first_ms);
  std::printf("FFmpeg decoder processes started: %llu\n",
              static_cast<unsigned long long>(cache.decoders_started()));
  return cache.decoders_started() == 1 ? 0 : 2;
}
