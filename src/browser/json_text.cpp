#include "browser/json_text.h"

#include <vector>

#include "base/number_text.h"

namespace orvane::browser {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
}

namespace {

using Json = nlohmann::json;

// A scalar, or the opening bracket of a container. Returns whether `value`
// is a container with members still to write.
bool open_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      out.push_back('{');
      if (value.empty()) out.push_back('}');
      return !value.empty();
    case Json::value_t::array:
      out.push_back('[');
      if (value.empty()) out.push_back(']');
      return !value.empty();
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return false;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return false;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return false;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return false;
    case Json::value_t::number_float:
      out += base::json_float(value.get<double>());
      return false;
    case Json::value_t::null:
    case Json::value_t::binary:     // never produced by parsing JSON text
    case Json::value_t::discarded:  // likewise
      out += "null";
      return false;
  }
  out += "null";
  return false;
}

}  // namespace

void append_json_value(std::string& out, const Json& value) {
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> stack;
  if (open_value(out, value)) stack.push_back({&value, value.cbegin()});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.container->cend()) {
      out.push_back(top.container->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out.push_back(',');
    const Json::const_iterator current = top.next++;
    if (top.container->is_object()) {
      append_json_string(out, current.key());
      out.push_back(':');
    }
    // `top` may dangle once the stack grows; nothing below uses it.
    if (open_value(out, *current)) stack.push_back({&*current, current->cbegin()});
  }
}

}  // namespace orvane::browser
