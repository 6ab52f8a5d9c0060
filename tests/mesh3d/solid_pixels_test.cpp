// The procedural solids as the rasterizer draws them: a turned sphere fills the
// disc the camera sees, it is lit on the same side as the cube, and a colour of
// alpha 0 draws nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_caches.h"
#include "mesh3d/mesh_draw.h"
#include "mesh3d/primitives.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace orvane::mesh3d {
namespace {

constexpr std::uint32_t kFrame = 400;
constexpr float kCentre = 200.0f;
constexpr model::Color kWhite{255, 255, 255, 255};

model::RgbaImage draw(const std::vector<model::SceneNode>& nodes) {
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  auto frame = scene::rasterize_scene(renderer, nodes,
                                      model::VideoConfig{.fps = 30, .width = kFrame, .height = kFrame});
  EXPECT_TRUE(frame.has_value());
  return frame ? std::move(*frame) : *model::RgbaImage::create(kFrame, kFrame);
}

// Placed at the frame's centre, turned by the angles in degrees.
MeshPlacement turned(float pitch, float yaw, float roll) {
  MeshPlacement placement;
  placement.center_x = kCentre;
  placement.center_y = kCentre;
  placement.rotate_x = pitch;
  placement.rotate_y = yaw;
  placement.rotate_z = roll;
  return placement;
}

// The radius of the circle that a sphere of `radius` around the model origin
// projects to: the viewer sees it under the cone of half-angle asin(r / d), cut
// by the plane through the origin (where the projection's scale is 1).
float projected_radius(float radius, float camera_dist) {
  return camera_dist * radius / std::sqrt(camera_dist * camera_dist - radius * radius);
}

TEST(SolidPixels, TurnedSphereFillsItsProjectedDiscAndNothingElse) {
  struct Case {
    std::size_t rings, sectors;
    float radius, camera_dist, pitch, yaw, roll;
  };
  // sphere_3d's grid (12 x 16, camera 500) and mesh_3d's (16 x 24), turned so
  // that each pole in turn faces the viewer, sideways and at odd angles, with
  // near and far cameras. The radii keep the flat faces within 1.5 px of the
  // true sphere's outline: the grid's quads are chords of it.
  const Case kCases[] = {
      {12, 16, 60, 500, 0, 0, 0},      {12, 16, 60, 500, 90, 0, 0},
      {12, 16, 60, 500, -90, 0, 0},    {12, 16, 60, 500, 17, -30, 0},
      {12, 16, 60, 500, 35, 50, 20},   {12, 16, 60, 500, -120, 200, 45},
      {16, 24, 100, 600, 30, 0, 0},    {16, 24, 100, 600, 100, 30, 0},
      {16, 24, 100, 600, -75, -140, 10}, {16, 24, 70, 250, 60, 20, 0},
      {16, 24, 70, 250, -60, 20, 0},   {16, 24, 50, 120, 80, 40, 30},
      {16, 24, 50, 120, 200, -10, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.rings << "x" << c.sectors << " r " << c.radius << " camera "
                                      << c.camera_dist << " turned " << c.pitch << ", " << c.yaw << ", "
                                      << c.roll);
    MeshPlacement placement = turned(c.pitch, c.yaw, c.roll);
    placement.camera_dist = c.camera_dist;
    std::vector<model::SceneNode> nodes;
    EXPECT_TRUE(draw_mesh(sphere_mesh(c.radius, c.rings, c.sectors), placement, kWhite, nodes).has_value());
    const model::RgbaImage frame = draw(nodes);

    // Inside, a pixel may be short of full cover where two faces' antialiased
    // edges meet (each covers part of the pixel), never below half; a hole or
    // a missing face leaves it empty.
    const float disc = projected_radius(c.radius, c.camera_dist);
    int holes = 0, strays = 0;
    for (std::uint32_t y = 0; y < kFrame; ++y) {
      const auto row = frame.row(y);
      for (std::uint32_t x = 0; x < kFrame; ++x) {
        const float r = std::hypot(static_cast<float>(x) + 0.5f - kCentre, static_cast<float>(y) + 0.5f - kCentre);
        const std::uint8_t alpha = row[x * 4 + 3];
        if (r <= disc - 2.0f && alpha < 128) ++holes;
        if (r >= disc + 2.0f && alpha != 0) ++strays;
      }
    }
    EXPECT_EQ(holes, 0) << "pixels left uncovered inside the disc of radius " << disc;
    EXPECT_EQ(strays, 0) << "pixels drawn outside the disc of radius " << disc;
  }
}

struct FacePoint {
  float x = 0, y = 0;
};

// The mean of the points of a path "M x y L x y ... Z".
FacePoint path_centre(const std::string& d) {
  std::istringstream in(d);
  std::string token;
  FacePoint sum;
  int n = 0;
  while (in >> token) {
    if (token == "M" || token == "L" || token == "Z") continue;
    const float x = std::stof(token);
    in >> token;
    sum.x += x;
    sum.y += std::stof(token);
    ++n;
  }
  return {sum.x / static_cast<float>(n), sum.y / static_cast<float>(n)};
}

// Where the brightest of the drawn faces lie, as an offset from the solid's
// centre on the frame: the mean of their centres. In white, a face's red
// channel is its brightness.
FacePoint brightest_side(const std::vector<model::SceneNode>& drawn) {
  // A solid of several faces is one layer of them.
  std::vector<model::SceneNode> nodes;
  for (const auto& node : drawn) {
    if (const auto* layer = std::get_if<model::Layer>(&node)) {
      nodes.insert(nodes.end(), layer->children.begin(), layer->children.end());
    } else {
      nodes.push_back(node);
    }
  }
  std::uint8_t top = 0;
  for (const auto& node : nodes) top = std::max(top, std::get<model::Path>(node).fill->r);
  FacePoint sum;
  int n = 0;
  for (const auto& node : nodes) {
    const auto& path = std::get<model::Path>(node);
    if (path.fill->r != top) continue;
    const FacePoint p = path_centre(path.d);
    sum.x += p.x - kCentre;
    sum.y += p.y - kCentre;
    ++n;
  }
  return {sum.x / static_cast<float>(n), sum.y / static_cast<float>(n)};
}

TEST(SolidPixels, SphereIsLitOnTheSideOfTheCubesLitFace) {
  struct Case {
    const char* name;
    Vec3 light;
    float pitch, yaw;  // turned so that the cube shows the face the light falls on
    FacePoint lit;     // the frame direction of the lit side: faces turning against the light
  };
  const Case kCases[] = {
      {"default light: lights the left, lower, near faces", {0.5f, 1.0f, 0.8f}, 30, -30, {-1, 1}},
      {"light pointing up: lights the bottom", {0, 1, 0}, 30, 20, {0, 1}},
      {"light pointing down: lights the top", {0, -1, 0}, -30, 20, {0, -1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MeshPlacement placement = turned(c.pitch, c.yaw, 0);
    placement.light = c.light;
    std::vector<model::SceneNode> cube, sphere;
    EXPECT_TRUE(draw_mesh(cube_mesh(150), placement, kWhite, cube).has_value());
    EXPECT_TRUE(draw_mesh(sphere_mesh(100, 16, 24), placement, kWhite, sphere).has_value());
    ASSERT_FALSE(cube.empty());
    ASSERT_FALSE(sphere.empty());
    const FacePoint cube_lit = brightest_side(cube);
    const FacePoint sphere_lit = brightest_side(sphere);
    EXPECT_GT(cube_lit.x * sphere_lit.x + cube_lit.y * sphere_lit.y, 0.0f)
        << "cube lit towards (" << cube_lit.x << ", " << cube_lit.y << "), sphere towards (" << sphere_lit.x
        << ", " << sphere_lit.y << ")";
    EXPECT_GT(sphere_lit.x * c.lit.x + sphere_lit.y * c.lit.y, 0.0f)
        << "sphere lit towards (" << sphere_lit.x << ", " << sphere_lit.y << ")";
  }
}

// A solid fading out ends invisible, whether it shows one face (face on: its
// fill would vanish but its edge line stay) or several, filled or as lines.
TEST(SolidPixels, AColourOfAlphaZeroDrawsNothingWhateverFacesShow) {
  struct Case {
    const char* name;
    Mesh3D mesh;
    float pitch, yaw;
    bool wireframe;
  };
  const Case kCases[] = {
      {"cube face on: one face", cube_mesh(150), 0, 0, false},
      {"cube turned: three faces", cube_mesh(150), 30, 40, false},
      {"sphere", sphere_mesh(100, 16, 24), 20, 10, false},
      {"torus", torus_mesh(100, 35, 24, 16), 40, 30, false},
      {"cube face on, wireframe", cube_mesh(150), 0, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MeshPlacement placement = turned(c.pitch, c.yaw, 0);
    placement.wireframe = c.wireframe;
    std::vector<model::SceneNode> nodes;
    EXPECT_TRUE(draw_mesh(c.mesh, placement, {255, 0, 0, 0}, nodes).has_value());
    const model::RgbaImage frame = draw(nodes);
    int drawn = 0;
    for (std::uint32_t y = 0; y < kFrame; ++y) {
      for (std::uint32_t x = 0; x < kFrame; ++x) drawn += frame.row(y)[x * 4 + 3] != 0;
    }
    EXPECT_EQ(drawn, 0);
  }
}

}  // namespace
}  // namespace orvane::mesh3d
