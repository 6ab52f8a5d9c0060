// Time of one frame stroking a path of many small curves with a pen far wider than
// they are: from (960, 540), `n` pairs of 50 px bumps back and forth
// ("Q 985 590 1010 540 Q 985 490 960 540", repeated), butt caps and miter joins,
// at widths 2,040 (drawn by cairo's stroker) and 2,060 (outlined), on a 1920 x 1080
// frame, and 15,000 pairs (435 KB of path data as relative commands) at 1920 x 1080
// and 7680 x 4320. The shifted cases move each pair's end by 0.001 px more than the
// last ("Q 985 490 960.001 540", "Q 985 490 960.002 540", ...), so that no polygon
// of the outline repeats another.
// Each line: the case, the seconds of the best of `runs` runs, and the outcome (a
// frame over the stroke budget ends with its error).
//
//   orvane_bench_wide_strokes [runs]   (3 runs by default)
//   orvane_bench_wide_strokes runs count width [frame width] [frame height] [shifted]   (one case)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/frame_outcome.h"
#include "model/scene_node.h"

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

void run(int runs, int count, float width, std::uint32_t w, std::uint32_t h, bool shifted = false) {
  const std::vector<model::SceneNode> nodes{model::Path{.d = bumps(count, shifted), .stroke_width = width, .opacity = 1,
                                                        .fill = {}, .stroke = model::Color{255, 255, 255, 255}}};
  double best = 1e300;
  std::string outcome;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    outcome = bench::frame_outcome(nodes, w, h);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%6d %sbump pairs, width %4.0f, %ux%u: %8.3f s  %s\n", count, shifted ? "shifted " : "",
              double(width), w, h, best, outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 3) {
    run(runs, std::atoi(argv[2]), float(std::atof(argv[3])), argc > 4 ? std::uint32_t(std::atoi(argv[4])) : 1920,
        argc > 5 ? std::uint32_t(std::atoi(argv[5])) : 1080, argc > 6 && std::atoi(argv[6]) != 0);
    return 0;
  }
  for (const float width : {2040.0f, 2060.0f})
    for (const int count : {10, 100, 200, 1000}) run(runs, count, width, 1920, 1080);
  for (const int count : {200, 1000, 2000}) run(runs, count, 2060.0f, 1920, 1080, true);
  run(1, 15000, 2040.0f, 1920, 1080);
  run(1, 15000, 2060.0f, 7680, 4320);
  return 0;
}
