#include "mesh3d/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "mesh3d/primitives.h"

namespace orvane::mesh3d {
namespace {

using model::Color;
using model::SceneNode;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr Color kBlue{59, 130, 246, 255};
constexpr Vec3 kScriptLight{0.6f, 1.0f, 0.8f};

std::vector<SceneNode> project(const Mesh3D& mesh, bool wireframe, Vec3 light = kScriptLight,
                               float camera_dist = 500.0f, Color color = kBlue) {
  std::vector<SceneNode> nodes;
  project_mesh(mesh, nodes, {color, light, wireframe, 960.0f, 540.0f, camera_dist});
  return nodes;
}

const model::Path& path_of(const SceneNode& node) { return std::get<model::Path>(node); }

std::vector<std::string> texts(const std::vector<SceneNode>& nodes) {
  std::vector<std::string> out;
  for (const SceneNode& node : nodes) out.push_back(path_of(node).d);
  return out;
}

TEST(ProjectMesh, UnrotatedCubeShowsOnlyItsShadedFrontFace) {
  const auto nodes = project(cube_mesh(100), false);
  ASSERT_EQ(nodes.size(), 1u);
  const model::Path& front = path_of(nodes[0]);
  EXPECT_EQ(front.d, "M 904.4 595.6 L 1015.6 595.6 L 1015.6 484.4 L 904.4 484.4 Z");
  EXPECT_EQ(front.fill, (Color{40, 88, 166, 255}));
  EXPECT_EQ(front.stroke, (Color{0, 0, 0, 40}));
  EXPECT_EQ(front.stroke_width, 0.5f);
  EXPECT_EQ(front.opacity, 1.0f);
}

TEST(ProjectMesh, WireframeCubeDrawsAllFacesFarthestFirstTiesInMeshOrder) {
  const Mesh3D cube = cube_mesh(100);
  const auto nodes = project(cube, true);
  ASSERT_EQ(nodes.size(), 6u);
  // back (depth 550), then left, right, top, bottom (500, in mesh order), then front (450).
  const std::vector<std::string> want{
      texts(project({cube.vertices, {cube.faces[1]}}, true))[0],
      texts(project({cube.vertices, {cube.faces[2]}}, true))[0],
      texts(project({cube.vertices, {cube.faces[3]}}, true))[0],
      texts(project({cube.vertices, {cube.faces[4]}}, true))[0],
      texts(project({cube.vertices, {cube.faces[5]}}, true))[0],
      "M 904.4 595.6 L 1015.6 595.6 L 1015.6 484.4 L 904.4 484.4 Z",
  };
  EXPECT_EQ(texts(nodes), want);
  EXPECT_EQ(texts(nodes)[0], "M 1005.5 585.5 L 914.5 585.5 L 914.5 494.5 L 1005.5 494.5 Z");
  for (const SceneNode& node : nodes) {
    EXPECT_FALSE(path_of(node).fill.has_value());
    EXPECT_TRUE(path_of(node).stroke.has_value());
    EXPECT_EQ(path_of(node).stroke_width, 1.5f);
  }
}

TEST(ProjectMesh, LightIsNormalisedAndAZeroLightCountsAsUp) {
  const Mesh3D cube = cube_mesh(100);
  const auto fills = [&](Vec3 light) {
    std::vector<Color> out;
    for (const SceneNode& node : project(cube, true, light)) out.push_back(*path_of(node).stroke);
    return out;
  };
  EXPECT_EQ(fills({0, 0, 0}), fills({0, 1, 0}));
  EXPECT_EQ(fills({kNaN, 0, 0}), fills({0, 1, 0}));
  EXPECT_EQ(fills({0, 0, 5}), fills({0, 0, 1}));
  // Facing away from the light: the ambient 0.25 only. 59 * 0.25 = 14.75 -> 15.
  EXPECT_EQ(fills({0, 0, -1}).back(), (Color{15, 33, 62, 255}));
}

TEST(ProjectMesh, CameraDistanceBelowOneHundredOrNaNActsAsOneHundred) {
  const Mesh3D cube = cube_mesh(100);
  const auto at_100 = texts(project(cube, true, kScriptLight, 100.0f));
  for (float dist : {0.0f, -5.0f, 99.9f, kNaN}) {
    EXPECT_EQ(texts(project(cube, true, kScriptLight, dist)), at_100) << dist;
  }
}

TEST(ProjectMesh, VertexAtOrBehindTheViewerIsProjectedWithoutPerspective) {
  // dist 100: z = -99 gives depth 1 (no perspective), z = -50 gives factor 2.
  const Mesh3D mesh{{{10, 10, -99}, {20, 10, -99}, {10, 20, -50}}, {{0, 1, 2}}};
  EXPECT_EQ(texts(project(mesh, true, kScriptLight, 100.0f))[0], "M 970.0 530.0 L 980.0 530.0 L 980.0 500.0 Z");
}

TEST(ProjectMesh, FacesOfEveryShape) {
  const Mesh3D mesh{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 15, 0}, {0, 10, 0}},
                    {{0, 1}, {0, 1, 2, 3, 4}, {0, 1, 7}, {}}};
  const auto nodes = project(mesh, false, kScriptLight, 1000.0f);
  // The two-index face, the face naming vertex 7 and the empty face are skipped.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(path_of(nodes[0]).d, "M 960.0 540.0 L 970.0 540.0 L 970.0 530.0 L 965.0 525.0 L 960.0 530.0 Z");
  EXPECT_TRUE(project(Mesh3D{}, false).empty());
  EXPECT_TRUE(project(Mesh3D{{{0, 0, 0}}, {}}, true).empty());
}

TEST(ProjectMesh, CornersAtOnePointLeaveTheNormalToTheFirstThreeDistinctOnes) {
  // A quad whose second corner lies on (or within rounding of) its first takes
  // its normal from corners 1, 3 and 4, which face the viewer; corners 1, 2, 3
  // would face away when the second corner is merely close. 110 * 32 float
  // epsilons is 4.2e-4.
  const Vec3 a{100, 100, 0};
  const Vec3 c{110, 100, 0};
  const Vec3 d{100, 110, 0};
  struct Case {
    const char* name;
    Vec3 b;
    bool drawn;
  };
  const Case kCases[] = {
      {"the same point", a, true},
      {"within rounding", {100, 100.00001f, 0}, true},
      {"close but apart", {100, 100.001f, 0}, false},
  };
  const Mesh3D triangle{{a, c, d}, {{0, 1, 2}}};
  const Color lit = *path_of(project(triangle, false)[0]).fill;
  for (const Case& k : kCases) {
    const Mesh3D quad{{a, k.b, c, d}, {{0, 1, 2, 3}}};
    const auto solid = project(quad, false);
    ASSERT_EQ(solid.size(), k.drawn ? 1u : 0u) << k.name;
    const auto wire = project(quad, true);
    ASSERT_EQ(wire.size(), 1u) << k.name;
    if (k.drawn) {
      EXPECT_EQ(path_of(solid[0]).fill, lit) << k.name;
      EXPECT_EQ(path_of(wire[0]).stroke, lit) << k.name;
    }
  }
  // Without three distinct corners the face keeps its first three: a normal of
  // zero length, so the fallback, skipped when solid.
  EXPECT_TRUE(project(Mesh3D{{a, a, c, c}, {{0, 1, 2, 3}}}, false).empty());
  EXPECT_TRUE(project(Mesh3D{{a, a, c}, {{0, 1, 2}}}, false).empty());
}

TEST(ProjectMesh, NegativeZeroAndNaNCoordinatesAreWrittenAsFormatted) {
  const Mesh3D mesh{{{-960.01f, 540.04f, 0}, {kNaN, 0, 0}, {0, 0, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(texts(project(mesh, true, kScriptLight, 100.0f))[0], "M -0.0 -0.0 L NaN 540.0 L 960.0 540.0 Z");
  // Solid mode: the NaN normal falls back to (0, 1, 0) and fails the facing test.
  EXPECT_TRUE(project(mesh, false).empty());
}

TEST(ProjectMesh, ChannelsStayInRangeAndAlphaPassesThrough) {
  const Mesh3D cube = cube_mesh(100);
  const auto solid = project(cube, false, {0, 0, 1}, 500.0f, Color{255, 255, 255, 0});
  ASSERT_EQ(solid.size(), 1u);
  EXPECT_EQ(path_of(solid[0]).fill, (Color{255, 255, 255, 0}));
  EXPECT_EQ(path_of(solid[0]).stroke, (Color{0, 0, 0, 40}));
  const auto wire = project(cube, true, {0, 0, 1}, 500.0f, Color{255, 255, 255, 0});
  EXPECT_EQ(path_of(wire.back()).stroke, (Color{255, 255, 255, 0}));
}

TEST(ProjectMesh, AppendsAfterExistingNodes) {
  std::vector<SceneNode> nodes{model::Rect{}};
  project_mesh(cube_mesh(100), nodes, {kBlue, kScriptLight, false, 960, 540, 500});
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<model::Rect>(nodes[0]));
}

// A mesh of more faces than a frame can draw in time is refused whole, before
// any work and whatever its colour; one at the limit is drawn.
TEST(AppendMesh, RefusesAMeshOfMoreFacesThanTheLimitAndAppendsNothing) {
  EXPECT_EQ(face_count_error(kMaxDrawnFaces), std::nullopt);
  EXPECT_EQ(face_count_error(std::uint64_t{1} << 40),
            "3D mesh has 1099511627776 faces, more than the limit of 65536");
  Mesh3D mesh = cube_mesh(100);
  // Faces of too few corners: nothing to draw, yet they count.
  mesh.faces.resize(kMaxDrawnFaces, std::vector<std::size_t>{0, 1});
  for (const Color color : {Color{255, 0, 0, 255}, Color{255, 0, 0, 0}}) {
    for (const bool wireframe : {false, true}) {
      std::vector<SceneNode> nodes;
      Projection projection{color, {0, 1, 0}, wireframe, 200, 200, 600};
      EXPECT_TRUE(append_mesh(mesh, nodes, projection).has_value());
      mesh.faces.emplace_back();
      auto refused = append_mesh(mesh, nodes, projection);
      mesh.faces.pop_back();
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, DrawRefusal::Kind::TooManyFaces);
      EXPECT_EQ(refused.error().message, "3D mesh has 65537 faces, more than the limit of 65536");
      EXPECT_EQ(nodes.size(), color.a == 0 ? 0u : wireframe ? 6u : 1u);
    }
  }
}

// Rectangles facing the camera at depth 0 (so drawn at their own size, centred
// on the projection's point), each `width` x `height` px on the frame; wound
// to show in solid mode, or with `away`, to turn away.
Mesh3D rectangles(std::span<const std::array<float, 2>> sizes, bool away = false) {
  Mesh3D mesh;
  for (const auto& [w, h] : sizes) {
    const std::size_t a = mesh.vertices.size();
    mesh.vertices.push_back({-w / 2, -h / 2, 0});
    mesh.vertices.push_back({w / 2, -h / 2, 0});
    mesh.vertices.push_back({w / 2, h / 2, 0});
    mesh.vertices.push_back({-w / 2, h / 2, 0});
    if (away) {
      mesh.faces.push_back({a + 3, a + 2, a + 1, a});
    } else {
      mesh.faces.push_back({a, a + 1, a + 2, a + 3});
    }
  }
  return mesh;
}

// Faces whose drawing would take more work than a frame allows are refused
// whole, before they are ordered: the work counted is 16,384 a face drawn,
// and of each face's box widened by 2 px and clipped to the 7680 x 4320
// window, its pixels and 1,024 a row. A face turned away from a solid counts
// nothing; a wireframe counts every face.
TEST(AppendMesh, RefusesFacesWhoseDrawingWorkPassesTheLimitAndAppendsNothing) {
  EXPECT_EQ(draw_work_error(kMaxDrawWork), std::nullopt);
  struct Case {
    const char* name;
    std::vector<std::array<float, 2>> drawn;  // the rectangles just within the limit
    std::array<float, 2> more;  // the one more that passes it
    std::string message;
  };
  // 247 boxes of 4004 x 2004 (10,092,496 each) and one of 2537 x 2004
  // (7,152,628): 2,499,999,140. One pixel wider: 2,004 more.
  std::vector<std::array<float, 2>> large(247, {4000, 2000});
  large.push_back({2533, 2000});
  // Far larger than the window: each counts the window's 7680 x 4320 pixels
  // and rows, 37,617,664; 66 of them 2,482,765,824, 67 over.
  const std::vector<std::array<float, 2>> huge(66, {1e6f, 1e6f});
  const std::vector<Case> cases{
      {"large", large, {0, 0}, "3D mesh faces need 2500001144 units of drawing work, more than the limit of 2500000000"},
      {"huge", huge, {1e6f, 1e6f},
       "3D mesh faces need 2520383488 units of drawing work, more than the limit of 2500000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::array<float, 2>> over = c.drawn;
    if (c.more[0] > 0) {
      over.push_back(c.more);
    } else {
      over.back()[0] += 1;
    }
    for (const bool wireframe : {false, true}) {
      const Projection projection{{255, 0, 0, 255}, {0, 1, 0}, wireframe, 3840, 2160, 600};
      std::vector<SceneNode> nodes;
      EXPECT_TRUE(append_mesh(rectangles(c.drawn), nodes, projection).has_value());
      EXPECT_FALSE(nodes.empty());
      nodes.clear();
      auto refused = append_mesh(rectangles(over), nodes, projection);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, DrawRefusal::Kind::TooMuchWork);
      EXPECT_EQ(refused.error().message, c.message);
      EXPECT_TRUE(nodes.empty());
      // Turned away: a solid shows none of them, a wireframe draws them all.
      auto away = append_mesh(rectangles(over, true), nodes, projection);
      EXPECT_EQ(away.has_value(), !wireframe);
      EXPECT_TRUE(nodes.empty());
    }
  }
}

// Once the render is cancelled, a mesh being drawn ends with nothing appended.
TEST(AppendMesh, ACancelledRenderEndsTheDrawingWithNothingAppended) {
  std::atomic<bool> cancel{true};
  for (const bool wireframe : {false, true}) {
    std::vector<SceneNode> nodes;
    auto drawn = append_mesh(torus_mesh(100, 30, 24, 16), nodes,
                             {{255, 0, 0, 255}, {0, 1, 0}, wireframe, 200, 200, 600, &cancel});
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error().kind, DrawRefusal::Kind::Cancelled);
    EXPECT_TRUE(nodes.empty());
  }
}

// The clip of a solid's layer: its loops ("M") and its points.
struct ClipShape {
  std::size_t loops = 0, points = 0;
};

ClipShape clip_of(const Mesh3D& mesh, float pitch, float yaw) {
  Mesh3D turned = mesh;
  rotate_vertices(turned.vertices, pitch * std::numbers::pi_v<float> / 180, yaw * std::numbers::pi_v<float> / 180, 0);
  std::vector<SceneNode> nodes;
  EXPECT_TRUE(append_mesh(turned, nodes, {kBlue, kScriptLight, false, 960.0f, 540.0f, 600.0f}).has_value());
  const auto& layer = std::get<model::Layer>(nodes.at(0));
  std::istringstream in(std::get<model::clip::Path>(*layer.clip).d);
  ClipShape shape;
  std::size_t numbers = 0;
  for (std::string token; in >> token;) {
    shape.loops += token == "M";
    numbers += token != "M" && token != "L" && token != "Z";
  }
  shape.points = numbers / 2;
  return shape;
}

// The clip runs along the solid's outline, not round every face: edges
// between faces are gone, and with them any slit between faces.
TEST(AppendMesh, TheClipOfASolidRunsAlongItsOutlineNotRoundEveryFace) {
  // A cube showing three faces: its outline is a hexagon.
  const ClipShape cube = clip_of(cube_mesh(150), 30, 40);
  EXPECT_EQ(cube.loops, 1u);
  EXPECT_EQ(cube.points, 6u);
  // A sphere: one loop round its rim, its poles' corners welded.
  const ClipShape sphere = clip_of(sphere_mesh(100, 16, 24), 30, 20);
  EXPECT_EQ(sphere.loops, 1u);
  EXPECT_LT(sphere.points, 48u);
  // A torus through whose hole the background shows: the outer rim and the
  // hole's rim at least, far fewer points than its 1,500 faces shown.
  const ClipShape torus = clip_of(torus_mesh(100, 35, 64, 48), 50, 30);
  EXPECT_GE(torus.loops, 2u);
  EXPECT_LT(torus.points, 400u);
}

// A corner too far out to be written to a thousandth of a pixel: the clip is
// written face by face.
TEST(AppendMesh, ACornerTooFarOutHasTheClipWrittenFaceByFace) {
  Mesh3D mesh;
  mesh.vertices = {{0, 0, 0}, {0, 100, 0}, {100, 0, 0}, {2e13f, 100, 0}};
  mesh.faces = {{0, 2, 1}, {2, 3, 1}};
  std::vector<SceneNode> nodes;
  ASSERT_TRUE(append_mesh(mesh, nodes, {kBlue, kScriptLight, false, 960.0f, 540.0f, 600.0f}).has_value());
  const auto& layer = std::get<model::Layer>(nodes.at(0));
  const std::string& clip = std::get<model::clip::Path>(*layer.clip).d;
  EXPECT_EQ(std::count(clip.begin(), clip.end(), 'M'), 2) << clip;
}

TEST(Primitives, CubeVerticesAndFaces) {
  const Mesh3D cube = cube_mesh(100);
  ASSERT_EQ(cube.vertices.size(), 8u);
  EXPECT_EQ(cube.vertices[0], (Vec3{-50, -50, -50}));
  EXPECT_EQ(cube.vertices[6], (Vec3{50, 50, 50}));
  EXPECT_EQ(cube.faces.size(), 6u);
  EXPECT_EQ(cube.faces[3], (std::vector<std::size_t>{1, 5, 6, 2}));
  // Size 0: every face is degenerate, skipped when solid, drawn as outlines otherwise.
  EXPECT_TRUE(project(cube_mesh(0), false).empty());
  EXPECT_EQ(project(cube_mesh(0), true).size(), 6u);
}

TEST(Primitives, GridCounts) {
  struct Case {
    const char* name;
    Mesh3D mesh;
    std::size_t vertices;
    std::size_t faces;
  };
  const Case kCases[] = {
      {"sphere 12x16", sphere_mesh(50, 12, 16), 221, 192},
      {"torus 16x12", torus_mesh(100, 30, 16, 12), 221, 192},
      {"sphere of one ring", sphere_mesh(50, 1, 4), 10, 4},
      {"torus of two segments", torus_mesh(100, 30, 2, 3), 12, 6},
      {"sphere without rings", sphere_mesh(50, 0, 8), 9, 0},
      {"torus without minor segments", torus_mesh(100, 30, 5, 0), 6, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.mesh.vertices.size(), c.vertices) << c.name;
    EXPECT_EQ(c.mesh.faces.size(), c.faces) << c.name;
    for (const auto& face : c.mesh.faces) {
      for (std::size_t i : face) ASSERT_LT(i, c.mesh.vertices.size()) << c.name;
    }
  }
}

TEST(Primitives, GridGeometry) {
  const Mesh3D sphere = sphere_mesh(50, 12, 16);
  for (std::size_t j = 0; j <= 16; ++j) {
    EXPECT_NEAR(sphere.vertices[j][0], 0, 1e-5) << j;
    EXPECT_EQ(sphere.vertices[j][1], 50) << j;
    EXPECT_NEAR(sphere.vertices[j][2], 0, 1e-5) << j;
  }
  EXPECT_EQ(sphere.faces[16], (std::vector<std::size_t>{17, 18, 35, 34}));  // row 1, column 0
  // One ring: rows at the pole and on the equator.
  EXPECT_NEAR(sphere_mesh(50, 1, 4).vertices[5][1], 0, 1e-5);

  const Mesh3D torus = torus_mesh(100, 30, 16, 12);
  EXPECT_EQ(torus.vertices[0], (Vec3{130, 0, 0}));
  const Vec3 v13 = torus.vertices[13];  // row 1, column 0
  EXPECT_NEAR(std::atan2(v13[2], v13[0]) * 180 / std::numbers::pi, 22.5, 1e-4);
  EXPECT_NEAR(std::hypot(v13[0], v13[2]), 130, 1e-4);
  // Two major segments keep the 120-degree step: the last row at 240 degrees.
  const Vec3 last = torus_mesh(100, 30, 2, 3).vertices[8];
  EXPECT_NEAR(std::atan2(last[2], last[0]) * 180 / std::numbers::pi, -120, 1e-3);
}

TEST(Primitives, SolidSphereShowsItsNearHalfShadedAsTheSphereAtEachFace) {
  // Each face alone: drawn when it turns towards the camera, its outside
  // against the ray from the camera to it, and as bright as a
  // sphere is where the face's centre points, lit against the light. The faces
  // at both poles (two corners on one point) count like every other face.
  const Vec3 light{0.6f / std::sqrt(2.0f), 1.0f / std::sqrt(2.0f), 0.8f / std::sqrt(2.0f)};
  for (const Vec3 turn : {Vec3{0, 0, 0}, Vec3{1.2f, 0.4f, 0}, Vec3{-1.5f, 0, 0.3f}, Vec3{3.0f, -2.0f, 1.0f}}) {
    Mesh3D sphere = sphere_mesh(100, 12, 16);
    rotate_vertices(sphere.vertices, turn[0], turn[1], turn[2]);
    for (std::size_t f = 0; f < sphere.faces.size(); ++f) {
      Vec3 centre{0, 0, 0};
      for (std::size_t i : sphere.faces[f]) {
        for (int a = 0; a < 3; ++a) centre[a] += sphere.vertices[i][a] / 4;
      }
      // The ray from the camera at (0, 0, -500) to the face's centre.
      const Vec3 ray{centre[0], centre[1], centre[2] + 500.0f};
      const float ray_length = std::hypot(ray[0], ray[1], ray[2]);
      const float length = std::hypot(centre[0], centre[1], centre[2]);
      for (float& c : centre) c /= length;
      const float toward = (centre[0] * ray[0] + centre[1] * ray[1] + centre[2] * ray[2]) / ray_length;
      const auto nodes = project({sphere.vertices, {sphere.faces[f]}}, false, kScriptLight, 500.0f, Color{255, 255, 255, 255});
      // Faces near the outline turn too little either way to tell.
      if (std::fabs(toward) < 0.1f) continue;
      ASSERT_EQ(nodes.size(), toward < 0.0f ? 1u : 0u) << "face " << f << " turned " << turn[0] << ", " << turn[1];
      if (nodes.empty()) continue;
      const float against = -(centre[0] * light[0] + centre[1] * light[1] + centre[2] * light[2]);
      const float want = std::min(1.0f, 0.25f + 0.75f * std::max(0.0f, against)) * 255.0f;
      EXPECT_NEAR(path_of(nodes[0]).fill->r, want, 8) << "face " << f << " turned " << turn[0] << ", " << turn[1];
    }
  }
  const Mesh3D torus = torus_mesh(100, 30, 16, 12);
  std::size_t drawn = 0;
  for (const auto& face : torus.faces) drawn += !project({torus.vertices, {face}}, false).empty();
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, torus.faces.size());
}

TEST(RotateVertices, AnglesTurnTheWayTheScriptFunctionsDescribe) {
  constexpr float kQuarter = std::numbers::pi_v<float> / 2;
  struct Case {
    const char* name;
    Vec3 in;
    Vec3 angles;
    Vec3 out;
  };
  const Case kCases[] = {
      {"x tilts the top away", {0, 1, 0}, {kQuarter, 0, 0}, {0, 0, 1}},
      {"y brings the right side near", {1, 0, 0}, {0, kQuarter, 0}, {0, 0, -1}},
      {"z turns counter-clockwise", {1, 0, 0}, {0, 0, kQuarter}, {0, 1, 0}},
      {"x then y", {0, 1, 0}, {kQuarter, kQuarter, 0}, {1, 0, 0}},
  };
  for (const Case& c : kCases) {
    std::vector<Vec3> v{c.in};
    rotate_vertices(v, c.angles[0], c.angles[1], c.angles[2]);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[0][a], c.out[a], 1e-6) << c.name << " axis " << a;
  }
  std::vector<Vec3> v{{1, 2, 3}};
  rotate_vertices(v, kNaN, 0, 0);
  EXPECT_TRUE(std::isnan(v[0][1]));
}

}  // namespace
}  // namespace orvane::mesh3d
