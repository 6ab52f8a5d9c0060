// Time of one frame stroking a path of many small curves with a pen far wider than
// they are: from (960, 540), `n` pairs of 50 px bumps back and forth
// ("Q 985 590 1010 540 Q 985 490 960 540", repeated), butt caps and miter joins,
// at widths 2,040 (drawn by cairo's stroker) and 2,060 (outlined), on a 1920 x 1080
// frame, and 15,000 pairs (435 KB of path data as relative commands) at 1920 x 1080
// and 7680 x 4320. The shifted cases move each pair's end by 0.001 px more than the
// last ("Q 985 490 960.001 540", "Q 985 490 960.002 540", ...), so that no polygon
// of the outline repeats another.
// Then frames of several such paths (the stroke budget counts over the frame), and
// how long a frame takes to end once it is cancelled part-way through.
// Each line: the case, the seconds of the best of `runs` runs, and the outcome (a
// frame over the stroke budget ends with its error).
//
//   orvane_bench_wide_strokes [runs]   (3 runs by default)
//   orvane_bench_wide_strokes runs count width [frame width] [frame height] [shifted]   (one case)
//   orvane_bench_wide_strokes runs count width frame-width frame-height shifted paths   (a frame of `paths`)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../common/frame_outcome.h"
#include "media/media_caches.h"
#include "model/scene_node.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

std::string bumps(int count, bool shifted) {
  std::string d = "M 960 540";
  d.reserve(std::size_t(count) * 80);
  char end[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(end, sizeof end, "%.3f", shifted ? 960.0 + 0.001 * (i + 1) : 960.0);
    d += std::string(" Q 985 590 1010 540 Q 985 490 ") + end + " 540";
  }
  return d;
}

std::vector<model::SceneNode> strokes(int paths, int count, float width, bool shifted) {
  const model::SceneNode node{model::Path{.d = bumps(count, shifted), .stroke_width = width, .opacity = 1,
                                          .fill = {}, .stroke = model::Color{255, 255, 255, 255}}};
  return std::vector<model::SceneNode>(std::size_t(paths), node);
}

void run(int runs, int count, float width, std::uint32_t w, std::uint32_t h, bool shifted = false, int paths = 1) {
  const std::vector<model::SceneNode> nodes = strokes(paths, count, width, shifted);
  double best = 1e300;
  std::string outcome;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    outcome = bench::frame_outcome(nodes, w, h);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%s%6d %sbump pairs, width %4.0f, %ux%u: %8.3f s  %s\n",
              paths > 1 ? (std::to_string(paths) + " paths of ").c_str() : "", count, shifted ? "shifted " : "",
              double(width), w, h, best, outcome.c_str());
}

// The seconds from setting the cancel flag `after` seconds into a frame of `paths`
// paths of `count` pairs to the frame's end, and how it ended.
// With `frames` such frames drawn at once by one renderer, as a render draws them,
// the time until the last ends.
void cancel_during(int paths, int count, float width, double after, bool shifted = false, int frames = 1) {
  const std::vector<model::SceneNode> nodes = strokes(paths, count, width, shifted);
  scene::NativeRenderer renderer = scene::new_native_renderer(media::make_media_caches());
  model::VideoConfig config;
  config.width = 1920;
  config.height = 1080;
  std::atomic<bool> cancel{false};
  std::vector<std::string> outcomes(static_cast<std::size_t>(frames));
  std::vector<Clock::time_point> ended(static_cast<std::size_t>(frames));
  std::vector<std::thread> threads;
  for (std::size_t f = 0; f < std::size_t(frames); ++f)
    threads.emplace_back([&, f] {
      const auto drawn = scene::rasterize_scene(renderer, nodes, config, &cancel);
      ended[f] = Clock::now();
      outcomes[f] = drawn ? "ok" : model::message(drawn.error());
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(after));
  const auto set = Clock::now();
  cancel.store(true);
  for (std::thread& t : threads) t.join();
  const Clock::time_point last = *std::max_element(ended.begin(), ended.end());
  std::printf("cancel %.2f s into %s%d paths of %d %spairs, width %4.0f: ended %.3f s later  %s\n", after,
              frames > 1 ? (std::to_string(frames) + " frames of ").c_str() : "", paths, count, shifted ? "shifted " : "",
              double(width), std::max(0.0, std::chrono::duration<double>(last - set).count()), outcomes[0].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 3) {
    run(runs, std::atoi(argv[2]), float(std::atof(argv[3])), argc > 4 ? std::uint32_t(std::atoi(argv[4])) : 1920,
        argc > 5 ? std::uint32_t(std::atoi(argv[5])) : 1080, argc > 6 && std::atoi(argv[6]) != 0,
        argc > 7 ? std::max(1, std::atoi(argv[7])) : 1);
    return 0;
  }
  for (const float width : {2040.0f, 2060.0f})
    for (const int count : {10, 100, 200, 1000}) run(runs, count, width, 1920, 1080);
  for (const int count : {200, 1000, 2000}) run(runs, count, 2060.0f, 1920, 1080, true);
  run(1, 15000, 2040.0f, 1920, 1080);
  run(1, 15000, 2060.0f, 7680, 4320);
  // Ten and forty paths each just under one stroke's share of the budget.
  for (const float width : {2040.0f, 2060.0f})
    for (const int paths : {10, 40}) run(1, 2777, width, 1920, 1080, false, paths);
  for (const float width : {2040.0f, 2060.0f})
    for (const double after : {0.1, 0.4}) cancel_during(10, 2777, width, after);
  for (const double after : {0.1, 0.3, 0.5, 0.7, 0.9}) cancel_during(1, 850, 2060.0f, after, true);
  for (const double after : {0.5, 1.5}) cancel_during(1, 850, 2060.0f, after, true, 8);
  return 0;
}
