// The 3D functions of a Scene: the checks of the ready-made solids in their
// fixed order, the options of mesh_3d and gltf, the model sources and posing.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "../mesh3d/gltf_fixtures.h"
#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::scene_of;
namespace fixtures = mesh3d::testing;

// The tail of the message for a bad colour. It opens with the quote that closes the offending
// text, so a test puts "invalid color '" and the text in front of it.
constexpr const char* kInvalid = "'; expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)";

// Turns success and failure into one string, so a single table can hold both. The count is of
// top-level nodes: a solid drawn as one layer counts as 1 however many faces it has.
std::string outcome(const std::string& call) {
  auto nodes = scene_of(call);
  if (nodes) return "ok, " + std::to_string(nodes->size()) + " node(s)";
  return nodes.error();
}

// Flattens the scene to the path data of its faces in drawing order, so two calls can be compared
// as a whole. A failed call is reported here and gives an empty list, which is why the tests also
// check that a reference list isn't empty.
std::vector<std::string> paths(const std::string& call) {
  auto nodes = scene_of(call);
  EXPECT_TRUE(nodes.has_value()) << call << ": " << nodes.error();
  std::vector<std::string> out;
  if (!nodes) return out;
  for (const model::SceneNode& node : *nodes) {
    // A solid of several faces is one layer: its faces grown, then the faces.
    if (const auto* layer = std::get_if<model::Layer>(&node)) {
      const auto& faces = layer->children;
      // The grown copies fill the first half of the children and are skipped. With 6 faces there
      // are 12 children, and the loop takes 6 to 11.
      for (std::size_t i = faces.size() / 2; i < faces.size(); ++i) out.push_back(std::get<model::Path>(faces[i]).d);
    } else {
      out.push_back(std::get<model::Path>(node).d);
    }
  }
  return out;
}

// A script string literal holding `text` as a base64 data URI.
std::string json_uri(const std::string& json) {
  // The quotes belong to the script literal. The base64 alphabet has neither quotes nor
  // backslashes, so the payload needs no escaping.
  return "\"data:model/gltf+json;base64," + fixtures::base64(json) + "\"";
}
std::string glb_uri(const fixtures::ByteList& bytes) {
  return "\"data:model/gltf-binary;base64," + fixtures::base64(bytes) + "\"";
}

// Unrotated, the cube shows one face, so the scene holds one node. That face is 111.2 wide for an
// edge of 100, because perspective enlarges what lies nearer than the centre of the cube. The fill
// is the given colour darkened by the shading.
TEST(Scene3d, CubeFrontFace) {
  auto nodes = scene_of(R"(s.cube_3d(960.0, 540.0, 100.0, 0.0, 0.0, 0.0, "#3b82f6"))");
  ASSERT_TRUE(nodes.has_value()) << nodes.error();
  ASSERT_EQ(nodes->size(), 1u);
  const auto& front = std::get<model::Path>((*nodes)[0]);
  EXPECT_EQ(front.d, "M 904.4 595.6 L 1015.6 595.6 L 1015.6 484.4 L 904.4 484.4 Z");
  EXPECT_EQ(front.fill, (model::Color{40, 88, 166, 255}));
  EXPECT_EQ(front.stroke, (model::Color{0, 0, 0, 40}));
  EXPECT_EQ(front.stroke_width, 0.5f);
}

// Most rows pass several bad arguments at once, and the message tells which check came first:
// size, then x, y, the rotations and last the colour. 1e39 is finite as a double but overflows a
// 32-bit float, so it counts as not finite. A size of -0.0 isn't negative and draws nothing, while
// a sphere of radius 0 still has its rotations checked.
TEST(Scene3d, SolidChecksRunInTheirFixedOrder) {
  const std::string nope = std::string("invalid color 'nope") + kInvalid;
  const struct {
    const char* call;
    std::string expected;
  } cases[] = {
      {R"(s.cube_3d(0.0/0.0, 0.0, 1e39, 0.0/0.0, 0.0, 0.0, "nope"))", "size must be a finite 32-bit number"},
      {R"(s.cube_3d(0.0/0.0, 0.0, -1.0, 0.0, 0.0, 0.0, "nope"))", "size must not be negative"},
      {R"(s.cube_3d(960.0, 540.0, -0.0, 0.0, 0.0, 0.0, "red"))", "ok, 0 node(s)"},
      {R"(s.cube_3d(0.0/0.0, 0.0, 10.0, 0.0/0.0, 0.0, 0.0, "nope"))", "x must be a finite 32-bit number"},
      {R"(s.cube_3d(0.0, 1.0/0.0, 10.0, 0.0/0.0, 0.0, 0.0, "nope"))", "y must be a finite 32-bit number"},
      {R"(s.cube_3d(0.0, 0.0, 10.0, 0.0/0.0, 1.0/0.0, 0.0, "nope"))", "rot_x must be a finite 32-bit number"},
      {R"(s.cube_3d(0.0, 0.0, 10.0, 0.0, 1.0/0.0, 0.0, "nope"))", "rot_y must be a finite 32-bit number"},
      {R"(s.cube_3d(0.0, 0.0, 10.0, 0.0, 0.0, -1e39, "nope"))", "rot_z must be a finite 32-bit number"},
      {R"(s.cube_3d(0.0, 0.0, 10.0, 0.0, 0.0, 0.0, "nope"))", nope},
      {R"(s.sphere_3d(0.0, 0.0, -1.0, 0.0, 0.0, "nope"))", "radius must not be negative"},
      {R"(s.sphere_3d(0.0, 0.0, 0.0, 0.0/0.0, 0.0, "red"))", "rot_x must be a finite 32-bit number"},
      {R"(s.torus_3d(0.0, 0.0, -1.0, -1.0, 0.0, 0.0, "red"))", "major radius must not be negative"},
      {R"(s.torus_3d(0.0, 0.0, 1.0, -1.0, 0.0, 0.0, "red"))", "minor radius must not be negative"},
      {R"(s.torus_3d(0.0, 0.0, 1.0, 0.0, 0.0, 1.0/0.0, "red"))", "rot_y must be a finite 32-bit number"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.call), c.expected) << c.call;
  // Script functions are found by argument types and integers aren't widened to floats, so whole
  // numbers without a decimal point find no function. Only the start is compared, as the rest of
  // the message lists the types.
  EXPECT_TRUE(outcome(R"(s.cube_3d(960, 540, 100, 0, 0, 0, "red"))").starts_with("Function not found: cube_3d"));
  // Two spheres: two independent sets of faces, the second over the first.
  const auto one = paths(R"(s.sphere_3d(500.0, 300.0, 80.0, 0.3, 0.2, "red"))");
  const auto two = paths(R"(s.sphere_3d(500.0, 300.0, 80.0, 0.3, 0.2, "red"); s.sphere_3d(500.0, 300.0, 80.0, 0.3, 0.2, "red"))");
  // Without this, two empty lists would pass the count below, since 0 equals 2 * 0.
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(two.size(), 2 * one.size());
}

TEST(Scene3d, MeshOptions) {
  // Defaults: size 200, camera 600, light (0.5, 1, 0.8), "#3b82f6".
  const auto cube = scene_of(R"(s.mesh_3d("cube", #{}))");
  ASSERT_TRUE(cube.has_value()) << cube.error();
  ASSERT_EQ(cube->size(), 1u);
  // Half the size is 100, and the front face lies 100 nearer to a camera at 600, so it is drawn at
  // 100 * 600 / (600 - 100) = 120 on each side of the centre 960, 540: from 840 to 1080 and from
  // 420 to 660.
  EXPECT_EQ(std::get<model::Path>((*cube)[0]).d, "M 840.0 660.0 L 1080.0 660.0 L 1080.0 420.0 L 840.0 420.0 Z");
  EXPECT_EQ(std::get<model::Path>((*cube)[0]).fill, (model::Color{40, 89, 169, 255}));

  // Mesh names ignore case and "box" means cube. The x and y options win over center_x and
  // center_y; otherwise the cube would leave its default place.
  EXPECT_EQ(paths(R"(s.mesh_3d("Cube", #{center_x: 100.0, x: 960, center_y: 7.0, y: 540.0}))"),
            paths(R"(s.mesh_3d("BOX", #{}))"));
  // Here yaw wins over rotate_y, pitch stands for rotate_x, and the integer 40 counts as 40.0,
  // unlike the arguments of cube_3d.
  EXPECT_EQ(paths(R"(s.mesh_3d("donut", #{rotate_y: 5.0, yaw: 30.0, pitch: 40}))"),
            paths(R"(s.mesh_3d("torus", #{rotate_y: 30.0, rotate_x: 40.0}))"));
  // Only a real boolean turns the wireframe on: the integer 1 leaves the solid with its one
  // visible face. A wireframe keeps the hidden faces too and makes each a node, so the cube gives
  // 6 and a sphere of 2 rings and 3 sectors gives 2 * 3.
  EXPECT_EQ(outcome(R"(s.mesh_3d("cube", #{wireframe: 1}))"), "ok, 1 node(s)");
  EXPECT_EQ(outcome(R"(s.mesh_3d("cube", #{wireframe: true}))"), "ok, 6 node(s)");
  EXPECT_EQ(outcome(R"(s.mesh_3d("sphere", #{rings: 2, sectors: 3, wireframe: true}))"), "ok, 6 node(s)");

  // The colour is checked before the mesh name, and the name is reported in lower case. Each count
  // has its own limit, checked only for the mesh that uses it, so a cube ignores rings. The
  // product has a separate limit: 257 * 256 = 65792 is refused though both counts are allowed,
  // while 256 * 256 = 65536 just fits. A negative count or a float isn't an error.
  const struct {
    const char* call;
    std::string expected;
  } cases[] = {
      {R"(s.mesh_3d("Cone", #{}))", "Unknown 3D mesh type 'cone'. Valid types: 'cube', 'sphere', 'torus'"},
      {R"(s.mesh_3d("Cone", #{color: "nope"}))", std::string("invalid color 'nope") + kInvalid},
      {R"(s.mesh_3d("sphere", #{rings: 1025}))", "rings must be at most 1024"},
      {R"(s.mesh_3d("sphere", #{sectors: 5000}))", "sectors must be at most 1024"},
      {R"(s.mesh_3d("torus", #{segs_major: 1025}))", "segs_major must be at most 1024"},
      {R"(s.mesh_3d("donut", #{segs_minor: 9223372036854775807}))", "segs_minor must be at most 1024"},
      {R"(s.mesh_3d("cube", #{rings: 5000}))", "ok, 1 node(s)"},
      // Refused before the mesh is built: a frame could not draw it in time.
      {R"(s.mesh_3d("torus", #{segs_major: 1024, segs_minor: 1024}))",
       "3D mesh has 1048576 faces, more than the limit of 65536"},
      {R"(s.mesh_3d("sphere", #{rings: 257, sectors: 256}))", "3D mesh has 65792 faces, more than the limit of 65536"},
      {R"(s.mesh_3d("sphere", #{rings: -3, sectors: 2.0, wireframe: true}))", "ok, 384 node(s)"},
      // The most faces, drawn large (a wireframe counts every face): too much
      // drawing work for a frame. A solid of as many faces filling a frame is
      // drawn.
      {R"(s.mesh_3d("sphere", #{rings: 256, sectors: 256, size: 4000.0, x: 3840.0, y: 2160.0, wireframe: true}))",
       "3D mesh faces need 4837425318 units of drawing work, more than the limit of 2500000000"},
      {R"(s.mesh_3d("sphere", #{rings: 256, sectors: 256, size: 1080.0, yaw: 30.0, pitch: 40.0}))", "ok, 1 node(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.call), c.expected) << c.call;
}

// Text that is neither a data URI nor JSON is taken as the bytes of the model, not as a file name.
// "robot.glb" has 9 bytes, fewer than the 12 of a GLB header. "models/robot.glb" is long enough,
// so its first bytes "mode", read as a little-endian number, become the bad magic 0x65646f6d. JSON
// may have spaces before it.
TEST(Scene3d, ModelSourcesAndTheirMessages) {
  const std::string tri = json_uri(fixtures::triangle_gltf());
  EXPECT_EQ(outcome("s.gltf(" + tri + ")"), "ok, 1 node(s)");
  EXPECT_EQ(outcome("s.gltf(" + glb_uri(fixtures::triangle_glb()) + ", #{})"), "ok, 1 node(s)");
  EXPECT_EQ(paths("s.gltf(" + tri + ")"), paths("s.gltf(" + tri + ", #{x: 960.0, y: 540, scale: 100})"));
  const struct {
    std::string call;
    std::string expected;
  } cases[] = {
      {R"(s.gltf("robot.glb"))", "Failed to parse 3D glTF/GLB: Invalid GLB: file too short"},
      {R"(s.gltf("models/robot.glb"))", "Failed to parse 3D glTF/GLB: Invalid GLB magic header: 0x65646f6d"},
      {R"(s.gltf("  {\"meshes\": []}"))", "Failed to parse glTF: glTF file contains no meshes"},
      {R"(s.gltf("data:model/gltf-binary;base64,Z3 RG"))", "Failed to decode GLB base64: invalid byte 0x20 at offset 2"},
      // The source is checked before the colour.
      {R"(s.gltf("robot.glb", #{color: "nope"}))", "Failed to parse 3D glTF/GLB: Invalid GLB: file too short"},
      {"s.gltf(" + tri + R"(, #{color: "nope"}))", std::string("invalid color 'nope") + kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.call), c.expected) << c.call;
}

TEST(Scene3d, PosingTimes) {
  const std::string strip = glb_uri(fixtures::strip_glb());
  // The wireframe keeps each face in the list whichever way it turns, so lists differ by pose and
  // not by which faces are visible.
  const auto at = [&](const std::string& options) { return paths("s.gltf(" + strip + ", #{wireframe: true, " + options + "})"); };
  const auto rest = paths("s.gltf(" + strip + ", #{wireframe: true})");
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(at("time: 0.0"), rest);
  // Shows that the animation really moves the strip; without it, the comparisons with the rest
  // pose would prove nothing.
  EXPECT_NE(at("time: 1.0"), rest);
  EXPECT_EQ(at("time: 1"), rest);                      // an integer time is no time: t = 0
  EXPECT_EQ(at("frame: 15"), at("time: 0.5"));         // 15 / 30
  // The rate falls back to 30, giving 15 / 30 = 0.5; a rate of 24 would give 0.625.
  EXPECT_EQ(at("frame: 15, fps: 24"), at("time: 0.5"));  // an integer fps is ignored
  EXPECT_EQ(at("frame: 12, fps: 24.0"), at("time: 0.5"));
  // A plain remainder would wrap to 0 and show the first pose instead.
  EXPECT_EQ(at("time: 3.0"), at("time: 1.0"));         // whole loops show the last pose
  EXPECT_EQ(at("time: -0.5"), rest);                   // before the first key
  EXPECT_EQ(at("time: 0.0/0.0"), rest);                // not finite: at rest
  // A rate of zero doesn't fall back to 30, which would give time 1.0 and a moved strip.
  EXPECT_EQ(at("frame: 30, fps: 0.0"), rest);
}

}  // namespace
}  // namespace orvane::script
