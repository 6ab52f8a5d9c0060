#include "mesh3d/gltf_pose.h"

#include <algorithm>
#include <cmath>

#include "mesh3d/node_transforms.h"

namespace orvane::mesh3d {
namespace {

using Key = std::array<float, 4>;

struct Segment {
  const Key* a;
  const Key* b;
  float f;  // 0 at a, 1 at b
};

// The keys around `tau`; a == b outside the key range. Nothing when no segment
// holds tau (key times that are NaN or out of order).
std::optional<Segment> find_segment(const GltfChannel& channel, float tau) {
  const std::vector<float>& times = channel.times;
  if (tau <= times.front()) return Segment{&channel.values.front(), &channel.values.front(), 0.0f};
  if (tau >= times.back()) return Segment{&channel.values.back(), &channel.values.back(), 0.0f};
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    if (tau < times[i + 1]) {
      const float dt = times[i + 1] - times[i];
      const float f = std::fabs(dt) > 1e-6f ? (tau - times[i]) / dt : 0.0f;
      return Segment{&channel.values[i], &channel.values[i + 1], f};
    }
  }
  return std::nullopt;
}

Vec3 lerp3(const Key& a, const Key& b, float f) {
  return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
}

Quat blend_rotation(const Key& a, Key b, float f) {
  if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0.0f) {
    for (float& c : b) c = -c;
  }
  f = std::clamp(f, 0.0f, 1.0f);
  return unit_quaternion(
      {a[0] * (1 - f) + b[0] * f, a[1] * (1 - f) + b[1] * f, a[2] * (1 - f) + b[2] * f, a[3] * (1 - f) + b[3] * f});
}

}  // namespace

NodePose rest_pose(const GltfModel& model) {
  NodePose pose;
  pose.translations.reserve(model.nodes.size());
  pose.rotations.reserve(model.nodes.size());
  pose.scales.reserve(model.nodes.size());
  for (const GltfNode& node : model.nodes) {
    pose.translations.push_back(node.translation);
    pose.rotations.push_back(node.rotation);
    pose.scales.push_back(node.scale);
  }
  return pose;
}

float loop_time(float t, float duration) {
  const float d = std::max(duration, 0.001f);
  float tau = std::fmod(t, d);
  if (t > 0.0f && tau == 0.0f) tau = d;
  return tau;
}

void apply_animation(const GltfAnimation& animation, float t, NodePose& pose) {
  if (!std::isfinite(t)) return;
  const float tau = loop_time(t, animation.duration);
  for (const GltfChannel& channel : animation.channels) {
    if (channel.times.empty() || channel.values.size() < channel.times.size() ||
        channel.node >= pose.rotations.size()) {
      continue;
    }
    const auto segment = find_segment(channel, tau);
    if (!segment) continue;
    const std::size_t node = static_cast<std::size_t>(channel.node);
    switch (channel.path) {
      case GltfAnimPath::Translation: pose.translations[node] = lerp3(*segment->a, *segment->b, segment->f); break;
      case GltfAnimPath::Scale: pose.scales[node] = lerp3(*segment->a, *segment->b, segment->f); break;
      case GltfAnimPath::Rotation:
        pose.rotations[node] = unit_quaternion(blend_rotation(*segment->a, *segment->b, segment->f));
        break;
    }
  }
}

std::vector<Mat4> world_matrices(const GltfModel& model, const NodePose& pose) {
  const std::size_t count = model.nodes.size();
  std::vector<Mat4> world(count, kIdentity);
  std::vector<bool> is_child(count, false);
  for (const GltfNode& node : model.nodes) {
    for (std::uint64_t c : node.children) {
      if (c < count) is_child[c] = true;
    }
  }
  for (std::size_t root = 0; root < count; ++root) {
    if (!is_child[root]) {
      node_world_transforms(root, kIdentity, model.nodes, pose.translations, pose.rotations, pose.scales, world);
    }
  }
  return world;
}

std::vector<Mat4> joint_matrices(const GltfModel& model, std::span<const Mat4> world) {
  std::vector<Mat4> joints;
  if (!model.skin) return joints;
  const GltfSkin& skin = *model.skin;
  joints.reserve(skin.joints.size());
  for (std::size_t j = 0; j < skin.joints.size(); ++j) {
    const Mat4& w = skin.joints[j] < world.size() ? world[skin.joints[j]] : kIdentity;
    const Mat4& b = j < skin.inverse_bind_matrices.size() ? skin.inverse_bind_matrices[j] : kIdentity;
    joints.push_back(mat4_mul(w, b));
  }
  return joints;
}

std::vector<Vec3> skinned_vertices(const GltfModel& model, std::span<const Mat4> joints) {
  std::vector<Vec3> out;
  out.reserve(model.skin_vertices.size());
  for (const GltfSkinVertex& record : model.skin_vertices) {
    const auto [x, y, z] = record.position;
    Vec3 sum{0.0f, 0.0f, 0.0f};
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const float weight = record.weights[slot];
      const std::size_t joint = record.joints[slot];
      if (!(weight > 0.0001f) || joint >= joints.size()) continue;
      const Mat4& m = joints[joint];
      float px = m[0] * x + m[4] * y + m[8] * z + m[12];
      float py = m[1] * x + m[5] * y + m[9] * z + m[13];
      float pz = m[2] * x + m[6] * y + m[10] * z + m[14];
      const float pw = m[3] * x + m[7] * y + m[11] * z + m[15];
      if (std::fabs(pw) > 1e-6f && std::fabs(pw - 1.0f) > 1e-6f) {
        px /= pw;
        py /= pw;
        pz /= pw;
      }
      sum = {sum[0] + weight * px, sum[1] + weight * py, sum[2] + weight * pz};
    }
    out.push_back({(sum[0] - model.center[0]) * model.scale, (sum[1] - model.center[1]) * model.scale,
                   (sum[2] - model.center[2]) * model.scale});
  }
  return out;
}

bool can_pose(const GltfModel& model) {
  return !model.animations.empty() && model.skin && !model.skin->joints.empty() &&
         !model.skin_vertices.empty() && !model.nodes.empty();
}

std::optional<std::vector<Vec3>> posed_vertices(const GltfModel& model, float t) {
  if (!can_pose(model)) return std::nullopt;
  NodePose pose = rest_pose(model);
  apply_animation(model.animations.front(), t, pose);
  const std::vector<Mat4> world = world_matrices(model, pose);
  const std::vector<Mat4> joints = joint_matrices(model, world);
  return skinned_vertices(model, joints);
}

}  // namespace orvane::mesh3d
