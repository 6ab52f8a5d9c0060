// Times, in one run on this machine:
//  1. the whole render: HelloWorld 1920x1080, 180 frames, H.264 crf 18 preset
//     fast, every core drawing while FFmpeg encodes;
//  2. FFmpeg alone encoding the same 180 raw frames (drawn beforehand into a
//     raw file) with the same arguments, fed through the same enlarged pipe;
//  3. the frame pipeline drawing into a null sink (no encoder), as frames/s.
// Prints the ratio of 1 to 2 and the core count.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/process.h"
#include "base/temporary_file.h"
#include "composition/registry.h"
#include "render/ffmpeg_args.h"
#include "render/frame_pipeline.h"
#include "render/native_backend.h"
#include "render/render_driver.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFrames = 180;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const std::string& text) {
  std::fprintf(stderr, "bench failed: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main() {
  const std::string dir = base::system_temp_dir() + "/orvane-bench-render";
  std::filesystem::create_directories(dir);
  const auto registry = composition::builtin_compositions();
  const auto composition = registry.get_composition("HelloWorld");
  if (!composition) return fail("no HelloWorld");
  const model::VideoConfig video{30.0, kWidth, kHeight, kFrames};
  auto frames = (*composition)->build(nlohmann::json::object(), video);
  if (!frames) return fail("build");
  auto native = render::make_native_backend(268435456, std::nullopt);
  if (!native) return fail(model::message(native.error()));
  const render::FrameDrawer draw = render::native_frame_drawer(
      **native, **frames, std::make_shared<render::FirstFrameSlot>(), video);

  // 1. The whole render.
  render::RenderConfig config;
  config.output = dir + "/render.mp4";
  config.composition = "HelloWorld";
  config.width = kWidth;
  config.height = kHeight;
  config.duration = kFrames;
  config.hw_accel = render::HwAccel::Disabled;
  auto start = Clock::now();
  auto rendered = render::run_render({}, {}, config, registry);
  const double render_s = seconds_since(start);
  if (!rendered) return fail(rendered.error().text);

  // 2. FFmpeg alone: the same frames, drawn beforehand into a raw file.
  const std::string raw_path = dir + "/frames.rgba";
  {
    base::UniqueFd raw(::open(raw_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      auto image = draw(f);
      if (!image) return fail(model::message(image.error()));
      if (base::write_all(raw.get(), std::as_bytes(image->bytes())) != 0) return fail("raw write");
    }
  }
  render::RenderOptions options = render::RenderOptions::make(kWidth, kHeight, kFrames,
                                                               dir + "/ffmpeg-only.mp4", 30.0);
  options.hw_accel = render::HwAccel::Disabled;
  std::vector<std::string> argv = render::build_ffmpeg_args(options);
  argv.insert(argv.begin(), "ffmpeg");
  start = Clock::now();
  {
    auto child = base::ChildProcess::spawn(argv, {base::Stdio::Pipe, base::Stdio::Null, base::Stdio::Pipe});
    if (!child) return fail("spawn ffmpeg");
    base::StreamDrainer errors(std::move(child->stderr_pipe()));
    base::UniqueFd input = std::move(child->stdin_pipe());
    base::enlarge_pipe(input.get());
    base::UniqueFd raw(::open(raw_path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::byte> frame(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      if (::pread(raw.get(), frame.data(), frame.size(), static_cast<off_t>(f) * frame.size()) !=
          static_cast<ssize_t>(frame.size()))
        return fail("raw read");
      if (base::write_all(input.get(), frame) != 0) return fail("pipe write");
    }
    input.reset();
    auto status = child->wait();
    if (!status || !status->success()) return fail("ffmpeg: " + errors.finish().text);
  }
  const double ffmpeg_s = seconds_since(start);
  std::filesystem::remove(raw_path);

  // 3. The pipeline into a null sink.
  tbb::task_arena pool(static_cast<int>(render::default_worker_count()), 0);
  base::UniqueFd null_sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  render::RenderOptions sink_options =
      render::RenderOptions::make(kWidth, kHeight, kFrames, "/dev/null", 30.0);
  const render::PipelineContext context{sink_options, Clock::now(), draw, {kWidth, kHeight}};
  start = Clock::now();
  auto piped = render::render_frames_to_pipe(pool, kFrames, render::default_worker_count(),
                                             context, null_sink.get());
  const double sink_s = seconds_since(start);
  if (!piped) return fail(model::message(piped.error()));

  std::printf("cores: %zu\n", render::default_worker_count());
  std::printf("render (draw + encode), 180 frames 1080p: %s s\n", base::fixed(render_s, 2).c_str());
  std::printf("ffmpeg alone, same frames and arguments:  %s s\n", base::fixed(ffmpeg_s, 2).c_str());
  std::printf("ratio render / ffmpeg alone:              %s\n",
              base::fixed(render_s / ffmpeg_s, 2).c_str());
  std::printf("pipeline into a null sink (no encoder):   %s frames/s\n",
              base::fixed(kFrames / sink_s, 1).c_str());
  std::filesystem::remove_all(dir);
  return 0;
}
