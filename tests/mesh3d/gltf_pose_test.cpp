/*
 * Checks the path from an animated glTF model to posed vertices, from the small pieces up to whole
 * models. Matrix products and the parent-to-child node walk come first, then the mapping of a time
 * into the loop, then sampling channels into a pose that starts at rest. The later tests run all
 * of it on a skinned strip loaded from fixtures, and skin hand-made vertices with given joint
 * matrices. Much of the input is deliberately malformed, because the code under test has to fall
 * back to the rest pose or to no result on it.
 */
#include "mesh3d/gltf_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gltf_fixtures.h"
#include "mesh3d/node_transforms.h"

namespace orvane::mesh3d {
namespace {

using namespace testing;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Sine and cosine of 45 degrees. A quaternion holds the half angle, so {0, 0, kHalfRoot,
// kHalfRoot} is a 90-degree turn about z.
const float kHalfRoot = std::sqrt(0.5f);

void expect_near(const Vec3& got, const Vec3& want, const char* what) {
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-5) << what << " axis " << a;
}

TEST(NodeTransforms, MatrixProductAndLocalMatrices) {
  const Mat4 m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(mat4_mul(kIdentity, m), m);
  EXPECT_EQ(mat4_mul(m, kIdentity), m);
  // b applies first: translate, then scale by 2.
  const Mat4 scale2{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  // Matrices are stored column by column, so the translation sits in elements 12 to 14. Scaling
  // after the move gives 2 * 1 = 2 in element 12; the opposite order would leave 1.
  const Mat4 move{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  EXPECT_EQ(mat4_mul(scale2, move)[12], 2.0f);

  EXPECT_EQ(local_matrix({1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}),
            (Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
  // A quaternion of zero or tiny length, or with a NaN, has no direction to normalise and must
  // count as no rotation. The comparison is exact, so not even rounding noise may reach the
  // matrix.
  for (const Quat& none : {Quat{0, 0, 0, 0}, Quat{0, 0, 0, 1e-7f}, Quat{kNaN, 0, 0, 1}, Quat{0, 0, 0, 2}}) {
    EXPECT_EQ(local_matrix({0, 0, 0}, none, {1, 1, 1}), kIdentity);
  }
  const Mat4 turn = local_matrix({0, 0, 0}, {0, 0, kHalfRoot, kHalfRoot}, {1, 1, 1});
  // The first three elements are the matrix's first column, which is where the x axis ends up.
  expect_near({turn[0], turn[1], turn[2]}, {0, 1, 0}, "x axis turned onto y");
  const Mat4 flat = local_matrix({0, 0, 0}, {0, 0, 0, 1}, {1, 0, 1});
  EXPECT_EQ((std::array{flat[4], flat[5], flat[6]}), (std::array{0.0f, 0.0f, 0.0f}));
}

TEST(NodeTransforms, WalkVisitsChildrenSkipsIndicesBeyondTheListAndEnds) {
  std::vector<GltfNode> nodes(3);
  // Index 3 is one past the last of the three nodes, and it comes first so that skipping it must
  // not stop the visit to node 1.
  nodes[0].children = {3, 1};
  nodes[1].children = {2};
  nodes[2].children = {0};  // a cycle: computed once, then the walk ends
  const std::vector<Vec3> moves{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Quat> rotations(3, Quat{0, 0, 0, 1});
  const std::vector<Vec3> scales(3, Vec3{1, 1, 1});
  std::vector<Mat4> world(3, Mat4{});
  node_world_transforms(0, kIdentity, nodes, moves, rotations, scales, world);
  // Node 2 is reached through 0 and 1, so its translation is the sum of all three moves.
  EXPECT_EQ((std::array{world[2][12], world[2][13], world[2][14]}), (std::array{1.0f, 1.0f, 1.0f}));
  // Following the cycle back from node 2 would overwrite this with (2, 1, 1).
  EXPECT_EQ((std::array{world[0][12], world[0][13], world[0][14]}), (std::array{1.0f, 0.0f, 0.0f}));
}

TEST(GltfPose, LoopTime) {
  struct Case {
    float t, duration, want;
  };
  // A non-zero whole multiple of the duration maps to the end of the loop, not to 0, so the last
  // key can be seen. Negative times keep their sign: -3 in a loop of 2 gives -1. A duration of 0
  // behaves like one of 0.001, where 0.0025 leaves 0.0005.
  const Case kCases[] = {
      {0, 2, 0},    {1, 2, 1},   {2, 2, 2},      {4, 2, 2},     {6, 2, 2},
      {3, 2, 1},    {-1, 2, -1}, {-3, 2, -1},    {0.0025f, 0, 0.0005f},
      {7, kInf, 7},
  };
  for (const Case& c : kCases) EXPECT_NEAR(loop_time(c.t, c.duration), c.want, 1e-6) << c.t << " / " << c.duration;
}

GltfModel one_node_model(std::vector<GltfChannel> channels, float duration) {
  GltfModel model;
  model.nodes.resize(1);
  model.animations.push_back({"A", std::move(channels), duration});
  return model;
}

TEST(GltfPose, SamplingChannels) {
  const GltfChannel move{0, GltfAnimPath::Translation, {0, 1, 2}, {{0, 0, 0, 1}, {10, 0, 0, 1}, {10, 20, 0, 1}}};
  struct Case {
    const char* name;
    float t;
    Vec3 want;
  };
  // At 2.5 the loop time is 0.5, halfway from x = 0 to x = 10, hence 5. At -0.5 the time stays
  // negative, lies before the first key and takes that key's value.
  const Case kCases[] = {
      {"first key", 0, {0, 0, 0}},   {"between", 0.25f, {2.5f, 0, 0}}, {"second segment", 1.5f, {10, 10, 0}},
      {"end of loop", 2, {10, 20, 0}}, {"whole loops", 4, {10, 20, 0}}, {"wrapped", 2.5f, {5, 0, 0}},
      {"negative", -0.5f, {0, 0, 0}},
  };
  const GltfModel model = one_node_model({move}, 2);
  for (const Case& c : kCases) {
    // Sampling writes into the pose, so each case needs a fresh one.
    NodePose pose = rest_pose(model);
    apply_animation(model.animations[0], c.t, pose);
    expect_near(pose.translations[0], c.want, c.name);
  }

  // Left at rest: non-finite times, too few values, a node beyond the list, no keys.
  const GltfChannel short_values{0, GltfAnimPath::Translation, {0, 1, 2}, {{5, 5, 5, 1}, {6, 6, 6, 1}}};
  const GltfChannel far_node{4, GltfAnimPath::Translation, {0}, {{5, 5, 5, 1}}};
  const GltfChannel no_keys{0, GltfAnimPath::Translation, {}, {{5, 5, 5, 1}}};
  const GltfChannel nan_times{0, GltfAnimPath::Translation, {0, kNaN, kNaN}, {{0, 0, 0, 1}, {1, 1, 1, 1}, {2, 2, 2, 1}}};
  struct Rest {
    const char* name;
    GltfChannel channel;
    float t;
  };
  const Rest kRest[] = {{"NaN time", move, kNaN},          {"infinite time", move, kInf},
                        {"fewer values", short_values, 1.5f}, {"node beyond", far_node, 0},
                        {"no keys", no_keys, 0},             {"NaN key time", nan_times, 1}};
  for (const Rest& c : kRest) {
    const GltfModel m = one_node_model({c.channel}, 2);
    NodePose pose = rest_pose(m);
    apply_animation(m.animations[0], c.t, pose);
    expect_near(pose.translations[0], {0, 0, 0}, c.name);
  }
}

TEST(GltfPose, RotationsBlendAlongTheShorterArc) {
  // 0 and 90 degrees about z, the second written with its sign flipped.
  const GltfChannel turn{0, GltfAnimPath::Rotation, {0, 1}, {{0, 0, 0, 1}, {0, 0, -kHalfRoot, -kHalfRoot}}};
  const GltfModel model = one_node_model({turn}, 1);
  NodePose pose = rest_pose(model);
  apply_animation(model.animations[0], 0.5f, pose);
  const Quat q = pose.rotations[0];
  // This is half the rotation angle, so times 4 / pi it counts quarter turns: 45 degrees gives
  // 0.5.
  const float half_angle = std::atan2(q[2], q[3]);
  EXPECT_NEAR(half_angle * 4 / std::numbers::pi_v<float>, 0.5f, 1e-5);  // 45 degrees, not 225
  // Averaging the two keys component by component, without normalising, would give a squared
  // length of about 0.85.
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-6);
}

TEST(GltfPose, SkinnedStripBendsWithItsAnimation) {
  for (const auto& loaded : {load_gltf(strip_gltf()), load_glb(strip_glb())}) {
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const GltfModel& model = *loaded;
    ASSERT_TRUE(can_pose(model));
    EXPECT_EQ(model.animations[0].duration, 1.0f);
    // Rest: the strip as stored (spanning 2 units, so scale 0.5 about (0.5, 1, 0)).
    const auto rest = posed_vertices(model, 0);
    ASSERT_TRUE(rest.has_value());
    for (std::size_t i = 0; i < 6; ++i) expect_near((*rest)[i], model.mesh.vertices[i], "rest");
    // At the end of the loop the tip bone has turned 90 degrees about (0, 1, 0):
    // (0, 2) -> (-1, 1) and (1, 2) -> (-1, 2); the lower rows stay.
    const auto bent = posed_vertices(model, 1);
    ASSERT_TRUE(bent.has_value());
    // Loading centres and scales the mesh, and posed vertices come out in that same space, so
    // expected points in the file's units need the same mapping. For example (-1, 1, 0) becomes
    // (-0.75, 0, 0).
    const auto normalised = [&](Vec3 p) {
      return Vec3{(p[0] - model.center[0]) * model.scale, (p[1] - model.center[1]) * model.scale,
                  (p[2] - model.center[2]) * model.scale};
    };
    expect_near((*bent)[3], normalised({1, 1, 0}), "row 1 stays");
    expect_near((*bent)[4], normalised({-1, 1, 0}), "tip left");
    expect_near((*bent)[5], normalised({-1, 2, 0}), "tip right");
    // Half way: 45 degrees.
    const auto half = posed_vertices(model, 0.5f);
    // The tip's left corner is 1 above the pivot (0, 1, 0). Turned by 45 degrees, that offset
    // becomes (-0.707, 0.707).
    expect_near((*half)[4], normalised({-kHalfRoot, 1 + kHalfRoot, 0}), "half way");
  }
}

TEST(GltfPose, ModelsThatCannotBePosedKeepTheirRestMesh) {
  auto model = load_gltf(strip_gltf());
  ASSERT_TRUE(model.has_value());
  GltfModel no_skin = *model;
  no_skin.skin.reset();
  GltfModel no_animation = *model;
  no_animation.animations.clear();
  // Here the skin is present but its joint list is empty, which must be refused just like a
  // missing skin.
  GltfModel no_joints = *model;
  no_joints.skin->joints.clear();
  for (const GltfModel* m : {&no_skin, &no_animation, &no_joints}) EXPECT_FALSE(posed_vertices(*m, 0.5f));
  EXPECT_FALSE(posed_vertices(*load_gltf(triangle_gltf()), 0));
}

TEST(GltfPose, SkinningSlotsAndProjectiveMatrices) {
  GltfModel model;
  model.skin_vertices = {
      {{1, 2, 3}, {0, 1, 7, 0}, {0.5f, 0.5f, 0.9f, 0.00005f}},  // slot 2 names no joint; slot 3 too light
      {{1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},                  // no usable slot: the origin
      {{2, 4, 6}, {2, 0, 0, 0}, {1, 0, 0, 0}},                  // w' = 2: divided
  };
  const Mat4 move{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  Mat4 projective = kIdentity;
  projective[15] = 2;
  const std::vector<Mat4> joints{kIdentity, move, projective};
  const std::vector<Vec3> out = skinned_vertices(model, joints);
  // Equal halves of (1, 2, 3) and the moved (11, 2, 3). The 0.9 weight on joint 7 must neither be
  // read nor pull the result.
  expect_near(out[0], {6, 2, 3}, "two slots");
  expect_near(out[1], {0, 0, 0}, "no slot");
  expect_near(out[2], {1, 2, 3}, "projective");
}

}  // namespace
}  // namespace orvane::mesh3d
