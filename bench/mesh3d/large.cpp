// One frame of a solid of many faces at 640x360, the sizes a scene line may ask
// for: a torus and a sphere of 256 x 256 quads (the most faces drawn), a torus
// of 512 x 512 and 1024 x 1024 quads and a sphere of 1024 x 1024 (refused),
// turned (yaw 30, pitch 40), 300 px across; and 30,000 slivers 200 px wide and
// 2e-4 px high stacked 200 px high, each written twice (once per winding), and
// as many small triangles in a square grid (the face order's worst and usual
// layouts); and, at 1920 x 1080, faces facing the camera that cost the
// rasterizer most: rectangles filling the frame ("cover"), triangles each half
// of it ("halves"), and 65,536 triangles of a given side strewn over it
// ("strewn"), about the drawing-work limit (halves 780 and strewn 16 just
// within, halves 781 and strewn 17 just over). Prints, for each, the nodes in the solid's layer, the time to
// build the frame's nodes (or to refuse them), the time to draw them, and the
// peak resident memory so far.
//
//   orvane_bench_mesh3d_large [repeats [case]]   (case: a part of a name, "torus 512")
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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

enum class Kind { Torus, Sphere, Stacked, Grid, Cover, CoverTriangles, Spread, FullTorus };

struct Case {
  const char* name;
  Kind kind;
  std::size_t segments;  // of the torus and sphere; the slivers' count
  std::size_t other_segments = 0;  // of the torus and sphere: the second count, 0 for as many
};

// The frame of the Cover cases, which their rectangles fill.
constexpr std::uint32_t kCoverWidth = 1920, kCoverHeight = 1080;

// `count` opaque rectangles facing the camera, each filling the frame (the
// costliest faces per pixel counted: each fills its whole box), a hundredth of
// a pixel apart.
mesh3d::Mesh3D rectangles(std::size_t count, bool triangles) {
  mesh3d::Mesh3D mesh;
  const float w = kCoverWidth / 2.0f, h = kCoverHeight / 2.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const float o = 0.01f * static_cast<float>(i % 100);
    const std::size_t a = mesh.vertices.size();
    mesh.vertices.push_back({-w + o, -h, 0.0f});
    mesh.vertices.push_back({w - o, -h, 0.0f});
    mesh.vertices.push_back({w - o, h, 0.0f});
    mesh.vertices.push_back({-w + o, h, 0.0f});
    if (triangles) {
      // Half the box, the long edge running alternately along either diagonal.
      if (i % 2 == 0) {
        mesh.faces.push_back({a, a + 1, a + 2});
      } else {
        mesh.faces.push_back({a, a + 1, a + 3});
      }
    } else {
      mesh.faces.push_back({a, a + 1, a + 2, a + 3});
    }
  }
  return mesh;
}

// `count` triangles of a unit model, each written twice: stacked slivers 1 wide
// and 1e-6 high at y = i / count, or triangles 0.5 / side wide in a grid of
// side sqrt(count).
mesh3d::Mesh3D triangles(std::size_t count, bool stacked) {
  mesh3d::Mesh3D mesh;
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (std::size_t i = 0; i < count; ++i) {
    float x = -0.5f, y = static_cast<float>(i) / static_cast<float>(count) - 0.5f, w = 1.0f, h = 1e-6f;
    if (!stacked) {
      x = static_cast<float>(i % side) / static_cast<float>(side) - 0.5f;
      y = static_cast<float>(i / side) / static_cast<float>(side) - 0.5f;
      w = h = 0.5f / static_cast<float>(side);
    }
    const std::size_t a = mesh.vertices.size();
    mesh.vertices.push_back({x, y, 0.0f});
    mesh.vertices.push_back({x + w, y, 0.0f});
    mesh.vertices.push_back({x, y + h, 0.0f});
    mesh.faces.push_back({a, a + 1, a + 2});
    mesh.faces.push_back({a, a + 2, a + 1});
  }
  return mesh;
}

// The most faces drawn, 65,536 triangles facing the camera, each half of a
// box 110 px square (with the count's 2 px margin 114 x 114: 852 million pixels
// counted in all), strewn over the frame: many faces and much cover at once.
// `count` triangles facing the camera, each half of a box `side` px square,
// strewn over the frame: many faces and much cover at once.
mesh3d::Mesh3D strewn_triangles(std::size_t count, float side) {
  mesh3d::Mesh3D mesh;
  std::uint32_t state = 12345;
  const auto next = [&](float range) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * range;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const float x = next(kCoverWidth - side) - kCoverWidth / 2.0f;
    const float y = next(kCoverHeight - side) - kCoverHeight / 2.0f;
    const std::size_t a = mesh.vertices.size();
    mesh.vertices.push_back({x, y, 0.0f});
    mesh.vertices.push_back({x + side, y, 0.0f});
    mesh.vertices.push_back({x + side, y + side, 0.0f});
    mesh.faces.push_back({a, a + 1, a + 2});
  }
  return mesh;
}

mesh3d::Mesh3D mesh_of(const Case& c) {
  switch (c.kind) {
    case Kind::Torus:
      return mesh3d::torus_mesh(150.0f, 0.35f * 150.0f, c.segments, c.other_segments ? c.other_segments : c.segments);
    case Kind::Sphere:
      return mesh3d::sphere_mesh(150.0f, c.segments, c.other_segments ? c.other_segments : c.segments);
    case Kind::Stacked:
      return triangles(c.segments, true);
    case Kind::Grid:
      return triangles(c.segments, false);
    case Kind::Cover:
      return rectangles(c.segments, false);
    case Kind::CoverTriangles:
      return rectangles(c.segments, true);
    case Kind::FullTorus:
      return mesh3d::torus_mesh(400.0f, 140.0f, c.segments, c.segments);
    case Kind::Spread:
      return strewn_triangles(c.segments, static_cast<float>(c.other_segments));
  }
  std::unreachable();
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 1;
  constexpr Case kCases[] = {{"torus 256", Kind::Torus, 256},
                             {"sphere 256", Kind::Sphere, 256},
                             {"torus 512", Kind::Torus, 512},
                             {"torus 1024", Kind::Torus, 1024},
                             {"sphere 1024", Kind::Sphere, 1024},
                             {"stacked 30000", Kind::Stacked, 30000},
                             {"grid 30000", Kind::Grid, 30000},
                             {"cover 500", Kind::Cover, 500},
                             {"cover 1000", Kind::Cover, 1000},
                             {"cover 2000", Kind::Cover, 2000},
                             {"torus 256 filling 1080p", Kind::FullTorus, 256},
                             {"halves 780", Kind::CoverTriangles, 780},
                             {"halves 781", Kind::CoverTriangles, 781},
                             {"halves 1000", Kind::CoverTriangles, 1000},
                             {"halves 2000", Kind::CoverTriangles, 2000},
                             {"halves 8000", Kind::CoverTriangles, 8000},
                             {"strewn 4", Kind::Spread, 65536, 4},
                             {"strewn 16", Kind::Spread, 65536, 16},
                             {"strewn 17", Kind::Spread, 65536, 17},
                             {"strewn 25", Kind::Spread, 65536, 25},
                             {"strewn 40", Kind::Spread, 65536, 40}};
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Case& c : kCases) {
    if (!std::string(c.name).contains(only)) continue;
    double build_best = 1e9, draw_best = 1e9;
    std::size_t faces = 0;
    std::string outcome;
    for (int r = 0; r < repeats; ++r) {
      const bool full_torus = c.kind == Kind::FullTorus;
      const bool cover = c.kind == Kind::Cover || c.kind == Kind::CoverTriangles || c.kind == Kind::Spread || full_torus;
      const std::uint32_t width = cover ? kCoverWidth : 640, height = cover ? kCoverHeight : 360;
      mesh3d::MeshPlacement placement;
      placement.center_x = static_cast<float>(width) / 2.0f;
      placement.center_y = static_cast<float>(height) / 2.0f;
      const bool solid = c.kind == Kind::Torus || c.kind == Kind::Sphere || full_torus;
      placement.rotate_x = solid ? 40.0f : 0.0f;
      placement.rotate_y = solid ? 30.0f : 0.0f;
      placement.scale = solid || cover ? 1.0f : 200.0f;
      if (full_torus) placement.camera_dist = 2000.0f;
      mesh3d::Mesh3D mesh = mesh_of(c);
      model::NodeList nodes;
      nodes.push_back(model::Rect{0, 0, static_cast<float>(width), static_cast<float>(height), {15, 23, 42, 255}});
      auto start = Clock::now();
      auto drawn = mesh3d::draw_mesh(std::move(mesh), placement, {59, 130, 246, 255}, nodes);
      build_best = std::min(build_best, seconds_since(start));
      if (!drawn) {
        outcome = drawn.error().message;
        draw_best = 0.0;
        continue;
      }
      const auto* layer = std::get_if<model::Layer>(&nodes.back());
      faces = layer ? layer->children.size() : nodes.size() - 1;
      start = Clock::now();
      outcome = bench::frame_outcome(nodes, width, height);
      draw_best = std::min(draw_best, seconds_since(start));
    }
    std::printf("%-14s %8zu nodes in the solid  build %7.3f s  draw %7.3f s  (%s)  peak %s MiB\n", c.name, faces,
                build_best, draw_best, outcome.c_str(), base::fixed(peak_mib(), 0).c_str());
  }
  return 0;
}
