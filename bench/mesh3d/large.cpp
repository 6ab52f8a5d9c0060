// One frame of a solid of many faces at 640x360, the sizes a scene line may ask
// for: a torus of 512 x 512 and 1024 x 1024 quads and a sphere of 1024 x 1024,
// turned (yaw 30, pitch 40), 300 px across. Prints, for each, the faces shown,
// the time to build the frame's nodes, the time to draw them, and the peak
// resident memory so far.
//
//   orvane_bench_mesh3d_large [repeats [case]]   (case: a part of a name, "torus 512")
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "base/number_text.h"
#include "frame_outcome.h"
#include "mesh3d/mesh_draw.h"
#include "mesh3d/primitives.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Case {
  const char* name;
  bool torus;
  std::size_t segments;
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 1;
  constexpr Case kCases[] = {{"torus 512", true, 512}, {"torus 1024", true, 1024}, {"sphere 1024", false, 1024}};
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Case& c : kCases) {
    if (!std::string(c.name).contains(only)) continue;
    double build_best = 1e9, draw_best = 1e9;
    std::size_t faces = 0;
    std::string outcome;
    for (int r = 0; r < repeats; ++r) {
      mesh3d::MeshPlacement placement;
      placement.center_x = 320.0f;
      placement.center_y = 180.0f;
      placement.rotate_x = 40.0f;
      placement.rotate_y = 30.0f;
      mesh3d::Mesh3D mesh = c.torus ? mesh3d::torus_mesh(150.0f, 0.35f * 150.0f, c.segments, c.segments)
                                    : mesh3d::sphere_mesh(150.0f, c.segments, c.segments);
      model::NodeList nodes;
      nodes.push_back(model::Rect{0, 0, 640, 360, {15, 23, 42, 255}});
      auto start = Clock::now();
      mesh3d::draw_mesh(std::move(mesh), placement, {59, 130, 246, 255}, nodes);
      build_best = std::min(build_best, seconds_since(start));
      const auto* layer = std::get_if<model::Layer>(&nodes.back());
      faces = layer ? layer->children.size() : nodes.size() - 1;
      start = Clock::now();
      outcome = bench::frame_outcome(nodes, 640, 360);
      draw_best = std::min(draw_best, seconds_since(start));
    }
    std::printf("%-12s %8zu nodes in the solid  build %7.3f s  draw %7.3f s  (%s)  peak %s MiB\n", c.name, faces,
                build_best, draw_best, outcome.c_str(), base::fixed(peak_mib(), 0).c_str());
  }
  return 0;
}
