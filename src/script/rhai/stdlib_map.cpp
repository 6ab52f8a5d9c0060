// Object map package and JSON.
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "script/rhai/json.h"
#include "script/rhai/engine.h"
#include "script/rhai/eval.h"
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

Error too_deep() { return json_error("JSON nesting is too deep"); }

// Integers past the signed range become the nearest float.
Dynamic unsigned_value(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Dynamic(static_cast<std::int64_t>(u));
  return Dynamic(static_cast<double>(u));
}

std::expected<Dynamic, Error> from_json(const nlohmann::json& j, int depth) {
  if (depth > kMaxJsonDepth) return std::unexpected(too_deep());
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Dynamic();
    case nlohmann::json::value_t::boolean: return Dynamic(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Dynamic(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return unsigned_value(j.get<std::uint64_t>());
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

// Reads JSON text straight into script values, as json_to_dynamic converts a
// parsed document, for a running script: nesting deeper than the conversion
// takes is refused as it is read, and every value read is charged as a
// parsed token (Evaluator::kParsedTokenWork), reading stopping at the
// operation limit. Parsed whole first and charged as a scan, 90 reads of
// 1 MiB of "[" took 12 s within the limit.
class JsonReader {
 public:
  using json = nlohmann::json;
  explicit JsonReader(Evaluator& evaluator) : evaluator_(evaluator) {}

  std::expected<Dynamic, Error> read(std::string_view text) {
    if (json::sax_parse(text, this)) return std::move(result_);
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::unexpected(json_error("Invalid JSON"));
  }

  // The SAX interface of the JSON parser: false stops it.
  bool null() { return add(Dynamic()); }
  bool boolean(bool v) { return add(Dynamic(v)); }
  bool number_integer(json::number_integer_t v) { return add(Dynamic(std::int64_t{v})); }
  bool number_unsigned(json::number_unsigned_t v) { return add(unsigned_value(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return add(Dynamic(v)); }
  bool string(json::string_t& v) { return add(Dynamic(std::move(v))); }
  bool binary(json::binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return open(true); }
  bool key(json::string_t& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Open {
    bool is_map = false;
    Array array;
    Map map;
    std::string key;
  };

  // A value at the depth of the containers open around it, as from_json counts.
  bool starts_value() {
    if (open_.size() > static_cast<std::size_t>(kMaxJsonDepth)) {
      failure_ = too_deep();
      return false;
    }
    evaluator_.count_work(Evaluator::kParsedTokenWork);
    if (evaluator_.past_operation_limit()) {
      failure_ = make_error(ErrorKind::TooManyOperations, Position{});
      return false;
    }
    return true;
  }

  bool add(Dynamic v) {
    if (!starts_value()) return false;
    place(std::move(v));
    return true;
  }

  void place(Dynamic v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (open_.back().is_map) {
      open_.back().map.insert_or_assign(std::move(open_.back().key), std::move(v));
    } else {
      open_.back().array.push_back(std::move(v));
    }
  }

  bool open(bool is_map) {
    if (!starts_value()) return false;
    open_.emplace_back().is_map = is_map;
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    place(done.is_map ? Dynamic(std::move(done.map)) : Dynamic(std::move(done.array)));
    return true;
  }

  Evaluator& evaluator_;
  std::vector<Open> open_;
  Dynamic result_;
  std::optional<Error> failure_;
};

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
  engine.register_fn("parse_json", [](CallContext& ctx, std::string_view text) {
    return JsonReader(ctx.evaluator()).read(text);
  });
  engine.register_fn("to_json", [](CallContext& ctx, const Dynamic& v) { return dynamic_to_json(v, ctx.engine()); });
}

}  // namespace orvane::script::rhai
