// Times, in one run on this machine, HelloWorld 1920x1080, 180 frames, H.264
// crf 18 preset fast:
//  1. the whole render: every core drawing (and converting to yuv420p) while
//     FFmpeg encodes;
//  2. FFmpeg alone encoding the same frames as raw RGBA read from a file: the
//     floor for any engine that hands RGBA to FFmpeg;
//  3. FFmpeg alone encoding them as raw yuv420p read from a file: the
//     encoder's own limit;
// and 4. the frame pipeline drawing into a null sink (no encoder), as frames/s;
// each `runs` times, alternating 1 to 4. Prints the medians, the median of the
// ratios within each round, and the peak memory of the engine process and of
// FFmpeg during a render.
//
//   orvane_bench_render [runs]   (default 5)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/process.h"
#include "base/temporary_file.h"
#include "base/yuv420p.h"
#include "composition/registry.h"
#include "media/image_cache.h"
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "bench failed: %s\n", text.c_str());
  std::exit(1);
}

// Peak resident memory in MiB of this process or of its largest reaped child.
double peak_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// FFmpeg alone: `frame_bytes`-sized frames read from `raw` and written through
// the same enlarged pipe the writer uses, with `argv`.
double ffmpeg_alone(std::vector<std::string> argv, const std::string& raw_path,
                    std::size_t frame_bytes) {
  argv.insert(argv.begin(), "ffmpeg");
  const auto start = Clock::now();
  auto child = base::ChildProcess::spawn(argv, {base::Stdio::Pipe, base::Stdio::Null, base::Stdio::Pipe});
  if (!child) fail("spawn ffmpeg");
  base::StreamDrainer errors(std::move(child->stderr_pipe()));
  base::UniqueFd input = std::move(child->stdin_pipe());
  base::enlarge_pipe(input.get());
  base::UniqueFd raw(::open(raw_path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::byte> frame(frame_bytes);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    if (::pread(raw.get(), frame.data(), frame.size(), static_cast<off_t>(f) * frame.size()) !=
        static_cast<ssize_t>(frame.size()))
      fail("raw read");
    if (!base::write_all(input.get(), frame).written()) fail("pipe write");
  }
  input.reset();
  auto status = child->wait();
  if (!status || !status->success()) fail("ffmpeg: " + errors.finish().text);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string dir = base::system_temp_dir() + "/orvane-bench-render";
  std::filesystem::create_directories(dir);
  const auto registry = composition::builtin_compositions();

  render::RenderConfig config;
  config.output = dir + "/render.mp4";
  config.composition = "HelloWorld";
  config.width = kWidth;
  config.height = kHeight;
  config.duration = kFrames;
  config.hw_accel = render::HwAccel::Disabled;
  auto render_once = [&] {
    const auto start = Clock::now();
    auto rendered = render::run_render({}, {}, config, registry);
    if (!rendered) fail(rendered.error().text);
    return seconds_since(start);
  };
  // A first render warms the caches; the peak memory is that of a render alone.
  const double first_render_s = render_once();
  const double engine_peak = peak_mib(RUSAGE_SELF);
  const double ffmpeg_peak = peak_mib(RUSAGE_CHILDREN);

  // The same frames, drawn once into raw files.
  const auto composition = registry.get_composition("HelloWorld");
  if (!composition) fail("no HelloWorld");
  const model::VideoConfig video{30.0, kWidth, kHeight, kFrames};
  auto frames = (*composition)->build(nlohmann::json::object(), video);
  if (!frames) fail("build");
  auto native = render::make_native_backend(media::kDefaultImageCacheBytes, std::nullopt);
  if (!native) fail(model::message(native.error()));
  const render::FrameDrawer draw = render::native_frame_drawer(
      **native, **frames, std::make_shared<render::FirstFrameSlot>(), video);
  const std::string rgba_path = dir + "/frames.rgba", yuv_path = dir + "/frames.yuv";
  const std::size_t yuv_bytes = base::yuv420p_byte_count(kWidth, kHeight);
  {
    base::UniqueFd rgba(::open(rgba_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    base::UniqueFd yuv(::open(yuv_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::uint8_t> converted(yuv_bytes);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      auto image = draw(f);
      if (!image) fail(model::message(image.error()));
      base::rgba_to_yuv420p(image->bytes(), kWidth, kHeight, converted);
      if (!base::write_all(rgba.get(), std::as_bytes(image->bytes())).written() ||
          !base::write_all(yuv.get(), std::as_bytes(std::span(converted))).written())
        fail("raw write");
    }
  }
  render::RenderOptions options = render::RenderOptions::make(kWidth, kHeight, kFrames,
                                                               dir + "/ffmpeg-only.mp4", 30.0);
  options.hw_accel = render::HwAccel::Disabled;
  const std::vector<std::string> yuv_args = render::build_ffmpeg_args(options);
  std::vector<std::string> rgba_args = yuv_args;
  rgba_args[6] = "rgba";  // the head's input pixel format

  base::UniqueFd null_sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  render::RenderOptions sink_options =
      render::RenderOptions::make(kWidth, kHeight, kFrames, "/dev/null", 30.0);
  auto null_sink_once = [&] {
    // A pool of one thread a core beside the writing thread, built for each run
    // as the render builds it (and trims the buffer pools when it ends).
    render::RenderPool pool(render::default_worker_count());
    const render::PipelineContext context{sink_options, Clock::now(), draw, {kWidth, kHeight},
                                          render::InputPixelFormat::Yuv420p};
    const auto start = Clock::now();
    auto piped = render::render_frames_to_pipe(pool.arena(), kFrames, render::default_worker_count(),
                                               context, null_sink.get());
    if (!piped) fail(model::message(piped.error()));
    return kFrames / seconds_since(start);
  };

  std::vector<double> render_s, rgba_s, yuv_s, sink_fps;
  for (int r = 0; r < runs; ++r) {
    render_s.push_back(render_once());
    rgba_s.push_back(ffmpeg_alone(rgba_args, rgba_path, std::size_t{kWidth} * kHeight * 4));
    yuv_s.push_back(ffmpeg_alone(yuv_args, yuv_path, yuv_bytes));
    sink_fps.push_back(null_sink_once());
  }
  std::filesystem::remove_all(dir);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const auto s = [](double v) { return base::fixed(v, 2); };
  std::printf("cores: %zu, load average at the end: %s\n", render::default_worker_count(),
              base::fixed(load[0], 1).c_str());
  std::printf("HelloWorld 1920x1080, 180 frames, H.264 crf 18 preset fast; medians of %d runs\n", runs);
  std::printf("render (draw + convert + encode):      %s s  (first, cold: %s s)\n",
              s(median(render_s)).c_str(), s(first_render_s).c_str());
  std::printf("ffmpeg alone, RGBA frames from a file: %s s\n", s(median(rgba_s)).c_str());
  std::printf("ffmpeg alone, yuv420p from a file:     %s s\n", s(median(yuv_s)).c_str());
  // Ratios within each round (the three ran back to back under the same load).
  std::vector<double> to_rgba, to_yuv;
  for (int r = 0; r < runs; ++r) {
    to_rgba.push_back(render_s[r] / rgba_s[r]);
    to_yuv.push_back(render_s[r] / yuv_s[r]);
  }
  std::printf("ratio render / RGBA floor:             %s (median of the rounds' ratios)\n",
              s(median(to_rgba)).c_str());
  std::printf("ratio render / yuv420p limit:          %s\n", s(median(to_yuv)).c_str());
  std::printf("pipeline into a null sink:             %s frames/s\n",
              base::fixed(median(sink_fps), 1).c_str());
  std::printf("peak memory: engine %s MiB, FFmpeg %s MiB\n", base::fixed(engine_peak, 0).c_str(),
              base::fixed(ffmpeg_peak, 0).c_str());
  return 0;
}
