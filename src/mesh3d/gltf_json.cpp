#include "mesh3d/gltf_json.h"

#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>

#include "base/debug_text.h"
#include "base/number_text.h"
#include "base/strict_json.h"

namespace orvane::mesh3d {
namespace {

using base::JsonKind;
using base::JsonPosition;
using base::JsonValue;
using Outcome = std::expected<void, std::string>;

// How the number types are named where a message says what was expected.
constexpr std::string_view kIndexType = "usize";
constexpr std::string_view kUint32Type = "u32";
constexpr std::string_view kFloatType = "f32";

std::unexpected<std::string> fail(std::string message, JsonPosition at) {
  return std::unexpected(std::move(message) + " at " + base::describe(at));
}

// The found value of a type or value message: "integer `3`", "floating point
// `3.0`", "string \"abc\"", "sequence", "map", "null", "boolean `true`".
std::string found(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return value.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Integer: {
      const auto magnitude = value.uint64();
      return "integer `" + (magnitude ? std::to_string(*magnitude) : std::to_string(*value.int64())) + "`";
    }
    case JsonKind::Float: return "floating point `" + base::debug(*value.number()) + "`";
    case JsonKind::String: return "string " + base::debug_quoted(value.string());
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  return {};
}

std::unexpected<std::string> invalid_type(const JsonValue& value, std::string_view expected) {
  return fail("invalid type: " + found(value) + ", expected " + std::string(expected), value.position());
}

std::unexpected<std::string> invalid_value(const JsonValue& value, std::string_view expected) {
  return fail("invalid value: " + found(value) + ", expected " + std::string(expected), value.position());
}

// ---------------------------------------------------------------------------
// Record shapes: each record's expecting texts and its fields in order.

enum class Need : std::uint8_t {
  Optional,              // absent: the record's default
  Required,              // absent from an object or a positional form: a failure
  RequiredPositionally,  // absent from an object: nothing; cut off a positional form: a failure
};

template <class Record>
struct Field {
  std::string_view key;
  Need need;
  Outcome (*read)(const JsonValue&, Record&);
};

template <class Record>
struct Shape;

template <class T>
concept HasShape = requires { Shape<T>::fields; };

// Every value reader, declared before the field tables that call them.
Outcome read(const JsonValue& value, GltfIndex& out);
Outcome read(const JsonValue& value, std::uint32_t& out);
Outcome read(const JsonValue& value, float& out);
Outcome read(const JsonValue& value, std::string& out);
Outcome read(const JsonValue& value, std::map<std::string, GltfIndex>& out);
template <std::size_t N>
Outcome read(const JsonValue& value, std::array<float, N>& out);
template <class T>
Outcome read(const JsonValue& value, std::optional<T>& out);
template <class T>
Outcome read(const JsonValue& value, std::vector<T>& out);
template <HasShape Record>
Outcome read(const JsonValue& value, Record& out);

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

template <auto Member>
constexpr auto field(std::string_view key, Need need = Need::Optional) {
  using Record = typename MemberOf<decltype(Member)>::Record;
  return Field<Record>{key, need, [](const JsonValue& value, Record& record) -> Outcome {
                         return read(value, record.*Member);
                       }};
}

// A field that may be absent (then nothing) but, unlike an optional value, not
// null: a null fails with the inner kind's invalid-type message.
template <auto Member>
constexpr auto non_null_field(std::string_view key) {
  using Record = typename MemberOf<decltype(Member)>::Record;
  return Field<Record>{key, Need::Optional, [](const JsonValue& value, Record& record) -> Outcome {
                         typename std::remove_reference_t<decltype(record.*Member)>::value_type inner{};
                         if (auto ok = read(value, inner); !ok) return ok;
                         record.*Member = std::move(inner);
                         return {};
                       }};
}

// How many leading fields a record's positional form holds: all of them,
// unless the shape names fewer (a field read from the object form only).
template <class S>
constexpr std::size_t positional_count() {
  if constexpr (requires { S::positional_fields; }) {
    return S::positional_fields;
  } else {
    return S::fields.size();
  }
}

template <>
struct Shape<GltfBuffer> {
  static constexpr std::string_view expecting = "struct GltfBuffer";
  static constexpr std::string_view positional = "struct GltfBuffer with 2 elements";
  static constexpr std::array fields{field<&GltfBuffer::byte_length>("byteLength"),
                                     field<&GltfBuffer::uri>("uri")};
};

template <>
struct Shape<GltfBufferView> {
  static constexpr std::string_view expecting = "struct GltfBufferView";
  static constexpr std::string_view positional = "struct GltfBufferView with 3 elements";
  static constexpr std::array fields{field<&GltfBufferView::buffer>("buffer", Need::Required),
                                     field<&GltfBufferView::byte_offset>("byteOffset"),
                                     field<&GltfBufferView::byte_length>("byteLength", Need::Required),
                                     non_null_field<&GltfBufferView::byte_stride>("byteStride")};
  static constexpr std::size_t positional_fields = 3;
};

template <>
struct Shape<GltfAccessor> {
  static constexpr std::string_view expecting = "struct GltfAccessor";
  static constexpr std::string_view positional = "struct GltfAccessor with 5 elements";
  static constexpr std::array fields{field<&GltfAccessor::buffer_view>("bufferView"),
                                     field<&GltfAccessor::byte_offset>("byteOffset"),
                                     field<&GltfAccessor::component_type>("componentType", Need::Required),
                                     field<&GltfAccessor::count>("count", Need::Required),
                                     field<&GltfAccessor::type>("type", Need::Required)};
};

template <>
struct Shape<GltfPrimitive> {
  static constexpr std::string_view expecting = "struct GltfPrimitive";
  static constexpr std::string_view positional = "struct GltfPrimitive with 3 elements";
  static constexpr std::array fields{field<&GltfPrimitive::attributes>("attributes", Need::Required),
                                     field<&GltfPrimitive::indices>("indices"),
                                     field<&GltfPrimitive::material>("material")};
};

template <>
struct Shape<GltfMeshDef> {
  static constexpr std::string_view expecting = "struct GltfMeshDef";
  static constexpr std::string_view positional = "struct GltfMeshDef with 2 elements";
  static constexpr std::array fields{field<&GltfMeshDef::name>("name"),
                                     field<&GltfMeshDef::primitives>("primitives")};
};

template <>
struct Shape<GltfPbr> {
  static constexpr std::string_view expecting = "struct GltfPbr";
  static constexpr std::string_view positional = "struct GltfPbr with 1 element";
  static constexpr std::array fields{field<&GltfPbr::base_color_factor>("baseColorFactor")};
};

template <>
struct Shape<GltfMaterial> {
  static constexpr std::string_view expecting = "struct GltfMaterial";
  static constexpr std::string_view positional = "struct GltfMaterial with 1 element";
  static constexpr std::array fields{field<&GltfMaterial::pbr_metallic_roughness>("pbrMetallicRoughness")};
};

template <>
struct Shape<GltfNodeDef> {
  static constexpr std::string_view expecting = "struct GltfNodeDef";
  static constexpr std::string_view positional = "struct GltfNodeDef with 5 elements";
  static constexpr std::array fields{
      field<&GltfNodeDef::name>("name"), field<&GltfNodeDef::children>("children"),
      field<&GltfNodeDef::translation>("translation"), field<&GltfNodeDef::rotation>("rotation"),
      field<&GltfNodeDef::scale>("scale")};
};

template <>
struct Shape<GltfSkinDef> {
  static constexpr std::string_view expecting = "struct GltfSkinDef";
  static constexpr std::string_view positional = "struct GltfSkinDef with 3 elements";
  static constexpr std::array fields{
      field<&GltfSkinDef::name>("name"),
      field<&GltfSkinDef::inverse_bind_matrices>("inverseBindMatrices", Need::RequiredPositionally),
      field<&GltfSkinDef::joints>("joints")};
};

template <>
struct Shape<GltfAnimTargetDef> {
  static constexpr std::string_view expecting = "struct GltfAnimTargetDef";
  static constexpr std::string_view positional = "struct GltfAnimTargetDef with 2 elements";
  static constexpr std::array fields{field<&GltfAnimTargetDef::node>("node", Need::RequiredPositionally),
                                     field<&GltfAnimTargetDef::path>("path", Need::Required)};
};

template <>
struct Shape<GltfAnimChannelDef> {
  static constexpr std::string_view expecting = "struct GltfAnimChannelDef";
  static constexpr std::string_view positional = "struct GltfAnimChannelDef with 2 elements";
  static constexpr std::array fields{field<&GltfAnimChannelDef::sampler>("sampler", Need::Required),
                                     field<&GltfAnimChannelDef::target>("target", Need::Required)};
};

template <>
struct Shape<GltfAnimSamplerDef> {
  static constexpr std::string_view expecting = "struct GltfAnimSamplerDef";
  static constexpr std::string_view positional = "struct GltfAnimSamplerDef with 2 elements";
  static constexpr std::array fields{field<&GltfAnimSamplerDef::input>("input", Need::Required),
                                     field<&GltfAnimSamplerDef::output>("output", Need::Required)};
};

template <>
struct Shape<GltfAnimationDef> {
  static constexpr std::string_view expecting = "struct GltfAnimationDef";
  static constexpr std::string_view positional = "struct GltfAnimationDef with 3 elements";
  static constexpr std::array fields{field<&GltfAnimationDef::name>("name"),
                                     field<&GltfAnimationDef::channels>("channels"),
                                     field<&GltfAnimationDef::samplers>("samplers")};
};

template <>
struct Shape<GltfRoot> {
  static constexpr std::string_view expecting = "struct GltfRoot";
  static constexpr std::string_view positional = "struct GltfRoot with 8 elements";
  static constexpr std::array fields{
      field<&GltfRoot::buffers>("buffers"),     field<&GltfRoot::buffer_views>("bufferViews"),
      field<&GltfRoot::accessors>("accessors"), field<&GltfRoot::meshes>("meshes"),
      field<&GltfRoot::materials>("materials"), field<&GltfRoot::nodes>("nodes"),
      field<&GltfRoot::skins>("skins"),         field<&GltfRoot::animations>("animations")};
};

// ---------------------------------------------------------------------------
// Value readers

Outcome read(const JsonValue& value, GltfIndex& out) {
  if (value.kind() != JsonKind::Integer) return invalid_type(value, kIndexType);
  const auto magnitude = value.uint64();
  if (!magnitude) return invalid_value(value, kIndexType);
  out = *magnitude;
  return {};
}

Outcome read(const JsonValue& value, std::uint32_t& out) {
  if (value.kind() != JsonKind::Integer) return invalid_type(value, kUint32Type);
  const auto magnitude = value.uint64();
  if (!magnitude || *magnitude > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_value(value, kUint32Type);
  }
  out = static_cast<std::uint32_t>(*magnitude);
  return {};
}

// Integers convert straight to the nearest float (not through a double, which
// could round twice); other numbers are read as doubles, then rounded, a
// magnitude beyond the float range becoming infinite.
Outcome read(const JsonValue& value, float& out) {
  if (value.kind() == JsonKind::Integer) {
    if (const auto magnitude = value.uint64()) {
      out = static_cast<float>(*magnitude);
    } else {
      out = static_cast<float>(*value.int64());
    }
    return {};
  }
  if (value.kind() != JsonKind::Float) return invalid_type(value, kFloatType);
  out = static_cast<float>(*value.number());
  return {};
}

Outcome read(const JsonValue& value, std::string& out) {
  if (value.kind() != JsonKind::String) return invalid_type(value, "a string");
  out = value.string();
  return {};
}

Outcome read(const JsonValue& value, std::map<std::string, GltfIndex>& out) {
  if (value.kind() != JsonKind::Object) return invalid_type(value, "a map");
  out.clear();
  for (const base::JsonMember& member : value.members()) {
    GltfIndex index = 0;
    if (auto ok = read(member.value, index); !ok) return ok;
    out.insert_or_assign(member.key, index);
  }
  return {};
}

template <std::size_t N>
Outcome read(const JsonValue& value, std::array<float, N>& out) {
  static_assert(N == 3 || N == 4);
  constexpr std::string_view expected = N == 3 ? "an array of length 3" : "an array of length 4";
  if (value.kind() != JsonKind::Array) return invalid_type(value, expected);
  const std::span<const JsonValue> elements = value.elements();
  for (std::size_t i = 0; i < N && i < elements.size(); ++i) {
    if (auto ok = read(elements[i], out[i]); !ok) return ok;
  }
  if (elements.size() < N) {
    return fail("invalid length " + std::to_string(elements.size()) + ", expected " + std::string(expected),
                value.position());
  }
  if (elements.size() > N) return fail("trailing characters", elements[N].position());
  return {};
}

template <class T>
Outcome read(const JsonValue& value, std::optional<T>& out) {
  out.reset();
  if (value.is_null()) return {};
  T inner{};
  if (auto ok = read(value, inner); !ok) return ok;
  out = std::move(inner);
  return {};
}

template <class T>
Outcome read(const JsonValue& value, std::vector<T>& out) {
  if (value.kind() != JsonKind::Array) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.elements().size());
  for (const JsonValue& element : value.elements()) {
    if (auto ok = read(element, out.emplace_back()); !ok) return ok;
  }
  return {};
}

template <HasShape Record>
Outcome read(const JsonValue& value, Record& out) {
  using S = Shape<Record>;
  constexpr std::size_t kCount = S::fields.size();
  out = Record{};
  if (value.kind() == JsonKind::Object) {
    std::array<bool, kCount> seen{};
    for (const base::JsonMember& member : value.members()) {
      std::size_t k = 0;
      while (k < kCount && S::fields[k].key != member.key) ++k;
      if (k == kCount) continue;  // not a field of this record: skipped
      if (seen[k]) return fail("duplicate field `" + member.key + "`", member.key_position);
      seen[k] = true;
      if (auto ok = S::fields[k].read(member.value, out); !ok) return ok;
    }
    for (std::size_t k = 0; k < kCount; ++k) {
      if (!seen[k] && S::fields[k].need == Need::Required) {
        return fail("missing field `" + std::string(S::fields[k].key) + "`", value.position());
      }
    }
    return {};
  }
  if (value.kind() == JsonKind::Array) {
    constexpr std::size_t kPositional = positional_count<S>();
    static_assert(kPositional <= kCount);
    const std::span<const JsonValue> elements = value.elements();
    for (std::size_t k = 0; k < kPositional; ++k) {
      if (k < elements.size()) {
        if (auto ok = S::fields[k].read(elements[k], out); !ok) return ok;
      } else if (S::fields[k].need != Need::Optional) {
        return fail("invalid length " + std::to_string(k) + ", expected " + std::string(S::positional),
                    value.position());
      }
    }
    if (elements.size() > kPositional) return fail("trailing characters", elements[kPositional].position());
    return {};
  }
  return invalid_type(value, S::expecting);
}

}  // namespace

std::expected<GltfRoot, std::string> read_gltf_root(std::string_view text) {
  auto document = base::read_json(text);
  if (!document) return std::unexpected(base::message(document.error()));
  GltfRoot root;
  if (auto ok = read(*document, root); !ok) return std::unexpected(std::move(ok.error()));
  return root;
}

}  // namespace orvane::mesh3d
