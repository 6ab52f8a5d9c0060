// Projects a rotating torus (64 x 48 segments: 3072 faces, about half of them
// drawn) into path nodes every frame and draws it at 1920x1080 through the frame
// pipeline into a null sink, on every core: once built in C++, once by a scene
// script calling mesh_3d. Prints the time to build one frame's nodes alone and
// each pipeline's frames per second.
//
//   orvane_bench_mesh3d [frames]
#include <fcntl.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "base/number_text.h"
#include "base/unique_fd.h"
#include "composition/composition.h"
#include "media/image_cache.h"
#include "mesh3d/mesh_draw.h"
#include "mesh3d/primitives.h"
#include "render/frame_pipeline.h"
#include "render/native_backend.h"
#include "script/rhai_composition.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
// 64 x 48 quads make the 3072 faces. The scene script below repeats both counts, and the frame
// size, as plain numbers, so change them in both places or the two pipelines no longer draw the
// same torus.
constexpr std::size_t kMajor = 64, kMinor = 48;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives back 1 so that main can write "return fail(...)" and still run its destructors, which an
// exit call would skip.
int fail(const std::string& text) {
  std::fprintf(stderr, "bench failed: %s\n", text.c_str());
  return 1;
}

// Builds everything from the frame number alone, with no shared state, so several pipeline workers
// can call it at once. The background must stay the first node and the solid must come last: main
// looks for the solid at the back of the list and subtracts one for the background.
model::NodeList torus_frame(std::uint32_t frame) {
  model::NodeList nodes;
  nodes.push_back(model::Rect{0, 0, kWidth, kHeight, {15, 23, 42, 255}});
  mesh3d::MeshPlacement placement;
  // Both turns are linear in the frame and must match the script's pitch and yaw: frame 10 gives
  // 30 + 15 = 45 and 20.
  placement.rotate_x = 30.0f + static_cast<float>(frame) * 1.5f;
  placement.rotate_y = static_cast<float>(frame) * 2.0f;
  // 3072 faces: far below the limit, never refused.
  (void)mesh3d::draw_mesh(mesh3d::torus_mesh(300, 110, kMajor, kMinor), placement, {59, 130, 246, 255}, nodes);
  return nodes;
}

// The same torus from a scene script.
constexpr const char* kScript = R"(
fn render(ctx, props) {
    let s = scene();
    s.rect(0.0, 0.0, 1920.0, 1080.0, "#0f172a");
    let f = ctx.frame.to_float();
    s.mesh_3d("torus", #{ size: 600.0, tube_radius: 110.0, segs_major: 64, segs_minor: 48,
                          pitch: 30.0 + f * 1.5, yaw: f * 2.0 });
    s
}
)";

// Wraps torus_frame in the interface that the compiled script also offers, so one pipeline call
// can time either. It has no fields, so one object serves all the workers.
class RotatingTorus final : public composition::FrameRenderer {
 public:
  std::expected<model::NodeList, composition::CompositionError> render_frame(std::uint32_t frame) const override {
    return torus_frame(frame);
  }
  std::expected<std::optional<std::vector<model::AudioTrack>>, composition::CompositionError> audio_tracks()
      const override {
    // An empty optional inside the expected is a success without audio tracks, not an error.
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t frames = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 180;
  // Text that is no number lands here too, as atoi gives 0 for it. The averages below divide by
  // this count.
  if (frames == 0) return fail("frames must be positive");

  auto start = Clock::now();
  std::size_t faces = 0;
  for (std::uint32_t f = 0; f < frames; ++f) {
    // The background, then the torus: one layer holding its faces twice (grown, then exact).
    const model::NodeList nodes = torus_frame(f);
    const auto* layer = std::get_if<model::Layer>(&nodes.back());
    // Halving undoes the double listing: 3000 children count as 1500 faces. If the last node is no
    // layer, every node after the background counts as one face.
    faces += layer ? layer->children.size() / 2 : nodes.size() - 1;
  }
  const double build_s = seconds_since(start);

  auto native = render::make_native_backend(media::kDefaultImageCacheBytes, std::nullopt);
  if (!native) return fail(model::message(native.error()));
  const model::VideoConfig video{30.0, kWidth, kHeight, frames};
  auto composition = script::compile_rhai_composition(kScript, "torus");
  if (!composition) return fail(composition::message(composition.error()));
  auto scripted = (*composition)->build(nlohmann::json::object(), video);
  if (!scripted) return fail(composition::message(scripted.error()));
  const RotatingTorus torus;
  // The 0 reserves no slot for the calling thread, so every slot of the arena is open to TBB's own
  // workers.
  tbb::task_arena pool(static_cast<int>(render::default_worker_count()), 0);
  base::UniqueFd null_sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const render::RenderOptions options = render::RenderOptions::make(kWidth, kHeight, frames, "/dev/null", 30.0);
  double rates[2] = {0, 0};
  const composition::FrameRenderer* sources[2] = {&torus, scripted->get()};
  // Same pool, sink and options for both sources, with a fresh first-frame slot each, so the two
  // rates differ by how the nodes are made.
  for (int i = 0; i < 2; ++i) {
    const render::FrameDrawer draw =
        render::native_frame_drawer(**native, *sources[i], std::make_shared<render::FirstFrameSlot>(), video);
    const render::PipelineContext context{options, Clock::now(), draw, {kWidth, kHeight}};
    // Restarted here to keep the making of the drawer out of the measured time.
    start = Clock::now();
    auto piped = render::render_frames_to_pipe(pool, frames, render::default_worker_count(), context,
                                               null_sink.get());
    // Taken before the error check, but a failed run returns before any rate is printed. 180
    // frames in 1.5 s give 120.
    rates[i] = frames / seconds_since(start);
    if (!piped) return fail(model::message(piped.error()));
  }

  std::printf("cores: %zu\n", render::default_worker_count());
  std::printf("torus %zux%zu, %s faces drawn per frame on average\n", kMajor, kMinor,
              base::fixed(static_cast<double>(faces) / frames, 0).c_str());
  std::printf("building the nodes alone, one thread: %s ms/frame\n",
              base::fixed(build_s * 1000 / frames, 2).c_str());
  std::printf("1080p pipeline into a null sink:      %s frames/s\n", base::fixed(rates[0], 1).c_str());
  std::printf("the same from a scene script:         %s frames/s\n", base::fixed(rates[1], 1).c_str());
  return 0;
}
