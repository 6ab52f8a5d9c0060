// World matrices of a model's node hierarchy.
//
// Matrices are column-major (element of row r, column c at 4c + r), the layout
// glTF stores, so inverse bind matrices combine with these without transposing;
// a point is a column vector multiplied from the right. Pure functions apart
// from writing the caller's output list.
#pragma once

#include <cstddef>
#include <span>

#include "mesh3d/gltf_model.h"

namespace orvane::mesh3d {

inline constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a * b (b applies first), each element summed over k = 0..3 in that order.
[[nodiscard]] Mat4 mat4_mul(const Mat4& a, const Mat4& b);

// q divided by its length, or (0, 0, 0, 1) when the length is 1e-6 or less
// (NaN too). The squares are summed x, y, z, w in that order.
[[nodiscard]] Quat unit_quaternion(const Quat& q);

// The local matrix T * R * S of one node's translation, rotation (normalised as
// above) and scale.
[[nodiscard]] Mat4 local_matrix(const Vec3& translation, const Quat& rotation, const Vec3& scale);

// Writes world[i] = parent * local(i), then the same for the nodes below i with
// world[i] as their parent. The four lists are indexed by node and must be as
// long as `nodes`; `node` must be below that length. A child index beyond the
// node list is skipped. Each node is computed at most once per call, so a
// hierarchy that is not a tree (the loader refuses those) cannot make the walk
// endless; the walk keeps its own stack, so depth does not grow the call stack.
void node_world_transforms(std::size_t node, const Mat4& parent, std::span<const GltfNode> nodes,
                           std::span<const Vec3> translations, std::span<const Quat> rotations,
                           std::span<const Vec3> scales, std::span<Mat4> world);

}  // namespace orvane::mesh3d
