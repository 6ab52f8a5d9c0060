// Projects a rotating torus (64 x 48 segments: 3072 faces, about half of them
// drawn) into path nodes every frame and draws it at 1920x1080 through the frame
// pipeline into a null sink, on every core. Prints the time to build one
// frame's nodes alone and the pipeline's frames per second.
//
//   orvane_bench_mesh3d [frames]
#include <fcntl.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/number_text.h"
#include "base/unique_fd.h"
#include "composition/composition.h"
#include "mesh3d/mesh_draw.h"
#include "mesh3d/primitives.h"
#include "render/frame_pipeline.h"
#include "render/native_backend.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::size_t kMajor = 64, kMinor = 48;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const std::string& text) {
  std::fprintf(stderr, "bench failed: %s\n", text.c_str());
  return 1;
}

model::NodeList torus_frame(std::uint32_t frame) {
  model::NodeList nodes;
  nodes.push_back(model::Rect{0, 0, kWidth, kHeight, {15, 23, 42, 255}});
  mesh3d::MeshPlacement placement;
  placement.rotate_x = 30.0f + static_cast<float>(frame) * 1.5f;
  placement.rotate_y = static_cast<float>(frame) * 2.0f;
  mesh3d::draw_mesh(mesh3d::torus_mesh(300, 110, kMajor, kMinor), placement, {59, 130, 246, 255}, nodes);
  return nodes;
}

class RotatingTorus final : public composition::FrameRenderer {
 public:
  std::expected<model::NodeList, composition::CompositionError> render_frame(std::uint32_t frame) const override {
    return torus_frame(frame);
  }
  std::expected<std::optional<std::vector<model::AudioTrack>>, composition::CompositionError> audio_tracks()
      const override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t frames = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 180;
  if (frames == 0) return fail("frames must be positive");

  auto start = Clock::now();
  std::size_t faces = 0;
  for (std::uint32_t f = 0; f < frames; ++f) faces += torus_frame(f).size() - 1;
  const double build_s = seconds_since(start);

  auto native = render::make_native_backend(268435456, std::nullopt);
  if (!native) return fail(model::message(native.error()));
  const RotatingTorus torus;
  const model::VideoConfig video{30.0, kWidth, kHeight, frames};
  const render::FrameDrawer draw =
      render::native_frame_drawer(**native, torus, std::make_shared<render::FirstFrameSlot>(), video);
  tbb::task_arena pool(static_cast<int>(render::default_worker_count()), 0);
  base::UniqueFd null_sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const render::RenderOptions options = render::RenderOptions::make(kWidth, kHeight, frames, "/dev/null", 30.0);
  const render::PipelineContext context{options, Clock::now(), draw, {kWidth, kHeight}};
  start = Clock::now();
  auto piped = render::render_frames_to_pipe(pool, frames, render::default_worker_count(), context, null_sink.get());
  const double sink_s = seconds_since(start);
  if (!piped) return fail(model::message(piped.error()));

  std::printf("cores: %zu\n", render::default_worker_count());
  std::printf("torus %zux%zu, %s faces drawn per frame on average\n", kMajor, kMinor,
              base::fixed(static_cast<double>(faces) / frames, 0).c_str());
  std::printf("building the nodes alone, one thread: %s ms/frame\n",
              base::fixed(build_s * 1000 / frames, 2).c_str());
  std::printf("1080p pipeline into a null sink:      %s frames/s\n", base::fixed(frames / sink_s, 1).c_str());
  return 0;
}
