#include "mesh3d/gltf_model.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/base64.h"
#include "base/source_text.h"
#include "base/utf8_text.h"
#include "mesh3d/gltf_json.h"
#include "mesh3d/node_transforms.h"

namespace orvane::mesh3d {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Fault = std::unexpected<std::string>;

// ---------------------------------------------------------------------------
// Little-endian numbers

std::uint32_t u32_at(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t u16_at(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
float f32_at(const std::uint8_t* p) { return std::bit_cast<float>(u32_at(p)); }

// ---------------------------------------------------------------------------
// Buffers

constexpr std::string_view kOctetStreamPrefix = "data:application/octet-stream;base64,";
constexpr std::string_view kGltfBufferPrefix = "data:application/gltf-buffer;base64,";

// The document's buffers, decoded. Buffers without a URI all view the one
// binary chunk rather than holding copies of it.
struct Buffers {
  std::vector<std::vector<std::uint8_t>> decoded;
  std::vector<Bytes> views;  // one per document buffer
};

std::expected<Buffers, std::string> decode_buffers(const GltfRoot& root, std::optional<Bytes> chunk) {
  Buffers buffers;
  buffers.decoded.reserve(root.buffers.size());
  std::vector<std::optional<std::size_t>> owned(root.buffers.size());
  for (std::size_t i = 0; i < root.buffers.size(); ++i) {
    const std::optional<std::string>& uri = root.buffers[i].uri;
    if (!uri) {
      if (!chunk) return Fault("Buffer " + std::to_string(i) + " has no URI and no binary chunk was provided");
      continue;
    }
    std::string_view payload;
    if (uri->starts_with(kOctetStreamPrefix)) {
      payload = std::string_view(*uri).substr(kOctetStreamPrefix.size());
    } else if (uri->starts_with(kGltfBufferPrefix)) {
      payload = std::string_view(*uri).substr(kGltfBufferPrefix.size());
    } else {
      return Fault("External file URIs not supported in sandboxed glTF parser: " +
                   base::source_in_message(*uri));
    }
    auto bytes = base::decode_base64(payload);
    if (!bytes) {
      return Fault("Base64 decode error in buffer " + std::to_string(i) + ": " +
                   base::base64_error_message(bytes.error()));
    }
    owned[i] = buffers.decoded.size();
    buffers.decoded.push_back(std::move(*bytes));
  }
  buffers.views.reserve(root.buffers.size());
  for (std::size_t i = 0; i < root.buffers.size(); ++i) {
    buffers.views.push_back(owned[i] ? Bytes(buffers.decoded[*owned[i]]) : *chunk);
  }
  return buffers;
}

// ---------------------------------------------------------------------------
// Accessors

// What a load reads, and what it may still allocate (kMaxModelDataBytes).
struct Document {
  const GltfRoot& root;
  const Buffers& buffers;
  std::uint64_t limit;
  std::uint64_t budget = limit;
  bool over_budget = false;
};

// What one triangle of the mesh takes: its index list and the list's heap block.
constexpr std::uint64_t kFaceBytes = sizeof(std::vector<std::size_t>) + 3 * sizeof(std::size_t);

std::string over_budget_message(const Document& doc) {
  return "Model data too large: accessors need more than " + std::to_string(doc.limit) + " bytes";
}

// An accessor resolved to its view and buffer: the elements start at `offset`
// (view offset plus accessor offset, which may not fit 64 bits: `offset_fits`).
struct Located {
  const GltfAccessor* accessor;
  const GltfBufferView* view;
  Bytes buffer;
  std::uint64_t offset;
  bool offset_fits;
};

// Steps shared by every reader: accessor, then (POSITION only) its shape, then
// view and buffer. The messages are those of the strict readers; the lenient
// readers drop them.
std::expected<Located, std::string> locate(const Document& doc, std::uint64_t k, bool position) {
  if (k >= doc.root.accessors.size()) return Fault("Invalid accessor index " + std::to_string(k));
  const GltfAccessor& accessor = doc.root.accessors[k];
  if (position && (accessor.type != "VEC3" || accessor.component_type != 5126)) {
    return Fault("POSITION accessor must be VEC3 of FLOAT");
  }
  if (!accessor.buffer_view) return Fault("Accessor has no bufferView");
  const std::uint64_t view_index = *accessor.buffer_view;
  if (view_index >= doc.root.buffer_views.size()) {
    return Fault("Invalid bufferView index " + std::to_string(view_index));
  }
  const GltfBufferView& view = doc.root.buffer_views[view_index];
  if (view.buffer >= doc.buffers.views.size()) return Fault("Invalid buffer index " + std::to_string(view.buffer));
  Located located{&accessor, &view, doc.buffers.views[view.buffer], 0, true};
  located.offset_fits = !__builtin_add_overflow(view.byte_offset, accessor.byte_offset, &located.offset);
  return located;
}

// `count` elements of `element_size` bytes, element j starting at
// `bytes.data() + j * stride`; `bytes` ends with the last element.
struct Elements {
  Bytes bytes;
  std::size_t stride;
  std::size_t count;
};

// The accessor's elements tightly packed, or nothing when they do not lie
// inside the buffer (overflowing sums count as beyond it). The view's length
// does not bound packed data.
std::optional<Elements> packed_elements(const Located& at, std::size_t element_size) {
  std::uint64_t total = 0;
  std::uint64_t end = 0;
  if (!at.offset_fits || __builtin_mul_overflow(at.accessor->count, element_size, &total) ||
      __builtin_add_overflow(at.offset, total, &end) || end > at.buffer.size()) {
    return std::nullopt;
  }
  return Elements{at.buffer.subspan(static_cast<std::size_t>(at.offset), static_cast<std::size_t>(total)),
                  element_size, static_cast<std::size_t>(at.accessor->count)};
}

enum class ElementsFault : std::uint8_t { Overrun, InvalidStride };

// The strides glTF allows for vertex attributes: a multiple of 4 from 4 to
// 252, and here at least one element, so that elements never overlap.
bool valid_stride(std::uint64_t stride, std::size_t element_size) {
  return stride >= 4 && stride <= 252 && stride % 4 == 0 && stride >= element_size;
}

// A vertex attribute's elements: packed when the view gives no stride, else
// one element every `byteStride` bytes (interleaved with other attributes),
// the last one ending inside both the view and the buffer. Zero elements read
// nothing and need no room.
std::expected<Elements, ElementsFault> attribute_elements(const Located& at, std::size_t element_size) {
  if (!at.view->byte_stride) {
    if (auto packed = packed_elements(at, element_size)) return *packed;
    return std::unexpected(ElementsFault::Overrun);
  }
  const std::uint64_t stride = *at.view->byte_stride;
  if (!valid_stride(stride, element_size)) return std::unexpected(ElementsFault::InvalidStride);
  const std::uint64_t count = at.accessor->count;
  if (count == 0) return Elements{{}, static_cast<std::size_t>(stride), 0};
  std::uint64_t span = 0;
  std::uint64_t end = 0;
  if (!at.offset_fits || __builtin_mul_overflow(count - 1, stride, &span) ||
      __builtin_add_overflow(span, element_size, &span) || __builtin_add_overflow(at.offset, span, &end) ||
      end > at.buffer.size() || end - at.view->byte_offset > at.view->byte_length) {
    return std::unexpected(ElementsFault::Overrun);
  }
  return Elements{at.buffer.subspan(static_cast<std::size_t>(at.offset), static_cast<std::size_t>(span)),
                  static_cast<std::size_t>(stride), static_cast<std::size_t>(count)};
}

// Takes `bytes` from the load's budget; false (and the document marked) when
// they are more than is left.
bool charge(Document& doc, std::uint64_t bytes) {
  if (bytes > doc.budget) {
    doc.over_budget = true;
    return false;
  }
  doc.budget -= bytes;
  return true;
}

// The elements decoded into a list sized once, charged to the load's budget;
// an empty list when the budget is spent.
template <class T, class Decode>
std::vector<T> decode_each(Document& doc, const Elements& at, Decode decode) {
  if (!charge(doc, std::uint64_t{at.count} * sizeof(T))) return {};
  std::vector<T> out(at.count);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = decode(at.bytes.data() + i * at.stride);
  return out;
}

std::expected<std::vector<Vec3>, std::string> read_positions(Document& doc, std::uint64_t k) {
  auto at = locate(doc, k, true);
  if (!at) return Fault(std::move(at.error()));
  const auto elements = attribute_elements(*at, 12);
  if (!elements) {
    switch (elements.error()) {
      case ElementsFault::Overrun: return Fault("Buffer overrun reading VEC3 positions");
      case ElementsFault::InvalidStride:
        return Fault("Invalid byteStride " + std::to_string(*at->view->byte_stride) + " for accessor " +
                     std::to_string(k));
    }
    std::unreachable();
  }
  return decode_each<Vec3>(doc, *elements, [](const std::uint8_t* p) {
    return Vec3{f32_at(p), f32_at(p + 4), f32_at(p + 8)};
  });
}

// Indices are never interleaved: a view's stride does not apply to them.
std::expected<std::vector<std::uint32_t>, std::string> read_index_accessor(Document& doc,
                                                                          std::uint64_t k) {
  auto at = locate(doc, k, false);
  if (!at) return Fault(std::move(at.error()));
  switch (at->accessor->component_type) {
    case 5123: {
      const auto elements = packed_elements(*at, 2);
      if (!elements) return Fault("Buffer overrun reading u16 indices");
      return decode_each<std::uint32_t>(doc, *elements, [](const std::uint8_t* p) -> std::uint32_t { return u16_at(p); });
    }
    case 5125: {
      const auto elements = packed_elements(*at, 4);
      if (!elements) return Fault("Buffer overrun reading u32 indices");
      return decode_each<std::uint32_t>(doc, *elements, u32_at);
    }
    default: return Fault("Unsupported index componentType");
  }
}

// The lenient readers: any failure is nothing. Inverse-bind matrices and
// animation data are read packed whatever their view's stride.
std::optional<Elements> lenient_packed_elements(Document& doc, std::uint64_t k, std::size_t element_size) {
  auto at = locate(doc, k, false);
  if (!at) return std::nullopt;
  return packed_elements(*at, element_size);
}

// A vertex attribute read leniently: nothing on any failure, the stride's
// included.
template <class T, class Decode>
std::optional<std::vector<T>> lenient_attribute(Document& doc, const Located& at, std::size_t element_size,
                                                Decode decode) {
  const auto elements = attribute_elements(at, element_size);
  if (!elements) return std::nullopt;
  return decode_each<T>(doc, *elements, decode);
}

std::optional<std::vector<std::array<std::uint16_t, 4>>> read_joints_accessor(Document& doc,
                                                                               std::uint64_t k) {
  auto at = locate(doc, k, false);
  if (!at) return std::nullopt;
  using Joints = std::array<std::uint16_t, 4>;
  switch (at->accessor->component_type) {
    case 5121:
      return lenient_attribute<Joints>(doc, *at, 4, [](const std::uint8_t* p) { return Joints{p[0], p[1], p[2], p[3]}; });
    case 5123:
      return lenient_attribute<Joints>(doc, *at, 8, [](const std::uint8_t* p) {
        return Joints{u16_at(p), u16_at(p + 2), u16_at(p + 4), u16_at(p + 6)};
      });
    default: return std::nullopt;
  }
}

std::optional<std::vector<std::array<float, 4>>> read_weights_accessor(Document& doc, std::uint64_t k) {
  auto at = locate(doc, k, false);
  if (!at) return std::nullopt;
  using Weights = std::array<float, 4>;
  switch (at->accessor->component_type) {
    case 5126:
      return lenient_attribute<Weights>(doc, *at, 16, [](const std::uint8_t* p) {
        return Weights{f32_at(p), f32_at(p + 4), f32_at(p + 8), f32_at(p + 12)};
      });
    case 5121:
      return lenient_attribute<Weights>(doc, *at, 4, [](const std::uint8_t* p) {
        return Weights{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
      });
    default: return std::nullopt;
  }
}

std::optional<std::vector<Mat4>> read_mat4_accessor(Document& doc, std::uint64_t k) {
  const auto elements = lenient_packed_elements(doc, k, 64);
  if (!elements) return std::nullopt;
  return decode_each<Mat4>(doc, *elements, [](const std::uint8_t* p) {
    Mat4 m;
    for (std::size_t i = 0; i < 16; ++i) m[i] = f32_at(p + 4 * i);
    return m;
  });
}

// ---------------------------------------------------------------------------
// Model parts

std::uint32_t base_color(const GltfRoot& root, const GltfPrimitive& primitive) {
  constexpr std::uint32_t kDefault = 0xFFF6823Bu;  // "#3b82f6", opaque
  if (!primitive.material || *primitive.material >= root.materials.size()) return kDefault;
  const GltfMaterial& material = root.materials[*primitive.material];
  if (!material.pbr_metallic_roughness || !material.pbr_metallic_roughness->base_color_factor) {
    return kDefault;
  }
  std::uint32_t packed = 0;
  const std::array<float, 4>& factor = *material.pbr_metallic_roughness->base_color_factor;
  for (std::size_t i = 0; i < 4; ++i) {
    // Clamped first, so the truncation below always lands in 0..255 (NaN gives 0).
    const float unit = factor[i] > 0.0f ? std::min(factor[i], 1.0f) : 0.0f;
    packed |= static_cast<std::uint32_t>(unit * 255.0f) << (8 * i);
  }
  return packed;
}

std::vector<GltfSkinVertex> skin_records(Document& doc, const GltfPrimitive& primitive,
                                         const std::vector<Vec3>& positions) {
  std::optional<std::vector<std::array<std::uint16_t, 4>>> joints;
  std::optional<std::vector<std::array<float, 4>>> weights;
  if (auto it = primitive.attributes.find("JOINTS_0"); it != primitive.attributes.end()) {
    joints = read_joints_accessor(doc, it->second);
  }
  if (auto it = primitive.attributes.find("WEIGHTS_0"); it != primitive.attributes.end()) {
    weights = read_weights_accessor(doc, it->second);
  }
  std::vector<GltfSkinVertex> records(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    records[i].position = positions[i];
    if (joints && weights) {
      if (i < joints->size()) records[i].joints = (*joints)[i];
      if (i < weights->size()) records[i].weights = (*weights)[i];
    }
  }
  return records;
}

std::vector<GltfNode> model_nodes(const GltfRoot& root) {
  std::vector<GltfNode> nodes(root.nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const GltfNodeDef& def = root.nodes[i];
    GltfNode& node = nodes[i];
    node.name = def.name ? *def.name : "Node_" + std::to_string(i);
    node.children = def.children;
    if (def.translation) node.translation = *def.translation;
    if (def.rotation) node.rotation = unit_quaternion(*def.rotation);
    if (def.scale) node.scale = *def.scale;
  }
  return nodes;
}

// The hierarchy must be a forest: every node is listed as a child at most once,
// every node is reached from a root (a node nobody lists), and no chain is
// deeper than kMaxNodeDepth. Child indices beyond the node list are ignored.
std::expected<void, std::string> check_node_forest(const std::vector<GltfNode>& nodes) {
  const std::size_t count = nodes.size();
  std::vector<bool> has_parent(count, false);
  for (const GltfNode& node : nodes) {
    for (std::uint64_t c : node.children) {
      if (c >= count) continue;
      if (has_parent[c]) return Fault("Node " + std::to_string(c) + " is listed as a child more than once");
      has_parent[c] = true;
    }
  }
  std::vector<bool> reached(count, false);
  std::vector<std::pair<std::size_t, std::size_t>> pending;  // node, depth
  for (std::size_t root = 0; root < count; ++root) {
    if (has_parent[root]) continue;
    pending.emplace_back(root, 1);
    while (!pending.empty()) {
      const auto [i, depth] = pending.back();
      pending.pop_back();
      if (depth > kMaxNodeDepth) {
        return Fault("Node hierarchy is deeper than " + std::to_string(kMaxNodeDepth) + " levels");
      }
      reached[i] = true;
      for (std::uint64_t c : nodes[i].children) {
        if (c < count) pending.emplace_back(static_cast<std::size_t>(c), depth + 1);
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!reached[i]) return Fault("Node hierarchy has a cycle through node " + std::to_string(i));
  }
  return {};
}

std::optional<GltfSkin> first_skin(Document& doc) {
  if (doc.root.skins.empty()) return std::nullopt;
  const GltfSkinDef& def = doc.root.skins.front();
  GltfSkin skin;
  skin.joints = def.joints;
  if (def.inverse_bind_matrices) {
    if (auto matrices = read_mat4_accessor(doc, *def.inverse_bind_matrices)) {
      skin.inverse_bind_matrices = std::move(*matrices);
    }
  } else {
    skin.inverse_bind_matrices.assign(def.joints.size(), kIdentity);
  }
  return skin;
}

std::optional<GltfAnimPath> anim_path(std::string_view path) {
  if (path == "translation") return GltfAnimPath::Translation;
  if (path == "rotation") return GltfAnimPath::Rotation;
  if (path == "scale") return GltfAnimPath::Scale;
  return std::nullopt;
}

std::optional<GltfChannel> read_channel(Document& doc, const GltfAnimationDef& def,
                                        const GltfAnimChannelDef& channel_def) {
  if (!channel_def.target.node) return std::nullopt;
  const auto path = anim_path(channel_def.target.path);
  if (!path) return std::nullopt;
  if (channel_def.sampler >= def.samplers.size()) return std::nullopt;
  const GltfAnimSamplerDef& sampler = def.samplers[channel_def.sampler];

  GltfChannel channel{*channel_def.target.node, *path, {}, {}};
  const auto times = lenient_packed_elements(doc, sampler.input, 4);
  if (!times) return std::nullopt;
  channel.times = decode_each<float>(doc, *times, f32_at);
  if (*path == GltfAnimPath::Rotation) {
    const auto values = lenient_packed_elements(doc, sampler.output, 16);
    if (!values) return std::nullopt;
    channel.values = decode_each<std::array<float, 4>>(doc, *values, [](const std::uint8_t* p) {
      return std::array<float, 4>{f32_at(p), f32_at(p + 4), f32_at(p + 8), f32_at(p + 12)};
    });
  } else {
    const auto values = lenient_packed_elements(doc, sampler.output, 12);
    if (!values) return std::nullopt;
    channel.values = decode_each<std::array<float, 4>>(doc, *values, [](const std::uint8_t* p) {
      return std::array<float, 4>{f32_at(p), f32_at(p + 4), f32_at(p + 8), 1.0f};
    });
  }
  return channel;
}

std::vector<GltfAnimation> model_animations(Document& doc) {
  std::vector<GltfAnimation> animations;
  animations.reserve(doc.root.animations.size());
  for (const GltfAnimationDef& def : doc.root.animations) {
    GltfAnimation& animation = animations.emplace_back();
    animation.name = def.name ? *def.name : "Animation";
    for (const GltfAnimChannelDef& channel_def : def.channels) {
      auto channel = read_channel(doc, def, channel_def);
      if (!channel) continue;
      // The last key time counts, not the largest; NaN changes nothing.
      if (!channel->times.empty() && channel->times.back() > animation.duration) {
        animation.duration = channel->times.back();
      }
      animation.channels.push_back(std::move(*channel));
    }
  }
  return animations;
}

// Centres the positions on their bounding box and scales the largest extent to
// 1 (at most 1 / 0.0001); NaN coordinates take no part in the box.
void normalise(GltfModel& model, const std::vector<Vec3>& positions) {
  if (positions.empty()) return;  // centre (0, 0, 0), scale 1
  constexpr float kMax = std::numeric_limits<float>::max();
  Vec3 low{kMax, kMax, kMax};
  Vec3 high{-kMax, -kMax, -kMax};
  for (const Vec3& p : positions) {
    for (std::size_t a = 0; a < 3; ++a) {
      low[a] = std::fmin(low[a], p[a]);
      high[a] = std::fmax(high[a], p[a]);
    }
  }
  float largest = 0.0f;
  for (std::size_t a = 0; a < 3; ++a) {
    model.center[a] = (high[a] + low[a]) * 0.5f;
    largest = std::fmax(largest, std::fabs(high[a] - low[a]));
  }
  if (!(largest >= 0.0001f)) largest = 0.0001f;
  model.scale = 1.0f / largest;
  model.mesh.vertices.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (std::size_t a = 0; a < 3; ++a) {
      model.mesh.vertices[i][a] = (positions[i][a] - model.center[a]) * model.scale;
    }
  }
}

}  // namespace

std::expected<GltfModel, std::string> load_gltf(std::string_view json, std::optional<Bytes> binary_chunk,
                                                std::uint64_t max_data_bytes) {
  auto root = read_gltf_root(json);
  if (!root) return Fault("glTF JSON parse error: " + root.error());
  auto buffers = decode_buffers(*root, binary_chunk);
  if (!buffers) return Fault(std::move(buffers.error()));
  Document doc{*root, *buffers, max_data_bytes};

  if (root->meshes.empty()) return Fault("glTF file contains no meshes");
  const GltfMeshDef& mesh = root->meshes.front();
  if (mesh.primitives.empty()) return Fault("Mesh has no primitives");
  const GltfPrimitive& primitive = mesh.primitives.front();
  const auto position_attribute = primitive.attributes.find("POSITION");
  if (position_attribute == primitive.attributes.end()) return Fault("Primitive missing POSITION attribute");
  auto positions = read_positions(doc, position_attribute->second);
  if (!positions) return Fault(std::move(positions.error()));
  // Each position also becomes a skin record and a normalised vertex.
  if (doc.over_budget || !charge(doc, positions->size() * (sizeof(GltfSkinVertex) + sizeof(Vec3)))) {
    return Fault(over_budget_message(doc));
  }

  GltfModel model;
  if (primitive.indices) {
    auto indices = read_index_accessor(doc, *primitive.indices);
    if (!indices) return Fault(std::move(indices.error()));
    if (doc.over_budget || !charge(doc, indices->size() / 3 * kFaceBytes)) return Fault(over_budget_message(doc));
    for (std::uint32_t index : *indices) {
      if (index >= positions->size()) {
        return Fault("Vertex index " + std::to_string(index) + " out of range for " +
                     std::to_string(positions->size()) + " vertices");
      }
    }
    model.mesh.faces.reserve(indices->size() / 3);
    for (std::size_t i = 0; i + 3 <= indices->size(); i += 3) {
      model.mesh.faces.push_back({(*indices)[i], (*indices)[i + 1], (*indices)[i + 2]});
    }
  } else {
    if (!charge(doc, positions->size() / 3 * kFaceBytes)) return Fault(over_budget_message(doc));
    model.mesh.faces.reserve(positions->size() / 3);
    for (std::size_t i = 0; i + 3 <= positions->size(); i += 3) model.mesh.faces.push_back({i, i + 1, i + 2});
  }

  model.nodes = model_nodes(*root);
  if (auto forest = check_node_forest(model.nodes); !forest) return Fault(std::move(forest.error()));

  model.name = mesh.name ? *mesh.name : "Model3D";
  model.base_color = base_color(*root, primitive);
  model.skin_vertices = skin_records(doc, primitive, *positions);
  model.skin = first_skin(doc);
  model.animations = model_animations(doc);
  if (doc.over_budget) return Fault(over_budget_message(doc));
  normalise(model, *positions);
  return model;
}

std::expected<GltfModel, std::string> load_glb(Bytes bytes) {
  if (bytes.size() < 12) return Fault("Invalid GLB: file too short");
  const std::uint32_t magic = u32_at(bytes.data());
  if (magic != 0x46546C67u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", magic);
    return Fault(std::string("Invalid GLB magic header: 0x") + hex);
  }
  const std::uint32_t version = u32_at(bytes.data() + 4);
  if (version != 2) return Fault("Unsupported GLB version: " + std::to_string(version));
  // The total length at bytes 8..11 is not needed: the chunks are bounded by
  // the bytes themselves.
  if (bytes.size() < 20) return Fault("GLB contains no JSON chunk");

  std::optional<std::string_view> json;
  std::optional<Bytes> binary;
  std::size_t start = 12;
  while (bytes.size() - start >= 8) {
    const std::uint32_t length = u32_at(bytes.data() + start);
    const std::uint32_t type = u32_at(bytes.data() + start + 4);
    const std::size_t data = start + 8;
    if (length > bytes.size() - data) return Fault("GLB chunk extends past end of file");
    const Bytes payload = bytes.subspan(data, length);
    if (type == 0x4E4F534Au) {
      const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
      if (const auto bad = base::describe_invalid_utf8(text)) return Fault("Invalid UTF-8 in GLB JSON chunk: " + *bad);
      json = text;
    } else if (type == 0x004E4942u) {
      binary = payload;
    }
    start = data + length;
  }
  if (!json) return Fault("GLB contains no JSON chunk");
  return load_gltf(*json, binary);
}

}  // namespace orvane::mesh3d
