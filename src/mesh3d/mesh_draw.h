// Placing a mesh or a loaded model in the frame and projecting it: the last
// steps that the script's 3D functions share once they have read their
// options.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <vector>

#include "mesh3d/gltf_model.h"
#include "mesh3d/mesh.h"

namespace orvane::mesh3d {

struct MeshPlacement {
  float center_x = 960.0f;   // frame point of the model origin
  float center_y = 540.0f;
  float scale = 1.0f;        // applied when it differs from 1 by more than 0.0001
  float rotate_x = 0.0f;     // degrees, applied about x, then y, then z
  float rotate_y = 0.0f;
  float rotate_z = 0.0f;
  float camera_dist = 600.0f;
  bool wireframe = false;
  Vec3 light{0.5f, 1.0f, 0.8f};
};

// Scales and turns the mesh's vertices, then appends its faces to `nodes`
// through append_mesh in `color`, failing as it does (`cancel`: the render's
// cancel flag, may be null).
[[nodiscard]] std::expected<void, DrawRefusal> draw_mesh(Mesh3D mesh, const MeshPlacement& placement,
                                                         model::Color color, std::vector<model::SceneNode>& nodes,
                                                         const std::atomic<bool>* cancel = nullptr);

// Draws `model`: posed at `pose_time` (seconds) when a time is given and the
// model can be posed (gltf_pose.h), else its rest mesh.
[[nodiscard]] std::expected<void, DrawRefusal> draw_model(GltfModel model, std::optional<float> pose_time,
                                                          const MeshPlacement& placement, model::Color color,
                                                          std::vector<model::SceneNode>& nodes,
                                                          const std::atomic<bool>* cancel = nullptr);

}  // namespace orvane::mesh3d
