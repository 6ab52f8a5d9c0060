// Object map package and JSON (the conversions are in json.cpp).
#include <string_view>

#include "script/rhai/engine.h"
#include "script/rhai/json.h"
#include "script/rhai/stdlib.h"

namespace orvane::script::rhai {

// A lambda that takes `Map&` edits the caller's map in place; one that takes `const Map&` only
// reads it.
void register_map_package(Engine& engine) {
  engine.register_fn("len", [](const Map& m) { return static_cast<std::int64_t>(m.size()); });
  engine.register_fn("is_empty", [](const Map& m) { return m.empty(); });
  engine.register_fn("keys", [](const Map& m) {
    Array out;
    for (const auto& [k, v] : m) out.emplace_back(k);
    return out;
  });
  // Walks the map in the same order as `keys`, so item i of both arrays belongs to one entry while
  // the map is unchanged.
  engine.register_fn("values", [](const Map& m) {
    Array out;
    for (const auto& [k, v] : m) out.push_back(v);
    return out;
  });
  engine.register_fn("contains", [](const Map& m, std::string_view k) { return m.find(k) != m.end(); });
  // A missing key gives a default Dynamic, which may also be a stored value; `contains` tells the
  // two apart.
  engine.register_fn("get", [](const Map& m, std::string_view k) -> Dynamic {
    auto it = m.find(k);
    return it == m.end() ? Dynamic() : it->second;
  });
  engine.register_fn("set", [](Map& m, std::string_view k, const Dynamic& v) { m.insert_or_assign(std::string(k), v); });
  engine.register_fn("remove", [](Map& m, std::string_view k) -> Dynamic {
    auto it = m.find(k);
    if (it == m.end()) return Dynamic();
    // Moved out before the erase, which destroys the entry and invalidates `it`.
    Dynamic v = std::move(it->second);
    m.erase(it);
    return v;
  });
  engine.register_fn("clear", [](Map& m) { m.clear(); });
  engine.register_fn("mixin", [](Map& m, const Map& more) {
    for (const auto& [k, v] : more) m.insert_or_assign(k, v);
  });
  // emplace keeps a key that is already there: {a: 1} filled with {a: 2, b: 3} becomes {a: 1, b:
  // 3}, where `mixin` gives a the value 2.
  engine.register_fn("fill_with", [](Map& m, const Map& more) {
    for (const auto& [k, v] : more) m.emplace(k, v);
  });
  // Calls `f` with key and value for each entry. The first failed call ends the filter with its
  // error, and a result that is not a Bool drops the entry.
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
    return read_json_text(text, ctx.evaluator());
  });
  engine.register_fn("to_json", [](CallContext& ctx, const Dynamic& v) { return dynamic_to_json(v, ctx.engine()); });
}

}  // namespace orvane::script::rhai
