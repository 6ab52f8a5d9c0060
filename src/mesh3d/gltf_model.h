// Loading glTF 2.0 models: a glTF JSON document, or a GLB container, to one
// triangle mesh scaled into a unit box around the origin, with what posing
// needs (per-vertex skin records, the node list, the first skin, the node
// animations).
//
// Only embedded data is read: buffers come from base64 data URIs inside the
// document or from the GLB binary chunk; any other URI is refused, so a load
// never opens a file or a network address. Only the first primitive of the
// first mesh becomes geometry.
//
// Vertex attributes (POSITION, JOINTS_0, WEIGHTS_0) may be interleaved: the
// view's byteStride (4 to 252, a multiple of 4, at least one element) spaces
// their elements, and the last one must end inside the view as well as the
// buffer. A bad stride for POSITION fails the load with "Invalid byteStride {}
// for accessor {}"; joints and weights with a bad stride count as absent.
// Indices, inverse binds and animation data are read packed, whatever the
// view's stride.
//
// Model text comes from scripts, so every index and byte range is checked
// (sums and products that do not fit 64 bits count as out of range), and a node
// hierarchy must be a forest no deeper than kMaxNodeDepth: a node listed as a
// child twice (under two parents or twice under one), a cycle, or a deeper
// chain fails the load. What a load allocates is bounded by kMaxModelDataBytes.
//
// Pure functions; several loads may run at once on different threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mesh3d/mesh.h"

namespace orvane::mesh3d {

using Mat4 = std::array<float, 16>;  // column-major: row r, column c at 4c + r
using Quat = std::array<float, 4>;   // (x, y, z, w)

struct GltfSkinVertex {
  Vec3 position{};                            // as read, before normalisation
  std::array<std::uint16_t, 4> joints{};      // indices into the skin's joints
  std::array<float, 4> weights{1.0f, 0.0f, 0.0f, 0.0f};  // as read, not rescaled
};

struct GltfNode {
  std::string name;                        // the node's name, else "Node_{index}"
  std::vector<std::uint64_t> children;     // as stored (indices beyond the node list are skipped by the walk)
  Vec3 translation{0.0f, 0.0f, 0.0f};
  Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};   // unit length, (0, 0, 0, 1) when absent or degenerate
  Vec3 scale{1.0f, 1.0f, 1.0f};
};

struct GltfSkin {
  std::vector<std::uint64_t> joints;       // node indices as stored
  std::vector<Mat4> inverse_bind_matrices;  // identities when the skin gives none; empty when unreadable
};

enum class GltfAnimPath : std::uint8_t { Translation = 0, Rotation = 1, Scale = 2 };

struct GltfChannel {
  std::uint64_t node = 0;  // as stored
  GltfAnimPath path = GltfAnimPath::Translation;
  std::vector<float> times;                  // seconds, in stored order
  std::vector<std::array<float, 4>> values;  // rotation (x, y, z, w) as stored; translation and scale (x, y, z, 1)
};

struct GltfAnimation {
  std::string name;  // else "Animation"
  std::vector<GltfChannel> channels;
  float duration = 0.0f;  // the largest last key time of a kept channel, at least 0
};

struct GltfModel {
  std::string name;  // the first mesh's name, else "Model3D"
  // Positions after normalisation; triangles whose indices are all below the
  // vertex count.
  Mesh3D mesh;
  std::vector<GltfSkinVertex> skin_vertices;  // one per vertex, same order
  std::vector<GltfNode> nodes;
  std::vector<GltfAnimation> animations;
  std::optional<GltfSkin> skin;
  std::uint32_t base_color = 0xFFF6823Bu;  // packed R | G<<8 | B<<16 | A<<24; "#3b82f6" by default
  Vec3 center{0.0f, 0.0f, 0.0f};  // subtracted from every position
  float scale = 1.0f;             // then multiplied in: the largest extent becomes 1
};

// A node hierarchy deeper than this fails the load.
inline constexpr std::size_t kMaxNodeDepth = 1024;

// What a load may allocate for the lists it reads from accessors (and the
// vertices and faces made from them). Several accessors, channels or skins may
// name the same bytes, so a small document could otherwise ask for any
// multiple of its buffers; beyond this the load fails with "Model data too
// large: accessors need more than {} bytes".
inline constexpr std::uint64_t kMaxModelDataBytes = std::uint64_t{256} << 20;  // [in bytes]

// Reads a GLB container (12-byte header, then chunks) and loads its JSON chunk
// with its binary chunk. Messages: "Invalid GLB: file too short", "Invalid GLB
// magic header: 0x...", "Unsupported GLB version: {}", "GLB chunk extends past
// end of file", "Invalid UTF-8 in GLB JSON chunk: {}", "GLB contains no JSON
// chunk", then those of load_gltf.
[[nodiscard]] std::expected<GltfModel, std::string> load_glb(std::span<const std::uint8_t> bytes);

// Loads a glTF JSON document; buffers without a URI all read `binary_chunk`.
// Fails with one message; the reader's messages come inside "glTF JSON parse
// error: {}". `max_data_bytes` replaces kMaxModelDataBytes (for tests).
[[nodiscard]] std::expected<GltfModel, std::string> load_gltf(
    std::string_view json, std::optional<std::span<const std::uint8_t>> binary_chunk = std::nullopt,
    std::uint64_t max_data_bytes = kMaxModelDataBytes);

}  // namespace orvane::mesh3d
