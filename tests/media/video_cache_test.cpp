#include "media/video_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "../child_peak_memory.h"
#include "media/media_formats.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;

TEST(VideoFrameIndex, MapsTimeToFrames) {
  struct Case {
    const char* name;
    double time, fps;
    bool loop;
    std::optional<double> duration;
    std::uint64_t index;
  };
  const Case kCases[] = {
      {"looped past the end", 12.5, 30, true, 10.0, 75},
      {"unlooped past the end stops at the last frame", 12.5, 30, false, 10.0, 299},
      {"last frame of a fractional duration", 99.0, 30, false, 10.01, 300},
      {"no duration: the loop flag has no effect", 1000.0, 30, true, std::nullopt, 30000},
      {"negative zero", -0.0, 30, false, 10.0, 0},
      {"halves round away from zero", 0.05, 10, false, std::nullopt, 1},
      {"a non-positive duration counts as none", 7.0, 10, true, 0.0, 70},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(video_frame_index(c.time, c.fps, c.loop, c.duration), c.index);
  }
  EXPECT_EQ(fps_micros(30.0), 30000000u);
  EXPECT_EQ(fps_micros(30.0000001), 30000000u);
  EXPECT_EQ(fps_micros(1e-9), 1u);
}

// The decoder reads the checked file through its first passed descriptor, as
// one of the allowed formats only.
TEST(VideoDecoderArguments, StartAndRateInFixedNotation) {
  EXPECT_EQ(video_decoder_arguments(0, 30.0, "/dev/fd/3"),
            (std::vector<std::string>{"ffmpeg", "-hide_banner", "-loglevel", "error", "-format_whitelist",
                                      std::string(kMediaDemuxers), "-i", "/dev/fd/3", "-map",
                                      "0:v:0", "-vf", "fps=30.000000000", "-an", "-sn", "-dn", "-f",
                                      "rawvideo", "-pix_fmt", "rgba", "pipe:1"}));
  const auto seek = video_decoder_arguments(151, 30.0, "/dev/fd/3");
  ASSERT_GE(seek.size(), 6u);
  EXPECT_EQ(seek[4], "-ss");
  EXPECT_EQ(seek[5], "5.033333333");
}

// Every pixel of clip frame N is grey N*5.
std::uint8_t grey_of(const SharedImage& frame) { return frame->bytes()[0]; }

class VideoCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::video_fixtures().ok);
    clip_ = testing::video_fixtures().clip.string();
  }
  std::string clip_;
};

TEST_F(VideoCacheTest, ReadsForwardAndRestartsOnlyWhenNeeded) {
  VideoCache cache;
  constexpr double kFps = 5.0;  // the clip's own rate; the window is 25 frames
  struct Step {
    const char* name;
    double time;
    std::uint8_t grey;
    std::uint64_t started;  // decoder processes started so far
  };
  const Step kSteps[] = {
      {"frame 30 is beyond the window: the first decoder starts there", 6.0, 150, 1},
      {"frame 33 reads forward", 6.6, 165, 1},
      {"frame 31 was read on the way: cached", 6.2, 155, 1},
      {"frame 5 lies behind the decoder: restart at 5", 1.0, 25, 2},
      {"frame 30 is still cached", 6.0, 150, 2},
      {"frame 20 is 14 ahead of the decoder: reads forward", 4.0, 100, 2},
      {"frame 39, the last, beyond the end without looping: reads forward", 20.0, 195, 2},
      {"looping wraps 9.0 s to frame 5", 9.0 + 0.0, 25, 2},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    auto frame = cache.frame_at(clip_, std::string_view(step.name).starts_with("looping"), std::nullopt,
                                step.time, kFps);
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    EXPECT_EQ((*frame)->width(), 16u);
    EXPECT_EQ((*frame)->height(), 8u);
    EXPECT_EQ(grey_of(*frame), step.grey);
    EXPECT_EQ(cache.decoders_started(), step.started);
  }
  // The same frame again is the same shared image.
  auto a = cache.frame_at(clip_, false, std::nullopt, 1.0, kFps);
  auto b = cache.frame_at(clip_, false, std::nullopt, 1.0, kFps);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
}

// The file is swapped for a FIFO after frame_at() checked it and before
// ffprobe runs (a stand-in `ffprobe` first on PATH renames the FIFO over it,
// then runs the real one): ffprobe and the decoder, which seeks to frame 30,
// read the checked file. Reading the path, either would wait on the FIFO for
// ever, so the test runs in a child that is killed after 60 s.
TEST_F(VideoCacheTest, FileSwappedForAFifoAfterTheCheckIsStillRead) {
  if (peak_memory::checked_in_child(1024 * 1024, std::chrono::seconds(60))) return;
  const fs::path dir = testing::fresh_dir("video-swap");
  const std::string video = (dir / "clip.mkv").string();
  fs::copy_file(clip_, video);
  const std::string fifo = (dir / "swap.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string old_path = std::getenv("PATH");
  fs::create_directories(dir / "bin");
  testing::write_file(dir / "bin" / "ffprobe", "#!/bin/sh\nmv -f '" + fifo + "' '" + video +
                                                   "'\nexport PATH='" + old_path + "'\nexec ffprobe \"$@\"\n");
  fs::permissions(dir / "bin" / "ffprobe", fs::perms::owner_all);
  ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);

  VideoCache cache;
  auto frame = cache.frame_at(video, false, std::nullopt, 6.0, 5.0);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  EXPECT_EQ(grey_of(*frame), 150);
  EXPECT_TRUE(fs::is_fifo(video));  // the stand-in ran
}

// The decoder looks at its file again before it starts: a file probed as a
// video when first met and rewritten since (its metadata is kept by path, so
// ffprobe does not run again) is refused when a new decoder starts on it, for
// its format or, of a sound-only format, for its size.
TEST_F(VideoCacheTest, ADecoderLooksAgainAtAFileRewrittenSinceItWasProbed) {
  const fs::path dir = testing::fresh_dir("video-rewritten");
  const std::string video = (dir / "clip.mp3").string();  // a Matroska video: the content decides
  struct Case {
    const char* name;
    std::function<void()> rewrite;
    RenderError error;
  };
  const Case kCases[] = {
      {"into a playlist",
       [&] { testing::write_file(video, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip_ + "\n"); },
       RenderError::security_violation(video, refused_format_reason("hls", "Apple HTTP Live Streaming"))},
      {"into a sparse file of zeros over the limit of sound files",
       [&] {
         testing::write_file(video, "");
         fs::resize_file(video, kMaxSoundFileBytes + 1);
       },
       RenderError::media_asset(video, "file of 536870913 bytes exceeds the limit of 536870912 bytes for sound "
                                       "files (format 'mp3')")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(video);
    fs::copy_file(clip_, video);
    VideoCache cache;
    auto first = cache.frame_at(video, false, std::nullopt, 1.0, 5.0);
    ASSERT_TRUE(first.has_value()) << model::message(first.error());
    EXPECT_EQ(grey_of(*first), 25);
    c.rewrite();
    EXPECT_EQ(cache.frame_at(video, false, std::nullopt, 1.0, 10.0), std::unexpected(c.error));
    EXPECT_EQ(cache.decoders_started(), 1u);
  }
  fs::remove(video);
}

// A frame larger than the whole frame cache (an 8192 x 4320 video's 141.6 MB
// against 128 MiB; here 512 bytes against 511) is drawn, only not kept: each
// request reads on from the decoder, and a frame behind it restarts it.
TEST_F(VideoCacheTest, FramesLargerThanTheCacheAreDeliveredUncached) {
  VideoCache cache(511);
  constexpr double kFps = 5.0;
  struct Step {
    double time;
    std::uint8_t grey;
    std::uint64_t started;
  };
  const Step kSteps[] = {{0.0, 0, 1}, {0.4, 10, 1}, {1.0, 25, 1}, {1.0, 25, 2}, {0.2, 5, 3}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.time);
    auto frame = cache.frame_at(clip_, false, std::nullopt, step.time, kFps);
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    EXPECT_EQ((*frame)->bytes().size(), 512u);
    EXPECT_EQ(grey_of(*frame), step.grey);
    EXPECT_EQ(cache.decoders_started(), step.started);
  }
}

TEST_F(VideoCacheTest, SamplesAtTheRenderRateAndAppliesRotation) {
  VideoCache cache;
  // At 10 fps the clip's frame 3 (0.6 s) is sample 6; 30.0 and 30.0000001 share a decoder.
  auto sampled = cache.frame_at(clip_, false, std::nullopt, 0.6, 10.0);
  ASSERT_TRUE(sampled.has_value()) << model::message(sampled.error());
  EXPECT_EQ(grey_of(*sampled), 15);
  ASSERT_TRUE(cache.frame_at(clip_, false, std::nullopt, 0.0, 30.0).has_value());
  ASSERT_TRUE(cache.frame_at(clip_, false, std::nullopt, 0.1, 30.0000001).has_value());
  EXPECT_EQ(cache.decoders_started(), 2u);

  auto rotated = cache.frame_at(testing::video_fixtures().rotated.string(), false, std::nullopt, 0.0, 10.0);
  ASSERT_TRUE(rotated.has_value()) << model::message(rotated.error());
  EXPECT_EQ((*rotated)->width(), 8u);
  EXPECT_EQ((*rotated)->height(), 16u);
}

TEST_F(VideoCacheTest, ChecksArgumentsFirst) {
  VideoCache cache;
  const std::string time_message = "video time must be finite and non-negative";
  const std::string rate_message = "video sampling FPS must be finite and greater than zero";
  struct Case {
    double time, fps;
    std::string reason;
  };
  const Case kCases[] = {{std::nan(""), 30, time_message}, {-1, 30, time_message},
                         {INFINITY, 30, time_message},     {0, 0, rate_message},
                         {0, -30, rate_message},           {0, INFINITY, rate_message}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reason);
    // The source as given, even a missing one: the checks come before the sandbox.
    EXPECT_EQ(cache.frame_at(" missing.mp4", false, std::nullopt, c.time, c.fps),
              std::unexpected(RenderError::media_asset(" missing.mp4", c.reason)));
  }
  EXPECT_EQ(cache.frame_at("https://x/v.mp4", false, std::nullopt, 0, 30),
            std::unexpected(RenderError::media_asset("https://x/v.mp4",
                                                     "only local paths and file:// URIs are supported")));
  const std::string text = (testing::video_fixtures().dir / "notes.txt").string();
  testing::write_file(text, "not a video");
  auto probe_failure = cache.frame_at(text, false, std::nullopt, 0, 30);
  ASSERT_FALSE(probe_failure.has_value());
  EXPECT_TRUE(probe_failure.error().reason.starts_with("FFprobe failed: ")) << probe_failure.error().reason;
  EXPECT_EQ(cache.decoders_started(), 0u);
}

std::string copy(int i) {
  return (testing::video_fixtures().dir / ("clip-" + std::to_string(i) + ".mkv")).string();
}

// The processes this test program started and has not reaped yet, zombies
// included: every /proc entry whose parent is this process.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, so read after its ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// Frames of 4 MiB, more than a pipe holds: after delivering a frame the
// decoder is blocked writing the next one, part of it already in the pipe.
TEST_F(VideoCacheTest, NeverLeavesDecoderProcessesBehind) {
  const fs::path dir = testing::fresh_dir("video-large");
  const std::string large = (dir / "large.mkv").string();
  ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=1024x1024:r=5:d=1", "-c:v", "ffv1", large}));
  ASSERT_TRUE(child_processes().empty());
  {
    // A reader that stops early: the cache goes while its decoder still has
    // frames to write.
    VideoCache cache;
    ASSERT_TRUE(cache.frame_at(large, false, std::nullopt, 0.0, 5.0).has_value());
    EXPECT_EQ(child_processes().size(), 1u);
  }
  EXPECT_TRUE(child_processes().empty());
  {
    VideoCache cache;
    ASSERT_TRUE(cache.frame_at(large, false, std::nullopt, 0.0, 5.0).has_value());
    const auto children = child_processes();
    ASSERT_EQ(children.size(), 1u);
    // Killed in the middle of frame 1: the part in the pipe is lost, the
    // process is reaped, and the decoder stays pooled failing the same way.
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);
    const auto lost = std::unexpected(
        RenderError::media_asset(large, "no decoded frame exists at frame 1 (failed to fill whole buffer)"));
    EXPECT_EQ(cache.frame_at(large, false, std::nullopt, 0.4, 5.0), lost);
    EXPECT_TRUE(child_processes().empty());
    EXPECT_EQ(cache.frame_at(large, false, std::nullopt, 0.6, 5.0), lost);
    EXPECT_EQ(cache.decoders_started(), 1u);
    EXPECT_EQ(cache.decoders_pooled(), 1u);
    // Frame 0 is still cached.
    EXPECT_TRUE(cache.frame_at(large, false, std::nullopt, 0.0, 5.0).has_value());
  }
  EXPECT_TRUE(child_processes().empty());
}

TEST_F(VideoCacheTest, PoolKeepsFourSourcesReplacingTheLeastRecentlyUsed) {
  VideoCache cache;
  for (int i = 3; i <= 7; ++i) {
    ASSERT_TRUE(cache.frame_at(copy(i), false, std::nullopt, 0.0, 5.0).has_value());
  }
  EXPECT_EQ(cache.decoders_started(), 5u);
  EXPECT_EQ(cache.decoders_pooled(), 4u);
  // clip-3's decoder was replaced; a frame it never decoded needs a new one...
  ASSERT_TRUE(cache.frame_at(copy(3), false, std::nullopt, 0.4, 5.0).has_value());
  EXPECT_EQ(cache.decoders_started(), 6u);
  // ...while clip-7's decoder is still pooled and reads on.
  ASSERT_TRUE(cache.frame_at(copy(7), false, std::nullopt, 0.4, 5.0).has_value());
  EXPECT_EQ(cache.decoders_started(), 6u);
}

// Four decoders kept busy: each reads a named pipe that has no writer yet, so
// its worker blocks inside the read while it holds the decoder. A fifth source
// then finds no idle decoder to replace.
TEST_F(VideoCacheTest, FailsWhenEveryPooledDecoderIsBusy) {
  // Four sources whose decoders stay busy: the files are copies of the clip
  // (the probe reads them), and the decoder first on PATH is a stand-in that
  // writes no frame until the gate file appears, then fails.
  const fs::path dir = testing::fresh_dir("video-busy");
  const fs::path gate = dir / "gate";
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "ffmpeg") << "#!/bin/sh\nwhile [ ! -e '" << gate.string()
                                         << "' ]; do sleep 0.02; done\necho stopped >&2\nexit 1\n";
  fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
  std::vector<std::string> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back((dir / ("busy-" + std::to_string(i) + ".mkv")).string());
    fs::copy_file(clip_, sources.back());
  }
  VideoCache cache;
  std::vector<std::thread> workers;
  std::vector<std::expected<SharedImage, RenderError>> results(4);
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&, i] { results[i] = cache.frame_at(sources[i], false, std::nullopt, 0.0, 5.0); });
  }
  while (cache.decoders_pooled() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(cache.frame_at(clip_, false, std::nullopt, 0.0, 5.0),
            std::unexpected(RenderError::media_asset(
                clip_, "video decoder source limit (4) reached; reduce render concurrency or active video sources")));

  // The gate opens: every decoder ends without a frame and fails.
  std::ofstream(gate) << "";
  for (std::thread& worker : workers) worker.join();
  ::setenv("PATH", old_path.c_str(), 1);
  for (const auto& result : results) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, "FFmpeg decode failed at frame 0: stopped");
  }
  // Now idle, they give way to the fifth source.
  auto fifth = cache.frame_at(clip_, false, std::nullopt, 0.0, 5.0);
  ASSERT_TRUE(fifth.has_value()) << model::message(fifth.error());
}

}  // namespace
}  // namespace orvane::media

namespace orvane::media {
namespace {

// Frame workers asking for interleaved frames at once each get the right frame,
// whatever order they take turns on the shared decoder in.
TEST_F(VideoCacheTest, ConcurrentWorkersGetTheirFrames) {
  VideoCache cache;
  constexpr int kWorkers = 4;
  constexpr int kFrames = 20;
  std::vector<std::thread> workers;
  std::vector<std::string> failures(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int frame = w; frame < kFrames; frame += kWorkers) {
        auto image = cache.frame_at(clip_, false, std::nullopt, frame / 5.0, 5.0);
        if (!image) {
          failures[w] += model::message(image.error()) + "\n";
        } else if (grey_of(*image) != frame * 5) {
          failures[w] += "frame " + std::to_string(frame) + " has grey " + std::to_string(grey_of(*image)) + "\n";
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[w], "") << "worker " << w;
  EXPECT_EQ(cache.decoders_pooled(), 1u);  // one file at one rate: one slot
}

}  // namespace
}  // namespace orvane::media
