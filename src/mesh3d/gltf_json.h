// The JSON records of a glTF 2.0 document: the subset that the loader needs for
// one mesh with optional skinning and node animation. Every other key, at any
// level, is skipped (after the strict reader has checked it is well-formed).
//
// The reader checks form only: presence, JSON kind, integer range and the length
// of fixed-size arrays. Whether an index names an existing entry, a
// componentType is one of glTF's values or `children` forms a tree is left to
// the loader. No glTF default is filled in: an absent optional field stays
// nothing.
//
// A record is read from a JSON object (known keys at most once each, unknown
// keys skipped) or positionally from a JSON array (its field values in field
// order). Fields are declared below in that order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mesh3d {

using GltfIndex = std::uint64_t;

struct GltfBuffer {
  GltfIndex byte_length = 0;        // "byteLength"; never consulted by the loader
  std::optional<std::string> uri;   // "uri"
};

struct GltfBufferView {
  GltfIndex buffer = 0;       // "buffer", required
  GltfIndex byte_offset = 0;  // "byteOffset"
  GltfIndex byte_length = 0;  // "byteLength", required
  // "byteStride": the distance between the starts of two elements of
  // interleaved data; nothing when absent (elements packed). Read from the
  // object form only (the positional form keeps its three elements), and a
  // null fails as it does for "byteOffset".
  std::optional<GltfIndex> byte_stride;
};

struct GltfAccessor {
  std::optional<GltfIndex> buffer_view;  // "bufferView"
  GltfIndex byte_offset = 0;             // "byteOffset"
  std::uint32_t component_type = 0;      // "componentType", required
  GltfIndex count = 0;                   // "count", required
  std::string type;                      // "type", required
};

struct GltfPrimitive {
  std::map<std::string, GltfIndex> attributes;  // "attributes", required; a repeated name keeps the later index
  std::optional<GltfIndex> indices;             // "indices"
  std::optional<GltfIndex> material;            // "material"
};

struct GltfMeshDef {
  std::optional<std::string> name;        // "name"
  std::vector<GltfPrimitive> primitives;  // "primitives"
};

struct GltfPbr {
  std::optional<std::array<float, 4>> base_color_factor;  // "baseColorFactor"
};

struct GltfMaterial {
  std::optional<GltfPbr> pbr_metallic_roughness;  // "pbrMetallicRoughness"
};

struct GltfNodeDef {
  std::optional<std::string> name;                 // "name"
  std::vector<GltfIndex> children;                 // "children"
  std::optional<std::array<float, 3>> translation;  // "translation"
  std::optional<std::array<float, 4>> rotation;     // "rotation", (x, y, z, w)
  std::optional<std::array<float, 3>> scale;        // "scale"
};

struct GltfSkinDef {
  std::optional<std::string> name;                   // "name"
  std::optional<GltfIndex> inverse_bind_matrices;    // "inverseBindMatrices"; required positionally
  std::vector<GltfIndex> joints;                     // "joints"
};

struct GltfAnimTargetDef {
  std::optional<GltfIndex> node;  // "node"; required positionally
  std::string path;               // "path", required
};

struct GltfAnimChannelDef {
  GltfIndex sampler = 0;      // "sampler", required
  GltfAnimTargetDef target;   // "target", required
};

struct GltfAnimSamplerDef {
  GltfIndex input = 0;   // "input", required
  GltfIndex output = 0;  // "output", required
};

struct GltfAnimationDef {
  std::optional<std::string> name;            // "name"
  std::vector<GltfAnimChannelDef> channels;   // "channels"
  std::vector<GltfAnimSamplerDef> samplers;   // "samplers"
};

struct GltfRoot {
  std::vector<GltfBuffer> buffers;             // "buffers"
  std::vector<GltfBufferView> buffer_views;    // "bufferViews"
  std::vector<GltfAccessor> accessors;         // "accessors"
  std::vector<GltfMeshDef> meshes;             // "meshes"
  std::vector<GltfMaterial> materials;         // "materials"
  std::vector<GltfNodeDef> nodes;              // "nodes"
  std::vector<GltfSkinDef> skins;              // "skins"
  std::vector<GltfAnimationDef> animations;    // "animations"
};

// Reads the whole of `text` as one GltfRoot. The first fault ends the reading
// with one message followed by " at line {} column {}":
//   "missing field `{}`", "duplicate field `{}`", "invalid length {}, expected {}",
//   "invalid type: {}, expected {}", "invalid value: {}, expected {}",
//   "trailing characters", or the strict JSON reader's syntax message.
// Syntax is checked for the whole text before any record is read, so a syntax
// fault anywhere is reported before a record fault.
[[nodiscard]] std::expected<GltfRoot, std::string> read_gltf_root(std::string_view text);

}  // namespace orvane::mesh3d
