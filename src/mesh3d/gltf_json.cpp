#include "mesh3d/gltf_json.h"

#include <cstddef>
#include <span>

#include "base/json_record.h"
#include "base/strict_json.h"

namespace orvane::mesh3d {

using base::FieldForm;
using base::FieldNeed;
using base::JsonKind;
using base::JsonValue;
using base::RecordError;
using base::RecordStatus;

// ---------------------------------------------------------------------------
// Value readers: the glTF kinds beside the shared ones. Records may also be
// given positionally.

namespace {

struct GltfReaders : base::JsonReaders<GltfReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = true;

  // An index; named "usize" where a message says what was expected.
  static RecordStatus read(const JsonValue& value, GltfIndex& out) { return read_unsigned(value, out, "usize"); }

  // Integers convert straight to the nearest float (not through a double,
  // which could round twice); other numbers are read as doubles, then
  // rounded, a magnitude beyond the float range becoming infinite.
  static RecordStatus read(const JsonValue& value, float& out) {
    if (value.kind() == JsonKind::Integer) {
      if (const auto magnitude = value.uint64()) {
        out = static_cast<float>(*magnitude);
      } else {
        out = static_cast<float>(*value.int64());
      }
      return {};
    }
    if (value.kind() != JsonKind::Float) return std::unexpected(base::invalid_type(value, "f32"));
    out = static_cast<float>(*value.number());
    return {};
  }

  static RecordStatus read(const JsonValue& value, std::map<std::string, GltfIndex>& out) {
    if (value.kind() != JsonKind::Object) return std::unexpected(base::invalid_type(value, "a map"));
    out.clear();
    for (const base::JsonMember& member : value.members()) {
      GltfIndex index = 0;
      if (auto ok = read(member.value, index); !ok) return ok;
      out.insert_or_assign(member.key, index);
    }
    return {};
  }

  template <std::size_t N>
  static RecordStatus read(const JsonValue& value, std::array<float, N>& out) {
    static_assert(N == 3 || N == 4);
    constexpr std::string_view expected = N == 3 ? "an array of length 3" : "an array of length 4";
    if (value.kind() != JsonKind::Array) return std::unexpected(base::invalid_type(value, expected));
    const std::span<const JsonValue> elements = value.elements();
    for (std::size_t i = 0; i < N && i < elements.size(); ++i) {
      if (auto ok = read(elements[i], out[i]); !ok) return ok;
    }
    if (elements.size() < N)
      return std::unexpected(RecordError{
          "invalid length " + std::to_string(elements.size()) + ", expected " + std::string(expected),
          value.position()});
    if (elements.size() > N) return std::unexpected(RecordError{"trailing characters", elements[N].position()});
    return {};
  }
};

template <auto Member>
constexpr auto field(std::string_view key, FieldNeed need = FieldNeed::Optional) {
  return base::record_field<GltfReaders, Member>(key, need);
}

}  // namespace

// ---------------------------------------------------------------------------
// The records, each with its fields in declaration order (the positional
// form's order). Found beside the records by the shared reader.

constexpr auto kBuffer = base::record_shape<GltfBuffer>(
    "GltfBuffer", field<&GltfBuffer::byte_length>("byteLength"), field<&GltfBuffer::uri>("uri"));
static constexpr const auto& shape_of(const GltfBuffer&) { return kBuffer; }

constexpr auto kBufferView = base::record_shape<GltfBufferView>(
    "GltfBufferView", field<&GltfBufferView::buffer>("buffer", FieldNeed::Required),
    field<&GltfBufferView::byte_offset>("byteOffset"),
    field<&GltfBufferView::byte_length>("byteLength", FieldNeed::Required),
    base::non_null_field<GltfReaders, &GltfBufferView::byte_stride>("byteStride", FieldForm::ObjectOnly));
static constexpr const auto& shape_of(const GltfBufferView&) { return kBufferView; }

constexpr auto kAccessor = base::record_shape<GltfAccessor>(
    "GltfAccessor", field<&GltfAccessor::buffer_view>("bufferView"),
    field<&GltfAccessor::byte_offset>("byteOffset"),
    field<&GltfAccessor::component_type>("componentType", FieldNeed::Required),
    field<&GltfAccessor::count>("count", FieldNeed::Required),
    field<&GltfAccessor::type>("type", FieldNeed::Required));
static constexpr const auto& shape_of(const GltfAccessor&) { return kAccessor; }

constexpr auto kPrimitive = base::record_shape<GltfPrimitive>(
    "GltfPrimitive", field<&GltfPrimitive::attributes>("attributes", FieldNeed::Required),
    field<&GltfPrimitive::indices>("indices"), field<&GltfPrimitive::material>("material"));
static constexpr const auto& shape_of(const GltfPrimitive&) { return kPrimitive; }

constexpr auto kMeshDef = base::record_shape<GltfMeshDef>(
    "GltfMeshDef", field<&GltfMeshDef::name>("name"), field<&GltfMeshDef::primitives>("primitives"));
static constexpr const auto& shape_of(const GltfMeshDef&) { return kMeshDef; }

constexpr auto kPbr =
    base::record_shape<GltfPbr>("GltfPbr", field<&GltfPbr::base_color_factor>("baseColorFactor"));
static constexpr const auto& shape_of(const GltfPbr&) { return kPbr; }

constexpr auto kMaterial = base::record_shape<GltfMaterial>(
    "GltfMaterial", field<&GltfMaterial::pbr_metallic_roughness>("pbrMetallicRoughness"));
static constexpr const auto& shape_of(const GltfMaterial&) { return kMaterial; }

constexpr auto kNodeDef = base::record_shape<GltfNodeDef>(
    "GltfNodeDef", field<&GltfNodeDef::name>("name"), field<&GltfNodeDef::children>("children"),
    field<&GltfNodeDef::translation>("translation"), field<&GltfNodeDef::rotation>("rotation"),
    field<&GltfNodeDef::scale>("scale"));
static constexpr const auto& shape_of(const GltfNodeDef&) { return kNodeDef; }

constexpr auto kSkinDef = base::record_shape<GltfSkinDef>(
    "GltfSkinDef", field<&GltfSkinDef::name>("name"),
    field<&GltfSkinDef::inverse_bind_matrices>("inverseBindMatrices", FieldNeed::RequiredPositionally),
    field<&GltfSkinDef::joints>("joints"));
static constexpr const auto& shape_of(const GltfSkinDef&) { return kSkinDef; }

constexpr auto kAnimTargetDef = base::record_shape<GltfAnimTargetDef>(
    "GltfAnimTargetDef", field<&GltfAnimTargetDef::node>("node", FieldNeed::RequiredPositionally),
    field<&GltfAnimTargetDef::path>("path", FieldNeed::Required));
static constexpr const auto& shape_of(const GltfAnimTargetDef&) { return kAnimTargetDef; }

constexpr auto kAnimChannelDef = base::record_shape<GltfAnimChannelDef>(
    "GltfAnimChannelDef", field<&GltfAnimChannelDef::sampler>("sampler", FieldNeed::Required),
    field<&GltfAnimChannelDef::target>("target", FieldNeed::Required));
static constexpr const auto& shape_of(const GltfAnimChannelDef&) { return kAnimChannelDef; }

constexpr auto kAnimSamplerDef = base::record_shape<GltfAnimSamplerDef>(
    "GltfAnimSamplerDef", field<&GltfAnimSamplerDef::input>("input", FieldNeed::Required),
    field<&GltfAnimSamplerDef::output>("output", FieldNeed::Required));
static constexpr const auto& shape_of(const GltfAnimSamplerDef&) { return kAnimSamplerDef; }

constexpr auto kAnimationDef = base::record_shape<GltfAnimationDef>(
    "GltfAnimationDef", field<&GltfAnimationDef::name>("name"),
    field<&GltfAnimationDef::channels>("channels"), field<&GltfAnimationDef::samplers>("samplers"));
static constexpr const auto& shape_of(const GltfAnimationDef&) { return kAnimationDef; }

constexpr auto kRoot = base::record_shape<GltfRoot>(
    "GltfRoot", field<&GltfRoot::buffers>("buffers"), field<&GltfRoot::buffer_views>("bufferViews"),
    field<&GltfRoot::accessors>("accessors"), field<&GltfRoot::meshes>("meshes"),
    field<&GltfRoot::materials>("materials"), field<&GltfRoot::nodes>("nodes"),
    field<&GltfRoot::skins>("skins"), field<&GltfRoot::animations>("animations"));
static constexpr const auto& shape_of(const GltfRoot&) { return kRoot; }

std::expected<GltfRoot, std::string> read_gltf_root(std::string_view text) {
  auto document = base::read_json(text);
  if (!document) return std::unexpected(base::message(document.error()));
  GltfRoot root;
  if (auto ok = GltfReaders::read(*document, root); !ok) return std::unexpected(base::with_position(ok.error()));
  return root;
}

}  // namespace orvane::mesh3d
