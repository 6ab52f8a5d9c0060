#include "base/json_record.h"

#include <utility>

#include "base/debug_text.h"
#include "base/number_text.h"

namespace orvane::base {

std::string with_position(const RecordError& error) {
  return error.message + " at " + describe(error.position);
}

std::string found_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return value.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Integer: {
      const auto magnitude = value.uint64();
      return "integer `" + (magnitude ? std::to_string(*magnitude) : std::to_string(*value.int64())) + "`";
    }
    case JsonKind::Float: return "floating point `" + debug(*value.number()) + "`";
    case JsonKind::String: return "string " + debug_quoted(value.string());
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  std::unreachable();
}

RecordError invalid_type(const JsonValue& value, std::string_view expected) {
  return {"invalid type: " + found_text(value) + ", expected " + std::string(expected), value.position()};
}

RecordError invalid_value(const JsonValue& value, std::string_view expected) {
  return {"invalid value: " + found_text(value) + ", expected " + std::string(expected), value.position()};
}

RecordStatus refuse_repeated_keys(const JsonValue& object) {
  if (const JsonMember* repeated = object.first_repeated_member())
    return std::unexpected(RecordError{"duplicate field `" + repeated->key + "`", repeated->key_position});
  return {};
}

std::string struct_expecting(std::string_view name) { return "struct " + std::string(name); }

std::string struct_expecting(std::string_view name, std::size_t positional_count) {
  return struct_expecting(name) + " with " + std::to_string(positional_count) +
         (positional_count == 1 ? " element" : " elements");
}

}  // namespace orvane::base
