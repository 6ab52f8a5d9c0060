// Strict JSON mapped onto plain records, field by field: the mapper of the
// readers that describe their records as field lists (glTF documents, the
// browser worker protocol, ffprobe answers, Whisper transcriptions).
//
// A record is described once, by its name and its fields in declaration
// order; each field has its JSON key, whether it may be absent, and the member
// it fills. A family of readers (a `Readers` struct, see JsonReaders below)
// says how each value type is read and whether its records may also be given
// positionally. From an object, known keys are read at most once each
// ("duplicate field `{}`"), other keys are ignored, and then the first
// required field not given, in declaration order, is "missing field `{}`".
// From an array (where the family allows it), the elements are the values of
// the leading positional fields in order: too few is "invalid length {},
// expected struct {} with {} elements" (the count derived from the fields),
// more is "trailing characters" at the first element beyond them.
//
// Every failure is a RecordError: the message and the position of the value,
// key or element it concerns; a caller adds the position to the message
// (with_position()) or not, as its own messages require; a caller that wants
// no text at all asks reads() for a yes or no, and one that takes defaults in
// place of missing or unusable values reads single fields with readable_member().
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"

namespace orvane::base {

struct RecordError {
  std::string message;
  JsonPosition position;
};

using RecordStatus = std::expected<void, RecordError>;

// "{message} at line {} column {}".
[[nodiscard]] std::string with_position(const RecordError& error);

// How a value of the wrong kind or range is named in a message: "integer `3`",
// "floating point `3.0`", "string \"abc\"", "sequence", "map", "null",
// "boolean `true`".
[[nodiscard]] std::string found_text(const JsonValue& value);
// "invalid type: {found}, expected {expected}" and "invalid value: ...", at the value.
[[nodiscard]] RecordError invalid_type(const JsonValue& value, std::string_view expected);
[[nodiscard]] RecordError invalid_value(const JsonValue& value, std::string_view expected);

enum class FieldNeed : std::uint8_t {
  Optional,              // absent: the record's default
  Required,              // absent from an object or cut off a positional form: a failure
  RequiredPositionally,  // absent from an object: the default; cut off a positional form: a failure
};

enum class FieldForm : std::uint8_t {
  Both,        // read from an object and, in its place, from a positional form
  ObjectOnly,  // read from an object only; must follow every positional field
};

// Which key given twice in one object is "duplicate field `{}`".
enum class RepeatedKeys : std::uint8_t {
  OfFields,  // a key naming a field; other keys are ignored however often they come
  Any,       // every key, whether it names a field or not
};

template <class Record>
struct RecordField {
  std::string_view key;
  FieldNeed need;
  FieldForm form;
  RecordStatus (*read)(const JsonValue& value, Record& record);
};

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// The field filling `Member` with `Readers::read(value, member)`.
template <class Readers, auto Member, class Record = typename MemberOf<decltype(Member)>::Record>
constexpr RecordField<Record> record_field(std::string_view key, FieldNeed need = FieldNeed::Optional,
                                           FieldForm form = FieldForm::Both) {
  return {key, need, form, [](const JsonValue& value, Record& record) -> RecordStatus {
            return Readers::read(value, record.*Member);
          }};
}

// A field that may be absent (then nothing) but, unlike an optional value,
// not null: a null fails with the inner type's invalid-type message.
template <class Readers, auto Member, class Record = typename MemberOf<decltype(Member)>::Record>
constexpr RecordField<Record> non_null_field(std::string_view key, FieldForm form = FieldForm::Both) {
  return {key, FieldNeed::Optional, form, [](const JsonValue& value, Record& record) -> RecordStatus {
            typename MemberOf<decltype(Member)>::Type::value_type inner{};
            if (auto ok = Readers::read(value, inner); !ok) return ok;
            record.*Member = std::move(inner);
            return {};
          }};
}

// A record's description: `name` as its messages name it ("struct {name}")
// and its fields in declaration order.
template <class Record, std::size_t N>
struct RecordShape {
  std::string_view name;
  std::array<RecordField<Record>, N> fields;

  // How many leading fields a positional form holds.
  constexpr std::size_t positional_count() const {
    std::size_t count = 0;
    while (count < N && fields[count].form == FieldForm::Both) ++count;
    return count;
  }
};

template <class Record, class... Fields>
constexpr auto record_shape(std::string_view name, Fields... fields) {
  return RecordShape<Record, sizeof...(Fields)>{name, {fields...}};
}

// "struct {name}", and "struct {name} with {n} element(s)" for a positional form.
[[nodiscard]] std::string struct_expecting(std::string_view name);
[[nodiscard]] std::string struct_expecting(std::string_view name, std::size_t positional_count);

// The first key of `object` given twice, as "duplicate field `{}`" at its second place.
[[nodiscard]] RecordStatus refuse_repeated_keys(const JsonValue& object);

// Maps an object's `members` onto `out` by the rules above (members that name
// no field are ignored; `object` is where a missing field is reported).
template <class Record, std::size_t N>
RecordStatus map_members(const JsonValue& object, const RecordShape<Record, N>& shape, Record& out,
                         RepeatedKeys repeated = RepeatedKeys::OfFields) {
  if (repeated == RepeatedKeys::Any) {
    if (auto ok = refuse_repeated_keys(object); !ok) return ok;
  }
  std::array<bool, N> seen{};
  for (const JsonMember& member : object.members()) {
    std::size_t k = 0;
    while (k < N && shape.fields[k].key != member.key) ++k;
    if (k == N) continue;
    if (seen[k])
      return std::unexpected(RecordError{"duplicate field `" + member.key + "`", member.key_position});
    seen[k] = true;
    if (auto ok = shape.fields[k].read(member.value, out); !ok) return ok;
  }
  for (std::size_t k = 0; k < N; ++k) {
    if (!seen[k] && shape.fields[k].need == FieldNeed::Required)
      return std::unexpected(
          RecordError{"missing field `" + std::string(shape.fields[k].key) + "`", object.position()});
  }
  return {};
}

template <class Record, std::size_t N>
RecordStatus map_positional(const JsonValue& array, const RecordShape<Record, N>& shape, Record& out) {
  const std::size_t count = shape.positional_count();
  const std::span<const JsonValue> elements = array.elements();
  for (std::size_t k = 0; k < count; ++k) {
    if (k < elements.size()) {
      if (auto ok = shape.fields[k].read(elements[k], out); !ok) return ok;
    } else if (shape.fields[k].need != FieldNeed::Optional) {
      return std::unexpected(RecordError{"invalid length " + std::to_string(k) + ", expected " +
                                             struct_expecting(shape.name, count),
                                         array.position()});
    }
  }
  if (elements.size() > count)
    return std::unexpected(RecordError{"trailing characters", elements[count].position()});
  return {};
}

// A record from an object, or from an array when `positional`; any other
// value is the invalid-type failure expecting "struct {name}".
template <class Record, std::size_t N>
RecordStatus read_record(const JsonValue& value, const RecordShape<Record, N>& shape, bool positional,
                         Record& out, RepeatedKeys repeated = RepeatedKeys::OfFields) {
  out = Record{};
  if (value.kind() == JsonKind::Object) return map_members(value, shape, out, repeated);
  if (positional && value.kind() == JsonKind::Array) return map_positional(value, shape, out);
  return std::unexpected(invalid_type(value, struct_expecting(shape.name)));
}

// The readers every family shares, for a family `Readers` that derives from
// JsonReaders<Readers>, brings these in with `using JsonReaders::read;` and
// adds (or replaces) its own overloads. A record is read through the
// `shape_of(const Record&)` found beside it (in the record's namespace),
// which names its RecordShape, and may be given positionally when
// `Readers::kPositional` is true. Objects refuse repeated keys as
// `Readers::kRepeatedKeys` says (of fields only, unless the family says Any).
template <class Readers>
struct JsonReaders {
  static constexpr RepeatedKeys kRepeatedKeys = RepeatedKeys::OfFields;

  // An integer without fraction or exponent, within T's range; named `name`.
  template <std::unsigned_integral T>
  static RecordStatus read_unsigned(const JsonValue& value, T& out, std::string_view name) {
    if (value.kind() != JsonKind::Integer) return std::unexpected(invalid_type(value, name));
    const auto magnitude = value.uint64();
    if (!magnitude || *magnitude > std::numeric_limits<T>::max())
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(*magnitude);
    return {};
  }

  static RecordStatus read(const JsonValue& value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }
  static RecordStatus read(const JsonValue& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
  static RecordStatus read(const JsonValue& value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }

  // An integer without fraction or exponent, within T's range; named `name`.
  template <std::signed_integral T>
  static RecordStatus read_signed(const JsonValue& value, T& out, std::string_view name) {
    if (value.kind() != JsonKind::Integer) return std::unexpected(invalid_type(value, name));
    const auto number = value.int64();
    if (!number) return std::unexpected(invalid_value(value, name));
    if constexpr (sizeof(T) < sizeof(std::int64_t)) {
      if (*number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(value, name));
    }
    out = static_cast<T>(*number);
    return {};
  }

  static RecordStatus read(const JsonValue& value, std::int32_t& out) { return read_signed(value, out, "i32"); }
  static RecordStatus read(const JsonValue& value, std::int64_t& out) { return read_signed(value, out, "i64"); }

  // Any number; integers are converted.
  static RecordStatus read(const JsonValue& value, double& out) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    out = *value.number();
    return {};
  }

  static RecordStatus read(const JsonValue& value, bool& out) {
    if (value.kind() != JsonKind::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
    out = value.boolean();
    return {};
  }

  static RecordStatus read(const JsonValue& value, std::string& out) {
    if (value.kind() != JsonKind::String) return std::unexpected(invalid_type(value, "a string"));
    out = value.string();
    return {};
  }

  // Null is nothing; anything else is read as T.
  template <class T>
  static RecordStatus read(const JsonValue& value, std::optional<T>& out) {
    out.reset();
    if (value.is_null()) return {};
    T inner{};
    if (auto ok = Readers::read(value, inner); !ok) return ok;
    out = std::move(inner);
    return {};
  }

  template <class T>
  static RecordStatus read(const JsonValue& value, std::vector<T>& out) {
    if (value.kind() != JsonKind::Array) return std::unexpected(invalid_type(value, "a sequence"));
    out.clear();
    out.reserve(value.elements().size());
    for (const JsonValue& element : value.elements()) {
      if (auto ok = Readers::read(element, out.emplace_back()); !ok) return ok;
    }
    return {};
  }

  // An object of T values by key; a key given twice fails under
  // RepeatedKeys::Any, else the last one holds.
  template <class T>
  static RecordStatus read(const JsonValue& value, std::map<std::string, T>& out) {
    if (value.kind() != JsonKind::Object) return std::unexpected(invalid_type(value, "a map"));
    if constexpr (Readers::kRepeatedKeys == RepeatedKeys::Any) {
      if (auto ok = refuse_repeated_keys(value); !ok) return ok;
    }
    out.clear();
    for (const JsonMember& member : value.members()) {
      T inner{};
      if (auto ok = Readers::read(member.value, inner); !ok) return ok;
      out.insert_or_assign(member.key, std::move(inner));
    }
    return {};
  }

  template <class Record>
    requires requires(const Record& record) { shape_of(record); }
  static RecordStatus read(const JsonValue& value, Record& out) {
    return read_record(value, shape_of(out), Readers::kPositional, out, Readers::kRepeatedKeys);
  }
};

// Whether `value` reads into `out` by the family's rules, for readers whose
// callers want no error text (on failure `out` holds whatever was read).
template <class Readers, class T>
[[nodiscard]] bool reads(const JsonValue& value, T& out) {
  return Readers::read(value, out).has_value();
}

// The lenient read of one field, for readers that fall back to a default where
// a value is missing or unusable instead of refusing the record: the value of
// the first member named `key` read as T by the family's rules, or nothing
// when `object` is not an object, holds no such member, or its value does not
// read.
template <class Readers, class T>
[[nodiscard]] std::optional<T> readable_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  T out{};
  if (value == nullptr || !reads<Readers>(*value, out)) return std::nullopt;
  return out;
}

}  // namespace orvane::base
