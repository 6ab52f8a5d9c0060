#include "mesh3d/node_transforms.h"

#include <cmath>
#include <utility>
#include <vector>

namespace orvane::mesh3d {

Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) {
      out[4 * c + r] = a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1] + a[8 + r] * b[4 * c + 2] +
                       a[12 + r] * b[4 * c + 3];
    }
  }
  return out;
}

Quat unit_quaternion(const Quat& q) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(length > 1e-6f)) return {0.0f, 0.0f, 0.0f, 1.0f};
  return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

Mat4 local_matrix(const Vec3& t, const Quat& rotation, const Vec3& s) {
  const auto [x, y, z, w] = unit_quaternion(rotation);
  return {s[0] * (1 - 2 * (y * y + z * z)), s[0] * (2 * (x * y + z * w)), s[0] * (2 * (x * z - y * w)), 0,
          s[1] * (2 * (x * y - z * w)), s[1] * (1 - 2 * (x * x + z * z)), s[1] * (2 * (y * z + x * w)), 0,
          s[2] * (2 * (x * z + y * w)), s[2] * (2 * (y * z - x * w)), s[2] * (1 - 2 * (x * x + y * y)), 0,
          t[0], t[1], t[2], 1};
}

void node_world_transforms(std::size_t node, const Mat4& parent, std::span<const GltfNode> nodes,
                           std::span<const Vec3> translations, std::span<const Quat> rotations,
                           std::span<const Vec3> scales, std::span<Mat4> world) {
  const std::size_t count = nodes.size();
  if (node >= count) return;
  std::vector<bool> done(count, false);
  // Pending nodes with their parent's world matrix; children are pushed in
  // reverse so that they are computed in their listed order.
  std::vector<std::pair<std::size_t, Mat4>> pending{{node, parent}};
  while (!pending.empty()) {
    const auto [i, parent_world] = pending.back();
    pending.pop_back();
    if (done[i]) continue;
    done[i] = true;
    world[i] = mat4_mul(parent_world, local_matrix(translations[i], rotations[i], scales[i]));
    const std::vector<std::uint64_t>& children = nodes[i].children;
    for (auto c = children.rbegin(); c != children.rend(); ++c) {
      if (*c < count && !done[*c]) pending.emplace_back(static_cast<std::size_t>(*c), world[i]);
    }
  }
}

}  // namespace orvane::mesh3d
