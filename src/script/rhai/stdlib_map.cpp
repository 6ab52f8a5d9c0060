// Object map package and JSON.
#include <cmath>

#include <nlohmann/json.hpp>

#include "script/rhai/json.h"
#include "script/rhai/engine.h"
#include "script/rhai/stdlib.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

namespace {

constexpr int kMaxJsonDepth = 512;

Error json_error(std::string text) {
  Error e;
  e.kind = ErrorKind::Runtime;
  e.value = Dynamic(std::move(text));
  return e;
}

std::expected<Dynamic, Error> from_json(const nlohmann::json& j, int depth) {
  if (depth > kMaxJsonDepth) return std::unexpected(json_error("JSON nesting is too deep"));
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Dynamic();
    case nlohmann::json::value_t::boolean: return Dynamic(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Dynamic(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Dynamic(static_cast<std::int64_t>(u));
      return Dynamic(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float: return Dynamic(j.get<double>());
    case nlohmann::json::value_t::string: return Dynamic(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array out;
      for (const auto& item : j) {
        auto v = from_json(item, depth + 1);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Dynamic(std::move(out));
    }
    case nlohmann::json::value_t::object: {
      Map out;
      for (const auto& [key, item] : j.items()) {
        auto v = from_json(item, depth + 1);
        if (!v) return v;
        out.insert_or_assign(key, std::move(*v));
      }
      return Dynamic(std::move(out));
    }
    default: return Dynamic();
  }
}

void append_json_string(std::string& out, std::string_view s) {
  // Invalid UTF-8 is written as U+FFFD rather than failing the whole text.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json(std::string& out, const Dynamic& value, const Engine& engine, int depth) {
  const Dynamic& v = value.flat();
  if (depth > kMaxJsonDepth) {
    out += "null";
    return;
  }
  switch (v.type()) {
    case Type::Unit: out += "null"; return;
    case Type::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Type::Int: out += std::to_string(v.as_int()); return;
    case Type::Float:
      if (!std::isfinite(v.as_float())) {
        out += "null";
      } else {
        out += float_text(v.as_float());
      }
      return;
    case Type::String: append_json_string(out, v.as_string()); return;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const Dynamic& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_json(out, item, engine, depth + 1);
      }
      out += ']';
      return;
    }
    case Type::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, item, engine, depth + 1);
      }
      out += '}';
      return;
    }
    case Type::FnPtr: {
      // A function pointer is its name; a curried one the name and its values.
      const FnPtr& fn = v.as_fn_ptr();
      if (fn.curry.empty()) {
        append_json_string(out, fn.name);
        return;
      }
      out += '[';
      append_json_string(out, fn.name);
      for (const Dynamic& item : fn.curry) {
        out += ',';
        append_json(out, item, engine, depth + 1);
      }
      out += ']';
      return;
    }
    default: append_json_string(out, engine.to_display(v)); return;
  }
}

}  // namespace

std::expected<Dynamic, Error> json_to_dynamic(const nlohmann::json& json) { return from_json(json, 0); }

std::string dynamic_to_json(const Dynamic& value, const Engine& engine) {
  std::string out;
  append_json(out, value, engine, 0);
  return out;
}

void register_map_package(Engine& engine) {
  engine.register_fn("len", [](const Map& m) { return static_cast<std::int64_t>(m.size()); });
  engine.register_fn("is_empty", [](const Map& m) { return m.empty(); });
  engine.register_fn("keys", [](const Map& m) {
    Array out;
    for (const auto& [k, v] : m) out.emplace_back(k);
    return out;
  });
  engine.register_fn("values", [](const Map& m) {
    Array out;
    for (const auto& [k, v] : m) out.push_back(v);
    return out;
  });
  engine.register_fn("contains", [](const Map& m, std::string_view k) { return m.find(k) != m.end(); });
  engine.register_fn("get", [](const Map& m, std::string_view k) -> Dynamic {
    auto it = m.find(k);
    return it == m.end() ? Dynamic() : it->second;
  });
  engine.register_fn("set", [](Map& m, std::string_view k, const Dynamic& v) { m.insert_or_assign(std::string(k), v); });
  engine.register_fn("remove", [](Map& m, std::string_view k) -> Dynamic {
    auto it = m.find(k);
    if (it == m.end()) return Dynamic();
    Dynamic v = std::move(it->second);
    m.erase(it);
    return v;
  });
  engine.register_fn("clear", [](Map& m) { m.clear(); });
  engine.register_fn("mixin", [](Map& m, const Map& more) {
    for (const auto& [k, v] : more) m.insert_or_assign(k, v);
  });
  engine.register_fn("fill_with", [](Map& m, const Map& more) {
    for (const auto& [k, v] : more) m.emplace(k, v);
  });
  engine.register_fn("filter", [](CallContext& ctx, const Map& m, const FnPtr& f) -> std::expected<Map, Error> {
    Map out;
    for (const auto& [k, v] : m) {
      Dynamic args[] = {Dynamic(k), v};
      auto r = ctx.call(f, args);
      if (!r) return std::unexpected(std::move(r.error()));
      if (r->is(Type::Bool) && r->as_bool()) out.emplace(k, v);
    }
    return out;
  });
  engine.register_fn("parse_json", [](std::string_view text) -> std::expected<Dynamic, Error> {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(json_error("Invalid JSON"));
    return json_to_dynamic(j);
  });
  engine.register_fn("to_json", [](CallContext& ctx, const Dynamic& v) { return dynamic_to_json(v, ctx.engine()); });
}

}  // namespace orvane::script::rhai
