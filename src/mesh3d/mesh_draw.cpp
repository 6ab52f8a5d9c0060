#include "mesh3d/mesh_draw.h"

#include <cmath>
#include <utility>

#include "mesh3d/gltf_pose.h"

namespace orvane::mesh3d {
namespace {

constexpr float kRadiansPerDegree = 3.1415927f / 180.0f;

}  // namespace

std::expected<void, DrawRefusal> draw_mesh(Mesh3D mesh, const MeshPlacement& placement, model::Color color,
                                           std::vector<model::SceneNode>& nodes, const std::atomic<bool>* cancel) {
  if (std::fabs(placement.scale - 1.0f) > 0.0001f) scale_vertices(mesh.vertices, placement.scale);
  rotate_vertices(mesh.vertices, placement.rotate_x * kRadiansPerDegree, placement.rotate_y * kRadiansPerDegree,
                  placement.rotate_z * kRadiansPerDegree);
  return append_mesh(mesh, nodes,
                     {color, placement.light, placement.wireframe, placement.center_x, placement.center_y,
                      placement.camera_dist, cancel});
}

std::expected<void, DrawRefusal> draw_model(GltfModel model, std::optional<float> pose_time,
                                            const MeshPlacement& placement, model::Color color,
                                            std::vector<model::SceneNode>& nodes, const std::atomic<bool>* cancel) {
  if (pose_time) {
    if (auto posed = posed_vertices(model, *pose_time)) model.mesh.vertices = std::move(*posed);
  }
  return draw_mesh(std::move(model.mesh), placement, color, nodes, cancel);
}

}  // namespace orvane::mesh3d
