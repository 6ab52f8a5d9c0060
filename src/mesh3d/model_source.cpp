#include "mesh3d/model_source.h"

#include <cstdint>
#include <span>

#include "base/base64.h"
#include "base/utf8_text.h"
#include "model/white_space.h"

namespace orvane::mesh3d {
namespace {

using Fault = std::unexpected<std::string>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<GltfModel, std::string> load_model_source(std::string_view source) {
  const std::string_view text = model::trim_white_space(source);
  if (text.starts_with('{')) {
    auto model = load_gltf(text);
    if (!model) return Fault("Failed to parse glTF: " + model.error());
    return model;
  }
  if (text.starts_with(kGlbDataUriPrefix)) {
    auto bytes = base::decode_base64(text.substr(kGlbDataUriPrefix.size()));
    if (!bytes) return Fault("Failed to decode GLB base64: " + base::base64_error_message(bytes.error()));
    auto model = load_glb(*bytes);
    if (!model) return Fault("Failed to parse GLB: " + model.error());
    return model;
  }
  if (text.starts_with(kGltfJsonDataUriPrefix)) {
    auto bytes = base::decode_base64(text.substr(kGltfJsonDataUriPrefix.size()));
    if (!bytes) return Fault("Failed to decode glTF JSON base64: " + base::base64_error_message(bytes.error()));
    const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (const auto bad = base::describe_invalid_utf8(json)) return Fault("Invalid UTF-8 in glTF JSON base64: " + *bad);
    auto model = load_gltf(json);
    if (!model) return Fault("Failed to parse glTF: " + model.error());
    return model;
  }
  if (auto model = load_gltf(text)) return model;
  auto model = load_glb(bytes_of(text));
  if (!model) return Fault("Failed to parse 3D glTF/GLB: " + model.error());
  return model;
}

}  // namespace orvane::mesh3d
