// Time of one 320x240 frame holding paths whose curves reach far beyond it:
//  - one path of 20,000 cubics "C 1e9 -1e9 -1e9 1e9 {i} 1" (550 KB of path
//    data), stroked 50 px wide, filled, and stroked under a rotation;
//  - the same shape with control points at 1e30 (what the float range allows);
//  - a scene script given that path data as a prop, adding it as a stroked path
//    node `calls` times in one frame, then the frame drawn (each call costs
//    about 540 operations, so the operation budget allows about 180 calls a
//    frame: multiply the time by 180 / calls for the worst frame);
//  - the stroke a "wave" audio visualiser draws (256 points, 2 units wide, round
//    joins and caps) under scales of 1e12 and 1e13, centred on the frame.
// Each line: the case, the seconds of the best of `runs` runs, and the outcome.
// With "wave" as the third argument only the wave strokes are drawn (to read the
// peak memory of the process for them alone).
//
//   orvane_bench_far_curves [runs] [calls] [wave]   (3 runs and 10 calls by default)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../common/frame_outcome.h"
#include "model/scene_node.h"
#include "scene/canvas.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"
#include "script/rhai_composition.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

// "M 0 1" and `count` cubics from the current point out to `far` and back to (i, 1).
std::string far_curves(int count, const char* far) {
  const std::string control = std::string(" C ") + far + " -" + far + " -" + far + " " + far + " ";
  std::string d = "M 0 1";
  d.reserve(std::size_t(count) * 32);
  for (int i = 1; i <= count; ++i) d += control + std::to_string(i) + " 1";
  return d;
}

model::Path stroked(std::string d) {
  return model::Path{.d = std::move(d), .stroke_width = 50, .opacity = 1, .fill = {},
                     .stroke = model::Color{255, 255, 255, 255}};
}

model::Path filled(std::string d) {
  return model::Path{.d = std::move(d), .stroke_width = 0, .opacity = 1,
                     .fill = model::Color{255, 255, 255, 255}, .stroke = {}};
}

std::string frame_outcome(const std::vector<model::SceneNode>& nodes) {
  return bench::frame_outcome(nodes, kWidth, kHeight);
}

// One frame of a scene script that adds props.d as a stroked path `calls` times.
std::string script_outcome(const std::string& d, int calls) {
  auto composition = script::compile_rhai_composition(
      "fn render(ctx, props) { let s = scene(); for i in 0.." + std::to_string(calls) +
          " { s.path(props.d, \"\", \"#ffffff\", 50.0, 1.0); } s }",
      "far curves");
  if (!composition) return composition::message(composition.error());
  model::VideoConfig config;
  config.width = kWidth;
  config.height = kHeight;
  auto renderer = (*composition)->build(nlohmann::json{{"d", d}}, config);
  if (!renderer) return composition::message(renderer.error());
  auto nodes = (*renderer)->render_frame(0);
  if (!nodes) return composition::message(nodes.error());
  return frame_outcome(*nodes) + ", " + std::to_string(nodes->size()) + " nodes";
}

// The wave visualiser's line over a 1000 x 200 box: 256 points of a sine, stroked
// 2 units wide with round joins and caps under `scale`, its 129th point at the
// frame's centre.
std::string wave_outcome(float scale) {
  scene::PathBuilder line;
  const auto x_of = [](int i) { return float(i) * 1000.0f / 255.0f; };
  const auto y_of = [](int i) { return 100.0f + 90.0f * std::sin(float(i) * 0.2f); };
  for (int i = 0; i < 256; ++i) {
    if (i == 0) line.move_to(x_of(i), y_of(i));
    else line.line_to(x_of(i), y_of(i));
  }
  auto path = std::move(line).finish();
  auto frame = scene::Pixmap::create(kWidth, kHeight);
  if (!path || !frame) return "no path";
  const scene::Transform t = scene::Transform::translate(160, 120) * scene::Transform::scale(scale, scale) *
                             scene::Transform::translate(-x_of(128), -y_of(128));
  scene::stroke_path(*frame, *path, scene::PaintColor{1, 1, 1, 1},
                     scene::Stroke{2.0f, 4.0f, scene::LineCap::kRound, scene::LineJoin::kRound}, t);
  return "alpha at the centre " + std::to_string(frame->row(120)[4 * 160 + 3]);
}

void measure(const char* name, int runs, const std::function<std::string()>& work) {
  double best = 1e300;
  std::string outcome;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    outcome = work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%-44s %9.4f s  %s\n", name, best, outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int calls = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
  if (argc > 3 && std::string(argv[3]) == "wave") {
    measure("wave stroke, round joins, scaled 1e12", runs, [] { return wave_outcome(1e12f); });
    measure("wave stroke, round joins, scaled 1e13", runs, [] { return wave_outcome(1e13f); });
    return 0;
  }
  const std::string d = far_curves(20000, "1e9");
  const std::string extreme = far_curves(20000, "1e30");
  std::printf("path data: %zu bytes\n", d.size());

  measure("20,000 curves at 1e9, stroked 50", runs, [&] { return frame_outcome({stroked(d)}); });
  measure("20,000 curves at 1e9, filled", runs, [&] { return frame_outcome({filled(d)}); });
  measure("20,000 curves at 1e9, stroked, rotated 30", runs, [&] {
    model::Group group{.children = {stroked(d)}, .translate_x = 160, .translate_y = 120,
                       .scale_x = 1, .scale_y = 1, .rotation = 30, .opacity = 1};
    return frame_outcome({group});
  });
  measure("20,000 curves at 1e30, stroked 50", runs, [&] { return frame_outcome({stroked(extreme)}); });
  measure("wave stroke, round joins, scaled 1e12", runs, [] { return wave_outcome(1e12f); });
  measure("wave stroke, round joins, scaled 1e13", runs, [] { return wave_outcome(1e13f); });
  if (calls > 0)
    measure(("script: " + std::to_string(calls) + " path calls of that data").c_str(), 1,
            [&] { return script_outcome(d, calls); });
}
