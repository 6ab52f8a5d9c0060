// Posing a loaded model at an animation time: the first animation is sampled
// onto the node hierarchy, the first skin's joint matrices are built from the
// node world matrices, and the raw positions are skinned and normalised like the
// rest mesh.
//
// Pure functions of their arguments; nothing is kept between calls.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "mesh3d/gltf_model.h"

namespace orvane::mesh3d {

// Per-node translation, rotation and scale, indexed by node.
struct NodePose {
  std::vector<Vec3> translations;
  std::vector<Quat> rotations;
  std::vector<Vec3> scales;
};

// Every node at its rest values.
[[nodiscard]] NodePose rest_pose(const GltfModel& model);

// The time within one loop of an animation of `duration` seconds (at least
// 0.001): the remainder of t / duration with the sign of t, except that a
// positive whole multiple gives the full duration (the last pose, not the
// first). A negative time stays negative.
[[nodiscard]] float loop_time(float t, float duration);

// Samples every channel of `animation` at the time `t` (seconds, before
// looping) into `pose`: keys are interpolated linearly, rotations along the
// shorter arc and normalised. A later channel for the same node and path wins.
// Left at rest: everything when t is not finite; a channel without keys or
// values, with fewer values than key times, or naming a node beyond the pose.
void apply_animation(const GltfAnimation& animation, float t, NodePose& pose);

// World matrices of every node for `pose`: roots (nodes no other node lists as
// a child) are walked in index order from the identity.
[[nodiscard]] std::vector<Mat4> world_matrices(const GltfModel& model, const NodePose& pose);

// One matrix per skin joint: world matrix of the joint's node (identity for an
// index beyond the nodes) times its inverse bind matrix (identity when the skin
// has fewer). Empty without a skin.
[[nodiscard]] std::vector<Mat4> joint_matrices(const GltfModel& model, std::span<const Mat4> world);

// The skin records' raw positions blended over their joint matrices (slots with
// weight above 0.0001 and a joint below the matrix count; weights are not
// renormalised), then centred and scaled with the model's normalisation.
[[nodiscard]] std::vector<Vec3> skinned_vertices(const GltfModel& model, std::span<const Mat4> joints);

// Whether a model can be posed: an animation, a skin with a joint, a skin
// vertex and a node.
[[nodiscard]] bool can_pose(const GltfModel& model);

// The vertices of the model posed at time `t` by its first animation, or
// nothing when it cannot be posed (draw the rest mesh then).
[[nodiscard]] std::optional<std::vector<Vec3>> posed_vertices(const GltfModel& model, float t);

}  // namespace orvane::mesh3d
