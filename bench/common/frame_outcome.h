// Shared by the benchmarks: one frame of scene nodes drawn by a renderer of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/scene_node.h"

namespace orvane::bench {

// Draws `nodes` into one frame of width x height with a renderer of its own, with
// the media caches a render uses: "ok", or the frame's error message.
[[nodiscard]] std::string frame_outcome(const std::vector<model::SceneNode>& nodes, std::uint32_t width,
                                        std::uint32_t height);

}  // namespace orvane::bench
