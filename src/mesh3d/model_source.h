// The model text that a scene script hands over: glTF JSON text, a base64 data
// URI of a GLB container or of glTF JSON, or GLB bytes carried in the text
// itself. Nothing outside the text is read: a file name is just text that
// fails to load.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mesh3d/gltf_model.h"

namespace orvane::mesh3d {

inline constexpr std::string_view kGlbDataUriPrefix = "data:model/gltf-binary;base64,";
inline constexpr std::string_view kGltfJsonDataUriPrefix = "data:model/gltf+json;base64,";

// Trims white space from both ends of `source`, then, the first that applies:
// - text starting with "{": load_gltf, failing with "Failed to parse glTF: {}";
// - a GLB data URI: base64 ("Failed to decode GLB base64: {}"), then load_glb
//   ("Failed to parse GLB: {}");
// - a glTF JSON data URI: base64 ("Failed to decode glTF JSON base64: {}"),
//   UTF-8 ("Invalid UTF-8 in glTF JSON base64: {}"), then load_gltf ("Failed to
//   parse glTF: {}");
// - anything else (the empty text too): load_gltf, then load_glb on the same
//   bytes, failing with "Failed to parse 3D glTF/GLB: {}" and the GLB loader's
//   message.
[[nodiscard]] std::expected<GltfModel, std::string> load_model_source(std::string_view source);

}  // namespace orvane::mesh3d
