// Solids drawn whole, as properties over generated solids, turns, sizes and
// cameras: wherever a solid's faces lie on the frame, the face nearest the
// camera there is the one painted last; every pixel well inside the outline is
// fully covered, so that no background shows through a seam where faces meet;
// nothing is drawn outside. The outline and the nearest faces are computed
// here from the mesh's vertices and the camera alone, not by the code that
// draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gltf_fixtures.h"
#include "media/media_caches.h"
#include "mesh3d/mesh_draw.h"
#include "mesh3d/model_source.h"
#include "mesh3d/primitives.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace orvane::mesh3d {
namespace {

constexpr int kFrame = 480;
constexpr double kCentre = 240.0;
constexpr model::Color kWhite{255, 255, 255, 255};

using P2 = std::array<double, 2>;
using P3 = std::array<double, 3>;

// ---------------------------------------------------------------------------
// Generated solids

struct Solid {
  std::string name;
  Mesh3D mesh;  // turned and sized already: drawn without a further turn
  float camera_dist;
};

// A closed torus of triangles as a glTF document, two per quad of the grid.
std::string triangle_torus_gltf(std::size_t major, std::size_t minor) {
  const Mesh3D grid = torus_mesh(1.0f, 0.4f, major, minor);
  testing::BinWriter bin;
  for (const Vec3& v : grid.vertices) bin.f32({v[0], v[1], v[2]});
  const std::size_t index_at = bin.bytes.size();
  std::size_t count = 0;
  for (const auto& q : grid.faces) {
    bin.u32({static_cast<std::uint32_t>(q[0]), static_cast<std::uint32_t>(q[1]), static_cast<std::uint32_t>(q[2])});
    bin.u32({static_cast<std::uint32_t>(q[0]), static_cast<std::uint32_t>(q[2]), static_cast<std::uint32_t>(q[3])});
    count += 6;
  }
  const std::size_t total = bin.bytes.size();
  std::ostringstream json;
  json << R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" << total << R"(,"uri":")"
       << testing::buffer_uri(bin.bytes) << R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)"
       << index_at << R"(},{"buffer":0,"byteOffset":)" << index_at << R"(,"byteLength":)" << total - index_at
       << R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" << grid.vertices.size()
       << R"(,"type":"VEC3"},{"bufferView":1,"componentType":5125,"count":)" << count
       << R"(,"type":"SCALAR"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";
  return json.str();
}

// The loaded model's mesh: centred, its largest extent 1.
Mesh3D gltf_torus_mesh() {
  auto model = load_model_source(triangle_torus_gltf(20, 12));
  EXPECT_TRUE(model.has_value()) << model.error();
  return model ? model->mesh : Mesh3D{};
}

std::vector<Solid> generated_solids() {
  std::mt19937 random(47);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  const auto angle = [&] { return static_cast<float>(uniform(-std::numbers::pi, std::numbers::pi)); };
  const Mesh3D gltf_torus = gltf_torus_mesh();
  std::vector<Solid> out;
  const auto add = [&](std::string name, Mesh3D mesh, double extent, double camera) {
    const float ax = angle(), ay = angle(), az = angle();
    rotate_vertices(mesh.vertices, ax, ay, az);
    std::ostringstream label;
    label << name << ", extent " << extent << ", camera " << camera << ", turned " << ax << " " << ay << " " << az;
    out.push_back({label.str(), std::move(mesh), static_cast<float>(camera)});
  };
  for (int i = 0; i < 10; ++i) {
    // torus_3d's grid and camera.
    const double major = uniform(40, 110), tube = major * uniform(0.15, 0.5);
    add("torus 16x12", torus_mesh(static_cast<float>(major), static_cast<float>(tube), 16, 12), major + tube, 500);
  }
  for (int i = 0; i < 10; ++i) {
    // mesh_3d's grid, any camera that sees the whole torus.
    const double major = uniform(40, 110), tube = major * uniform(0.15, 0.6);
    add("torus 24x16", torus_mesh(static_cast<float>(major), static_cast<float>(tube), 24, 16), major + tube,
        uniform(2.5, 12) * (major + tube));
  }
  for (int i = 0; i < 8; ++i) {
    const double radius = uniform(30, 140);
    const bool fine = i % 2 == 1;
    add(fine ? "sphere 16x24" : "sphere 12x16",
        fine ? sphere_mesh(static_cast<float>(radius), 16, 24) : sphere_mesh(static_cast<float>(radius), 12, 16),
        radius, uniform(2.5, 12) * radius);
  }
  for (int i = 0; i < 5; ++i) {
    const double size = uniform(40, 160);
    add("cube", cube_mesh(static_cast<float>(size)), size * 0.87, uniform(2.5, 12) * size * 0.87);
  }
  for (int i = 0; i < 6; ++i) {
    Mesh3D mesh = gltf_torus;
    const double size = uniform(120, 260);
    scale_vertices(mesh.vertices, static_cast<float>(size));
    add("glTF torus of triangles", std::move(mesh), size * 0.5, uniform(2.5, 12) * size * 0.5);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The camera, computed here

// Frame position of a model point: seen from (0, 0, -d) through the frame's
// plane at z = 0, y flipped; no perspective for a point within 1 of the eye's plane.
P2 project(const Vec3& v, double d) {
  const double depth = static_cast<double>(v[2]) + d;
  const double s = depth > 1.0 ? d / depth : 1.0;
  return {kCentre + v[0] * s, kCentre - v[1] * s};
}

struct ScreenFace {
  std::vector<P2> corners;  // every corner, projected
  std::vector<P2> outline;  // the corners, those a rounding apart taken once
  double turn = 0;  // the sign of its area; 0 for a face of no area
  P3 normal{};      // Newell's normal
  P3 point{};       // its first corner
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::vector<ScreenFace> screen_faces(const Solid& solid) {
  std::vector<ScreenFace> out;
  for (const auto& face : solid.mesh.faces) {
    ScreenFace f;
    double area = 0;
    for (std::size_t k = 0; k < face.size(); ++k) {
      const Vec3& a = solid.mesh.vertices[face[k]];
      const Vec3& b = solid.mesh.vertices[face[(k + 1) % face.size()]];
      f.normal[0] += (static_cast<double>(a[1]) - b[1]) * (static_cast<double>(a[2]) + b[2]);
      f.normal[1] += (static_cast<double>(a[2]) - b[2]) * (static_cast<double>(a[0]) + b[0]);
      f.normal[2] += (static_cast<double>(a[0]) - b[0]) * (static_cast<double>(a[1]) + b[1]);
      // Corners a rounding apart (at a sphere's pole) are one corner.
      const P2 p = project(a, solid.camera_dist);
      f.corners.push_back(p);
      if (f.outline.empty() || std::hypot(p[0] - f.outline.back()[0], p[1] - f.outline.back()[1]) > 1e-3) {
        f.outline.push_back(p);
      }
    }
    while (f.outline.size() > 1 &&
           std::hypot(f.outline[0][0] - f.outline.back()[0], f.outline[0][1] - f.outline.back()[1]) <= 1e-3) {
      f.outline.pop_back();
    }
    for (std::size_t k = 0; k < f.outline.size(); ++k) {
      const P2& a = f.outline[k];
      const P2& b = f.outline[(k + 1) % f.outline.size()];
      area += a[0] * b[1] - b[0] * a[1];
    }
    f.turn = std::fabs(area) < 1e-9 ? 0 : (area > 0 ? 1 : -1);
    const Vec3& first = solid.mesh.vertices[face[0]];
    f.point = {first[0], first[1], first[2]};
    f.x0 = f.x1 = f.outline[0][0];
    f.y0 = f.y1 = f.outline[0][1];
    for (const P2& p : f.outline) {
      f.x0 = std::min(f.x0, p[0]);
      f.x1 = std::max(f.x1, p[0]);
      f.y0 = std::min(f.y0, p[1]);
      f.y1 = std::max(f.y1, p[1]);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The least distance from `p` to the face's edges, positive inside the face,
// negative outside (for a convex outline).
double inset(const ScreenFace& f, const P2& p) {
  double least = 1e300;
  for (std::size_t k = 0; k < f.outline.size(); ++k) {
    const P2& a = f.outline[k];
    const P2& b = f.outline[(k + 1) % f.outline.size()];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double length = std::hypot(ex, ey);
    if (length < 1e-12) continue;
    least = std::min(least, f.turn * (ex * (p[1] - a[1]) - ey * (p[0] - a[0])) / length);
  }
  return least;
}

// How far along the ray from the camera through frame point p the face's plane lies.
double ray_depth(const ScreenFace& f, const P2& p, double d) {
  const P3 dir{p[0] - kCentre, kCentre - p[1], d};
  const P3& n = f.normal;
  return (n[0] * f.point[0] + n[1] * f.point[1] + n[2] * (f.point[2] + d)) /
         (n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2]);
}

// Which of `faces` a path of project_mesh draws: the face whose projected corners its points are.
std::ptrdiff_t face_of_path(const std::string& d, const std::vector<ScreenFace>& faces) {
  std::istringstream in(d);
  std::vector<P2> points;
  std::string token;
  while (in >> token) {
    if (token == "M" || token == "L" || token == "Z") continue;
    const double x = std::stod(token);
    in >> token;
    points.push_back({x, std::stod(token)});
  }
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto& outline = faces[f].corners;
    if (outline.size() != points.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < points.size() && same; ++k) {
      same = std::fabs(outline[k][0] - points[k][0]) < 0.07 && std::fabs(outline[k][1] - points[k][1]) < 0.07;
    }
    if (same) return static_cast<std::ptrdiff_t>(f);
  }
  return -1;
}

// The solid's outline: whether each point of a grid of quarter pixels lies on
// one of its faces, with sums for counting over squares.
class Outline {
 public:
  static constexpr int kPerPixel = 4;
  static constexpr int kSide = kFrame * kPerPixel + 1;

  explicit Outline(const std::vector<ScreenFace>& faces) : sums_((kSide + 1) * (kSide + 1), 0) {
    std::vector<std::uint8_t> inside(kSide * kSide, 0);
    for (const ScreenFace& f : faces) {
      if (f.turn == 0) continue;
      const int i0 = std::max(0, static_cast<int>(std::floor(f.x0 * kPerPixel)));
      const int i1 = std::min(kSide - 1, static_cast<int>(std::ceil(f.x1 * kPerPixel)));
      const int j0 = std::max(0, static_cast<int>(std::floor(f.y0 * kPerPixel)));
      const int j1 = std::min(kSide - 1, static_cast<int>(std::ceil(f.y1 * kPerPixel)));
      for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
          if (!inside[j * kSide + i] &&
              inset(f, {static_cast<double>(i) / kPerPixel, static_cast<double>(j) / kPerPixel}) >= 0) {
            inside[j * kSide + i] = 1;
          }
        }
      }
    }
    for (int j = 0; j < kSide; ++j) {
      for (int i = 0; i < kSide; ++i) {
        sums_[(j + 1) * (kSide + 1) + i + 1] = inside[j * kSide + i] + sums_[j * (kSide + 1) + i + 1] +
                                               sums_[(j + 1) * (kSide + 1) + i] - sums_[j * (kSide + 1) + i];
      }
    }
  }

  // How many grid points within `reach` quarter pixels (a square) of pixel (x, y)'s centre lie on the solid.
  int count(int x, int y, int reach) const {
    const int ci = x * kPerPixel + kPerPixel / 2, cj = y * kPerPixel + kPerPixel / 2;
    const int i0 = std::max(0, ci - reach), i1 = std::min(kSide - 1, ci + reach);
    const int j0 = std::max(0, cj - reach), j1 = std::min(kSide - 1, cj + reach);
    return sums_[(j1 + 1) * (kSide + 1) + i1 + 1] - sums_[j0 * (kSide + 1) + i1 + 1] -
           sums_[(j1 + 1) * (kSide + 1) + i0] + sums_[j0 * (kSide + 1) + i0];
  }
  // Every point within 1.25 px (a square) lies on the solid: the pixel is inside, clear of antialiasing.
  bool deep_inside(int x, int y) const { return count(x, y, 5) == 11 * 11; }
  // No point within 1.5 px lies on the solid.
  bool far_outside(int x, int y) const { return count(x, y, 6) == 0; }

 private:
  std::vector<int> sums_;
};

// Whether every point of a 64 x 64 grid over pixel (x, y)'s square lies on one
// of the faces. Outline's grid of quarter pixels misses a slit narrower than a
// quarter pixel (a torus's hole seen almost edge-on), through which the
// background rightly shows: a pixel short of full cover is a fault only where
// this holds.
bool wholly_on_solid(const std::vector<ScreenFace>& faces, int x, int y) {
  constexpr int kSamples = 64;
  for (int j = 0; j < kSamples; ++j) {
    for (int i = 0; i < kSamples; ++i) {
      const P2 p{x + (i + 0.5) / kSamples, y + (j + 0.5) / kSamples};
      const bool on = std::ranges::any_of(faces, [&](const ScreenFace& f) {
        return f.turn != 0 && p[0] >= f.x0 && p[0] <= f.x1 && p[1] >= f.y0 && p[1] <= f.y1 && inset(f, p) >= 0;
      });
      if (!on) return false;
    }
  }
  return true;
}

model::RgbaImage draw(const std::vector<model::SceneNode>& nodes) {
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  auto frame = scene::rasterize_scene(
      renderer, nodes, model::VideoConfig{.fps = 30, .width = kFrame, .height = kFrame});
  EXPECT_TRUE(frame.has_value());
  return frame ? std::move(*frame) : *model::RgbaImage::create(kFrame, kFrame);
}

MeshPlacement placed(const Solid& solid) {
  MeshPlacement placement;
  placement.center_x = static_cast<float>(kCentre);
  placement.center_y = static_cast<float>(kCentre);
  placement.camera_dist = solid.camera_dist;
  return placement;
}

// ---------------------------------------------------------------------------

TEST(SolidWhole, TheFaceNearestTheCameraIsPaintedLastWhereverTheSolidLies) {
  int failed_solids = 0;
  for (const Solid& solid : generated_solids()) {
    SCOPED_TRACE(solid.name);
    const std::vector<ScreenFace> faces = screen_faces(solid);
    std::vector<model::SceneNode> nodes;
    project_mesh(solid.mesh, nodes,
                 {kWhite, {0.5f, 1.0f, 0.8f}, false, static_cast<float>(kCentre), static_cast<float>(kCentre),
                  solid.camera_dist});
    // At each pixel centre: the nearest face along the ray, and the face painted last.
    std::vector<std::ptrdiff_t> nearest(kFrame * kFrame, -1), last(kFrame * kFrame, -1);
    std::vector<double> nearest_depth(kFrame * kFrame, 1e300);
    const auto pixels = [&](const ScreenFace& f, auto&& visit) {
      for (int y = std::max(0, static_cast<int>(f.y0)); y <= std::min(kFrame - 1, static_cast<int>(f.y1)); ++y) {
        for (int x = std::max(0, static_cast<int>(f.x0)); x <= std::min(kFrame - 1, static_cast<int>(f.x1)); ++x) {
          visit(x, y, P2{x + 0.5, y + 0.5});
        }
      }
    };
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (faces[i].turn == 0) continue;
      pixels(faces[i], [&](int x, int y, const P2& p) {
        if (inset(faces[i], p) < 0) return;
        const double depth = ray_depth(faces[i], p, solid.camera_dist);
        if (depth < nearest_depth[y * kFrame + x]) {
          nearest_depth[y * kFrame + x] = depth;
          nearest[y * kFrame + x] = static_cast<std::ptrdiff_t>(i);
        }
      });
    }
    for (const model::SceneNode& node : nodes) {
      const std::ptrdiff_t f = face_of_path(std::get<model::Path>(node).d, faces);
      ASSERT_GE(f, 0) << "a path that is no face: " << std::get<model::Path>(node).d;
      pixels(faces[f], [&](int x, int y, const P2& p) {
        if (inset(faces[f], p) >= 0) last[y * kFrame + x] = f;
      });
    }
    // Pixels within 0.3 px of an edge of either face are left out: there the
    // projection's rounding to a tenth of a pixel decides.
    int missing = 0, covered = 0;
    for (int y = 0; y < kFrame; ++y) {
      for (int x = 0; x < kFrame; ++x) {
        const std::ptrdiff_t want = nearest[y * kFrame + x], got = last[y * kFrame + x];
        const P2 p{x + 0.5, y + 0.5};
        if (want < 0 || got == want || inset(faces[want], p) < 0.3) continue;
        if (got < 0) {
          ++missing;
        } else if (inset(faces[got], p) >= 0.3 &&
                   ray_depth(faces[got], p, solid.camera_dist) > nearest_depth[y * kFrame + x] * (1 + 1e-6)) {
          ++covered;
        }
      }
    }
    EXPECT_EQ(missing, 0) << "pixels where no face is painted though one lies there";
    EXPECT_EQ(covered, 0) << "pixels where a farther face is painted over the nearest";
    failed_solids += missing + covered > 0;
  }
  EXPECT_EQ(failed_solids, 0);
}

// A seam is the background showing through where two faces' antialiased edges
// share a pixel: a white solid is then darker there on black than on white.
// The faint black edge lines every face is drawn with are the same on any
// background, and no seam. Where faces overlap (a torus's near half over its
// far half) and their edges cross inside one pixel, too, every pixel is
// covered in full.

TEST(SolidWhole, InsideTheOutlineEveryPixelIsCoveredAndNoSeamShows) {
  int failed_solids = 0;
  for (const Solid& solid : generated_solids()) {
    SCOPED_TRACE(solid.name);
    const auto faces = screen_faces(solid);
    const Outline outline(faces);
    const auto drawn_on = [&](std::optional<model::Color> background) {
      std::vector<model::SceneNode> nodes;
      if (background) nodes.push_back(model::Rect{0, 0, kFrame, kFrame, *background});
      EXPECT_TRUE(draw_mesh(solid.mesh, placed(solid), kWhite, nodes).has_value());
      return draw(nodes);
    };
    const model::RgbaImage clear = drawn_on(std::nullopt);
    const model::RgbaImage black = drawn_on(model::Color{0, 0, 0, 255});
    const model::RgbaImage white = drawn_on(model::Color{255, 255, 255, 255});

    int short_of_full = 0, seams = 0, strays = 0, inside = 0;
    for (int y = 0; y < kFrame; ++y) {
      for (int x = 0; x < kFrame; ++x) {
        const std::uint8_t alpha = clear.row(y)[x * 4 + 3];
        if (outline.far_outside(x, y)) {
          strays += alpha != 0;
          continue;
        }
        if (!outline.deep_inside(x, y)) continue;
        ++inside;
        const bool short_here = alpha != 255, seam = black.row(y)[x * 4] != white.row(y)[x * 4];
        if ((short_here || seam) && wholly_on_solid(faces, x, y)) {
          short_of_full += short_here;
          seams += seam;
        }
      }
    }
    ASSERT_GT(inside, 500);
    EXPECT_EQ(short_of_full, 0) << "of " << inside << " pixels inside the outline, not fully covered";
    EXPECT_EQ(seams, 0) << "of " << inside << " pixels inside the outline, darker on black than on white";
    EXPECT_EQ(strays, 0) << "pixels drawn outside the outline";
    failed_solids += short_of_full + seams + strays > 0;
  }
  EXPECT_EQ(failed_solids, 0);
}

// Where a turned torus's near half overlaps its far half, the edges of faces
// that overlap cross inside one pixel, and the faces' corners, written to a
// tenth of a pixel, can leave slits between them or turn a face seen almost
// edge-on inside out: a few pixels there fell short of full cover. Over many
// tori of both script grids, every pixel inside the outline is opaque.
TEST(SolidWhole, WhereATorusOverlapsItselfEveryPixelInsideItsOutlineIsOpaque) {
  std::mt19937 random(4747);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  const auto angle = [&] { return static_cast<float>(uniform(-std::numbers::pi, std::numbers::pi)); };
  int failed_tori = 0, short_of_full = 0;
  for (int i = 0; i < 100; ++i) {
    // torus_3d's grid and camera, then mesh_3d's grid with any camera that sees the whole torus.
    const bool script_torus = i < 40;
    const double major = uniform(40, 110), tube = major * uniform(0.15, script_torus ? 0.5 : 0.6);
    Mesh3D mesh = script_torus ? torus_mesh(static_cast<float>(major), static_cast<float>(tube), 16, 12)
                               : torus_mesh(static_cast<float>(major), static_cast<float>(tube), 24, 16);
    const float ax = angle(), ay = angle(), az = angle();
    rotate_vertices(mesh.vertices, ax, ay, az);
    const float camera = script_torus ? 500.0f : static_cast<float>(uniform(2.5, 12) * (major + tube));
    std::ostringstream label;
    label << "torus " << major << " " << tube << ", camera " << camera << ", turned " << ax << " " << ay << " " << az;
    SCOPED_TRACE(label.str());
    const Solid solid{label.str(), std::move(mesh), camera};
    const auto faces = screen_faces(solid);
    const Outline outline(faces);
    std::vector<model::SceneNode> nodes;
    EXPECT_TRUE(draw_mesh(solid.mesh, placed(solid), kWhite, nodes).has_value());
    const model::RgbaImage clear = draw(nodes);
    int short_here = 0;
    for (int y = 0; y < kFrame; ++y) {
      for (int x = 0; x < kFrame; ++x) {
        if (outline.deep_inside(x, y) && clear.row(y)[x * 4 + 3] != 255) short_here += wholly_on_solid(faces, x, y);
      }
    }
    EXPECT_EQ(short_here, 0) << "pixels inside the outline not opaque";
    short_of_full += short_here;
    failed_tori += short_here > 0;
  }
  EXPECT_EQ(failed_tori, 0) << "of 100 tori, " << short_of_full << " pixels short in all";
}

}  // namespace
}  // namespace orvane::mesh3d
