// Frames per second of a scene script against the same scene built natively:
// 400 shapes per frame (circles, rounded rectangles, a path, a gradient and a
// group), 1920x1080, 120 frames drawn by the frame pipeline on every core into
// a null sink. Also times the script runs alone (no drawing), on one thread.
// Prints both frame rates and their ratio.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/number_text.h"
#include "base/unique_fd.h"
#include "media/image_cache.h"
#include "render/frame_pipeline.h"
#include "render/native_backend.h"
#include "script/rhai_composition.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFrames = 120;
constexpr int kShapes = 400;

constexpr const char* kScript = R"rhai(
fn render(ctx, props) {
    let s = scene();
    let t = ctx.time;
    s.linear_gradient(0.0, 0.0, 1920.0, 1080.0, 30.0 * t, "#0f172a", "#1e3a8a");
    for i in 0..200 {
        let k = i.to_float();
        let x = 960.0 + (k * 7.3 + t * 90.0).sin() * (100.0 + k * 4.0);
        let y = 540.0 + (k * 3.1 + t * 60.0).cos() * (60.0 + k * 2.2);
        s.circle(x, y, 6.0 + (k % 9.0), "#f59e0b");
        s.round_rect(x * 0.5, y * 0.9, 24.0, 14.0, "rgba(255, 255, 255, 0.5)", 4.0);
    }
    let g = scene();
    g.rect(0.0, 0.0, 100.0, 100.0, "#22c55e");
    s.group(g, 200.0, 200.0, 1.5, t * 45.0, 0.8);
    s.path("M 100 900 Q 960 1000 1800 880", "", "white", 8.0, 1.0);
    s
}
)rhai";

// The same scene, built in C++.
class NativeScene final : public composition::FrameRenderer {
 public:
  std::expected<model::NodeList, composition::CompositionError> render_frame(std::uint32_t frame) const override {
    const double t = frame / 30.0;
    model::NodeList nodes;
    nodes.push_back(model::LinearGradient{.stops = {{0.0f, {0x0f, 0x17, 0x2a, 255}}, {1.0f, {0x1e, 0x3a, 0x8a, 255}}},
                                          .x = 0, .y = 0, .width = 1920, .height = 1080,
                                          .angle = static_cast<float>(30.0 * t)});
    for (int i = 0; i < kShapes / 2; ++i) {
      const double k = i;
      const double x = 960.0 + std::sin(k * 7.3 + t * 90.0) * (100.0 + k * 4.0);
      const double y = 540.0 + std::cos(k * 3.1 + t * 60.0) * (60.0 + k * 2.2);
      nodes.push_back(model::Circle{.cx = static_cast<float>(x), .cy = static_cast<float>(y),
                                    .radius = static_cast<float>(6.0 + std::fmod(k, 9.0)),
                                    .fill = {0xf5, 0x9e, 0x0b, 255}});
      nodes.push_back(model::Rect{.x = static_cast<float>(x * 0.5), .y = static_cast<float>(y * 0.9), .width = 24,
                                  .height = 14, .fill = {255, 255, 255, 128}, .corner_radius = 4});
    }
    nodes.push_back(model::Group{.children = {model::Rect{.width = 100, .height = 100, .fill = {0x22, 0xc5, 0x5e, 255}}},
                                 .translate_x = 200, .translate_y = 200, .scale_x = 1.5f, .scale_y = 1.5f,
                                 .rotation = static_cast<float>(t * 45.0), .opacity = 0.8f});
    nodes.push_back(model::Path{.d = "M 100 900 Q 960 1000 1800 880", .stroke_width = 8,
                                .stroke = model::Color{255, 255, 255, 255}});
    return nodes;
  }
  std::expected<std::optional<std::vector<model::AudioTrack>>, composition::CompositionError> audio_tracks()
      const override {
    return std::nullopt;
  }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int fail(const std::string& text) {
  std::fprintf(stderr, "bench failed: %s\n", text.c_str());
  return 1;
}

// Frames per second of the pipeline drawing `frames` into a null sink.
std::expected<double, std::string> pipeline_fps(const composition::FrameRenderer& frames) {
  const model::VideoConfig video{30.0, kWidth, kHeight, kFrames};
  auto native = render::make_native_backend(media::kDefaultImageCacheBytes, std::nullopt);
  if (!native) return std::unexpected(model::message(native.error()));
  const render::FrameDrawer draw =
      render::native_frame_drawer(**native, frames, std::make_shared<render::FirstFrameSlot>(), video);
  tbb::task_arena pool(static_cast<int>(render::default_worker_count()), 0);
  base::UniqueFd null_sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const render::RenderOptions options = render::RenderOptions::make(kWidth, kHeight, kFrames, "/dev/null", 30.0);
  const render::PipelineContext context{options, Clock::now(), draw, {kWidth, kHeight}};
  const auto start = Clock::now();
  auto piped = render::render_frames_to_pipe(pool, kFrames, render::default_worker_count(), context, null_sink.get());
  if (!piped) return std::unexpected(model::message(piped.error()));
  return kFrames / seconds_since(start);
}

}  // namespace

int main() {
  auto composition = script::compile_rhai_composition(kScript, "bench");
  if (!composition) return fail(composition::message(composition.error()));
  auto scripted = (*composition)->build(nlohmann::json::object(), {30.0, kWidth, kHeight, kFrames});
  if (!scripted) return fail(composition::message(scripted.error()));
  auto first = (*scripted)->render_frame(0);
  if (!first) return fail(composition::message(first.error()));
  const NativeScene native;
  if (first->size() != native.render_frame(0)->size()) return fail("the two scenes differ in size");

  auto start = Clock::now();
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    if (!(*scripted)->render_frame(f)) return fail("script run");
  }
  const double run_ms = seconds_since(start) * 1000.0 / kFrames;

  auto script_fps = pipeline_fps(**scripted);
  if (!script_fps) return fail(script_fps.error());
  auto native_fps = pipeline_fps(native);
  if (!native_fps) return fail(native_fps.error());

  std::printf("cores: %zu, nodes per frame: %zu\n", render::default_worker_count(), first->size());
  std::printf("script run alone (one thread):        %s ms per frame\n", base::fixed(run_ms, 2).c_str());
  std::printf("script scene, drawn into a null sink: %s frames/s\n", base::fixed(*script_fps, 1).c_str());
  std::printf("native scene, drawn into a null sink: %s frames/s\n", base::fixed(*native_fps, 1).c_str());
  std::printf("ratio script / native:                %s\n", base::fixed(*script_fps / *native_fps, 2).c_str());
  return 0;
}
