#include "render/video_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <string>

#include "probe_support.h"
#include "scene/pixmap.h"

namespace orvane::render {
namespace {

namespace fs = std::filesystem;
using orvane::render::testing::file_mode;
using orvane::render::testing::probe;
using orvane::render::testing::ScopedUmask;

// A native-like source: drawn in parallel, labelled "native", no counters.
FrameSource gradient_frames(std::uint32_t width, std::uint32_t height) {
  FrameSource source;
  source.draw = [width, height](std::uint32_t frame) -> std::expected<model::RgbaImage, model::RenderError> {
    auto image = model::RgbaImage::create(width, height);
    auto bytes = image->bytes();
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = static_cast<std::uint8_t>(frame * 20);
      bytes[i + 1] = static_cast<std::uint8_t>(i % 251);
      bytes[i + 2] = 64;
      bytes[i + 3] = 255;
    }
    return std::move(*image);
  };
  return source;
}

std::size_t leftover_temporaries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    n += entry.path().filename().string().starts_with(".orvane-render-");
  return n;
}

class VideoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("video_writer-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    old_path_ = std::getenv("PATH");
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // An `ffmpeg` first on PATH that runs `script` (and leaves a marker).
  void stub_ffmpeg(const std::string& script) {
    const fs::path stub = dir_ / "bin" / "ffmpeg";
    std::ofstream(stub) << "#!/bin/sh\ntouch '" << (dir_ / "stub-ran").string() << "'\n"
                        << script << "\n";
    fs::permissions(stub, fs::perms::owner_all);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }

  RenderOptions options(const std::string& name, VideoCodec codec = VideoCodec::H264) {
    RenderOptions o = RenderOptions::make(64, 48, 12, (dir_ / name).string(), 24.0);
    o.codec = codec;
    o.hw_accel = HwAccel::Disabled;
    o.preset = "ultrafast";
    o.concurrency = 2;
    return o;
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(VideoWriterTest, EncodesEveryFrameAndKeepsTargetPermissions) {
  const ScopedUmask mask(022);  // a new file would get 0644
  const std::string target = (dir_ / "clip.mp4").string();
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0640));
  auto events = std::make_shared<std::vector<RenderEvent>>();
  RenderOptions o = options("clip.mp4");
  o.callbacks.on_event =
      std::make_shared<const EventObserver>([events](const RenderEvent& e) { events->push_back(e); });
  auto result = write_video_output(o, gradient_frames(64, 48));
  ASSERT_TRUE(result) << model::message(result.error());
  EXPECT_EQ(probe(target, "stream=codec_name,width,height,nb_read_frames"), "h264,64,48,12\n");
  EXPECT_EQ(file_mode(target), 0640u);
  EXPECT_EQ(leftover_temporaries(dir_), 0u);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].backend, "native");
  EXPECT_EQ((*events)[0].frames, 12u);
}

// A source with parallelism of its own (the browser workers): each frame is
// drawn on the calling thread, only after the previous one was written and
// reported, whatever the worker count; the event carries the source's label and
// the growth of its counters over the render.
TEST_F(VideoWriterTest, OneAtATimeSourceDrawsInTurnOnTheCallingThread) {
  RenderOptions o = options("turns.mp4");
  o.frame_count = 4;
  o.frame_start = 10;
  o.frame_step = 3;
  o.concurrency = 8;
  std::mutex lock;
  std::vector<std::string> steps;
  auto note = [&](std::string step) {
    std::lock_guard guard(lock);
    steps.push_back(std::move(step));
  };
  o.callbacks.on_progress = std::make_shared<const ProgressObserver>(
      [&](const model::ProgressEvent& e) { note("wrote " + std::to_string(e.frame)); });
  std::vector<RenderEvent> events;
  o.callbacks.on_event =
      std::make_shared<const EventObserver>([&events](const RenderEvent& e) { events.push_back(e); });

  FrameSource source = gradient_frames(64, 48);
  std::atomic<std::uint64_t> hits = 5;
  const auto caller = std::this_thread::get_id();
  source.draw = [&, gradient = source.draw](std::uint32_t frame) {
    note("drew " + std::to_string(frame) + (std::this_thread::get_id() == caller ? "" : " elsewhere"));
    hits += 2;
    // Work buffers left in the drawing thread's pool, as rasterizing leaves them.
    scene::recycle_buffer(std::move(*scene::try_allocate(std::size_t{24} << 20)));
    return gradient(frame);
  };
  source.flight = FrameFlight::kOneAtATime;
  source.backend = SourceBackend::kBrowser;
  source.stats = [&hits] {
    return FrameSourceStats{.cache_hits = hits, .cache_misses = 3, .request_ns = hits * 1000000};
  };
  auto result = write_video_output(o, std::move(source));
  ASSERT_TRUE(result) << model::message(result.error());

  EXPECT_EQ(steps, (std::vector<std::string>{"drew 10", "wrote 10", "drew 13", "wrote 13", "drew 16",
                                             "wrote 16", "drew 19", "wrote 19"}));
  EXPECT_EQ(probe((dir_ / "turns.mp4").string(), "stream=nb_read_frames"), "4\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].backend, "browser");
  EXPECT_EQ(events[0].cache_hits, 8u);
  EXPECT_EQ(events[0].cache_misses, 0u);
  EXPECT_EQ(events[0].browser_request_ms, 8.0);
  // The caller's pool was trimmed when the render ended.
  EXPECT_LE(scene::pooled_buffer_bytes(), scene::kBufferPoolReserveBytes);
}

// A new video gets the mode of any new file under the umask (readable by
// others under 022), not its temporary file's private 0600.
TEST_F(VideoWriterTest, NewTargetGetsTheModeOfANewFileAndIsScaled) {
  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}}) {
    SCOPED_TRACE(mask);
    const ScopedUmask scoped(mask);
    const std::string name = "small-" + std::to_string(mask) + ".webm";
    RenderOptions o = options(name, VideoCodec::Vp9);
    o.scale = 0.5;
    auto result = write_video_output(o, gradient_frames(64, 48));
    ASSERT_TRUE(result) << model::message(result.error());
    const std::string target = (dir_ / name).string();
    EXPECT_EQ(probe(target, "stream=codec_name,width,height,nb_read_frames"), "vp9,32,24,12\n");
    EXPECT_EQ(file_mode(target), mode);
  }
}

TEST_F(VideoWriterTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  const std::string fifo = (fs::canonical(dir_) / "sound.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* name;
    const char* stub;  // nullptr: the real ffmpeg
    std::function<void(RenderOptions&)> edit;
    std::string message;
    int ffmpeg_started;  // -1: either (FFmpeg may be killed before it runs)
  };
  const Case kCases[] = {
      {"ffmpeg fails", "echo '  bad option' >&2; cat >/dev/null; exit 1", [](RenderOptions&) {},
       "Image encode error: FFmpeg exited with non-zero status Some(1): bad option", 1},
      {"ffmpeg killed", "cat >/dev/null; kill -9 $$", [](RenderOptions&) {},
       "Image encode error: FFmpeg exited with non-zero status None: ", 1},
      {"ffmpeg quits early", "exit 0", [](RenderOptions& o) { o.width = 1920, o.height = 1080; },
       "Image encode error: FFmpeg pipe write error: Broken pipe (os error 32)", 1},
      // its last words, not the blank line after them, follow the write error
      {"ffmpeg refuses and quits early", "printf 'detail\\n  disk full \\n\\n' >&2; exit 1",
       [](RenderOptions& o) { o.width = 1920, o.height = 1080; },
       "Image encode error: FFmpeg pipe write error: Broken pipe (os error 32); FFmpeg said: disk full",
       1},
      {"cancelled before start", "exit 0", [](RenderOptions& o) { o.callbacks.cancel->store(true); },
       "Render cancelled", 0},
      {"time-out of zero", "exit 0",
       [](RenderOptions& o) { o.callbacks.timeout = std::chrono::nanoseconds(0); },
       "Render timed out", 0},
      {"zero workers", "cat >/dev/null", [](RenderOptions& o) { o.concurrency = 0; },
       "Backend initialization failed: Render concurrency must be greater than zero", -1},
      {"invalid options", "exit 0", [](RenderOptions& o) { o.crf = 52; },
       "Backend initialization failed: CRF 52 exceeds the H264 maximum of 51", 0},
      // FFmpeg would wait for ever for a writer to open the FIFO.
      {"an audio input that is a FIFO", "cat >/dev/null",
       [&fifo](RenderOptions& o) { o.audio_tracks = {model::AudioTrack{.src = fifo}}; },
       "Media asset error for " + fifo + ": not a regular file", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "stub-ran");
    stub_ffmpeg(c.stub);
    const std::string target = (dir_ / "keep.mp4").string();
    std::ofstream(target) << "precious";
    RenderOptions o = options("keep.mp4");
    c.edit(o);
    auto result = write_video_output(o, gradient_frames(o.width, o.height));
    ASSERT_FALSE(result);
    EXPECT_EQ(model::message(result.error()), c.message);
    if (c.ffmpeg_started >= 0) {
      EXPECT_EQ(fs::exists(dir_ / "stub-ran"), c.ffmpeg_started == 1);
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_EQ(leftover_temporaries(dir_), 0u);
  }
}

// A target that exists but is not a regular file (after symbolic links) is
// refused before FFmpeg starts or a temporary file is made, and stays what it
// was: a rename would turn a FIFO or a device into a regular file.
TEST_F(VideoWriterTest, RefusesATargetThatIsNotARegularFile) {
  stub_ffmpeg("cat >/dev/null");
  for (const auto& [kind, target] : testing::special_targets(dir_ / "special")) {
    SCOPED_TRACE(kind);
    fs::remove(dir_ / "stub-ran");
    const mode_t type = testing::file_type(target);
    RenderOptions o = options("unused.mp4");
    o.output = target;
    auto result = write_video_output(o, gradient_frames(o.width, o.height));
    ASSERT_FALSE(result);
    EXPECT_EQ(model::message(result.error()),
              "Image encode error: Output path exists and is not a regular file: " + target);
    EXPECT_FALSE(fs::exists(dir_ / "stub-ran"));
    EXPECT_EQ(testing::file_type(target), type);
    EXPECT_EQ(leftover_temporaries(dir_ / "special"), 0u);
  }
}

// The replaced file's permission bits are kept, its set-user-ID, set-group-ID
// and sticky bits are not.
TEST_F(VideoWriterTest, ReplacedTargetKeepsOnlyItsPermissionBits) {
  const std::string target = (dir_ / "special-bits.mp4").string();
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 07755), 0);
  RenderOptions o = options("special-bits.mp4");
  o.frame_count = 2;
  auto result = write_video_output(o, gradient_frames(64, 48));
  ASSERT_TRUE(result) << model::message(result.error());
  EXPECT_EQ(file_mode(target), 0755u);
}

TEST_F(VideoWriterTest, AudioMixIsAcceptedByFfmpeg) {
  const std::string wav = (dir_ / "tone.wav").string();
  const std::vector<std::string> make = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=1", wav};
  ASSERT_TRUE(base::run_to_completion(make));
  struct Case {
    VideoCodec codec;
    const char* name;
    const char* audio_codec;
  };
  const Case kCases[] = {{VideoCodec::H264, "mix.mp4", "aac"},
                         {VideoCodec::Vp9, "mix.webm", "opus"},
                         {VideoCodec::ProRes, "mix.mov", "pcm_s16le"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderOptions o = options(c.name, c.codec);
    o.audio_tracks = {
        model::AudioTrack{.src = wav, .volume_keyframes = {{0, 0}, {0.3, 1}}, .volume = 0.8},
        model::AudioTrack{.src = "file://" + wav, .timeline_start = 0.25, .playback_rate = 1.5,
                          .loop = true}};
    auto result = write_video_output(o, gradient_frames(64, 48));
    ASSERT_TRUE(result) << model::message(result.error());
    const std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "a:0",
                                           "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                           (dir_ / c.name).string()};
    auto out = base::run_to_completion(argv);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, std::string(c.audio_codec) + "\n");
  }
}

// The sound of the file at `path` decoded to 16-bit PCM; empty when FFmpeg fails.
std::string decoded_sound(const std::string& path) {
  const std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0",
                                         "-f", "s16le", "-"};
  auto out = base::run_to_completion(argv);
  return out && out->status.success() ? out->out : "";
}

// The program `name` in the directories of `search_path`, or empty.
std::string program_in(const std::string& search_path, const std::string& name) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    const std::size_t end = std::min(search_path.find(':', start), search_path.size());
    const fs::path candidate = fs::path(search_path.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// One file named by two tracks, one of them looped, is two inputs with
// offsets of their own: the mix is the one two copies of the file make (with
// a shared offset, each input would skip what the other read).
TEST_F(VideoWriterTest, OneFileTwiceIsReadAsTwoIndependentInputs) {
  const std::string wav = (dir_ / "short.wav").string();
  const std::vector<std::string> make = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=0.3", wav};
  ASSERT_TRUE(base::run_to_completion(make));
  fs::copy_file(wav, dir_ / "copy.wav");
  const auto mix_of = [&](const std::string& name, const std::string& second) {
    RenderOptions o = options(name, VideoCodec::ProRes);  // PCM: the mix decodes exactly
    o.audio_tracks = {model::AudioTrack{.src = wav, .volume = 0.5},
                      model::AudioTrack{.src = second, .timeline_start = 0.1, .volume = 0.5,
                                        .playback_rate = 1.5, .loop = true}};
    auto result = write_video_output(o, gradient_frames(64, 48));
    EXPECT_TRUE(result) << model::message(result.error());
    return decoded_sound((dir_ / name).string());
  };
  const std::string copies = mix_of("copies.mov", (dir_ / "copy.wav").string());
  ASSERT_GT(copies.size(), 40000u);  // 0.5 s of 16-bit samples at 44.1 or 48 kHz
  EXPECT_EQ(mix_of("twice.mov", wav), copies);
}

// The file is swapped for a FIFO after the writer checked it and before FFmpeg
// starts (a stand-in `ffmpeg` renames the FIFO over it, then runs the real
// one): FFmpeg still reads the checked file, and the render finishes. Reading
// the path, it would wait on the FIFO until the time-out.
TEST_F(VideoWriterTest, AudioSwappedForAFifoAfterTheCheckIsStillRead) {
  const std::string ffmpeg = program_in(old_path_, "ffmpeg");
  ASSERT_FALSE(ffmpeg.empty());
  const std::string wav = (dir_ / "tone.wav").string();
  const std::vector<std::string> make = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=1", wav};
  ASSERT_TRUE(base::run_to_completion(make));
  const auto render = [&](const std::string& name) {
    RenderOptions o = options(name, VideoCodec::ProRes);
    o.audio_tracks = {model::AudioTrack{.src = wav, .volume = 0.7}};
    o.callbacks.timeout = std::chrono::seconds(60);
    auto result = write_video_output(o, gradient_frames(64, 48));
    EXPECT_TRUE(result) << model::message(result.error());
    return decoded_sound((dir_ / name).string());
  };
  const std::string plain = render("plain.mov");
  ASSERT_FALSE(plain.empty());

  const std::string fifo = (dir_ / "swap.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  stub_ffmpeg("mv -f '" + fifo + "' '" + wav + "'\nexec '" + ffmpeg + "' \"$@\"");
  EXPECT_EQ(render("swapped.mov"), plain);
  EXPECT_TRUE(fs::exists(dir_ / "stub-ran"));
  EXPECT_TRUE(fs::is_fifo(wav));
}

TEST_F(VideoWriterTest, MissingFfmpeg) {
  ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  auto result = write_video_output(options("x.mp4"), gradient_frames(64, 48));
  ASSERT_FALSE(result);
  EXPECT_EQ(model::message(result.error()),
            "Backend initialization failed: Failed to spawn FFmpeg: No such file or directory "
            "(os error 2)\nIs ffmpeg installed?");
}

TEST_F(VideoWriterTest, TemporaryNames) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string target;
    std::string pattern;
  };
  // The owner tag: this process's ID, its start time, its PID and time
  // namespaces and its boot.
  const std::string name = R"(\.orvane-render-)" + std::to_string(::getpid()) +
                           R"(_[1-9][0-9]*_[1-9][0-9]*_[0-9]+_[0-9a-f]{16}_[A-Za-z0-9]{6})";
  const Case kCases[] = {
      {"x.mp4", std::regex_replace(cwd, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "/" + name +
                    R"(\.mp4)"},
      {dir_.string() + "/noext", R"(.*/video_writer-[0-9]+/)" + name},
      {dir_.string() + "/.mp4", R"(.*/video_writer-[0-9]+/)" + name},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    auto file = create_temporary_output(c.target);
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::regex_match(file->path(), std::regex(c.pattern))) << file->path();
  }
  auto missing = create_temporary_output("/no/such/dir/x.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(model::message(missing.error()),
            "Image encode error: Failed to create temporary output beside /no/such/dir/x.mp4: No "
            "such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::render
