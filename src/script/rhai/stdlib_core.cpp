// Core package: output, types, function pointers, variables, time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/source_text.h"
#include "script/rhai/engine.h"
#include "script/rhai/eval.h"
#include "script/rhai/stdlib.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

// Fills an engine with the native functions that scripts can call, then derives further overloads
// from them. The packages must be registered first, because the two loops look up functions
// already present and silently skip a name that isn't found. The first loop adds string-named
// callback forms and the second adds "get$" property forms, both reusing the original bodies. The
// core package further down supplies output, function pointer, variable and time functions, most
// of them thin lambdas that hand the work to the engine or evaluator in the call context.
void register_standard_library(Engine& engine) {
  register_core_package(engine);
  register_arithmetic_package(engine);
  register_string_package(engine);
  register_array_package(engine);
  register_map_package(engine);
  // Callbacks may be named by a string as well as given as a function pointer.
  for (const char* name : {"filter", "map", "for_each", "reduce", "reduce_rev", "some", "all", "none", "find_map",
                           "retain", "drain", "dedup", "sort"}) {
    const HostGroup* group = engine.find_host(name);
    if (!group) continue;
    // Iterate over a copy: registering under the same name adds to the group being read, which
    // could invalidate a live iterator.
    const std::vector<NativeFn> overloads = group->overloads;
    for (const NativeFn& f : overloads) {
      // Only overloads whose second parameter is exactly a function pointer qualify. One that
      // accepts any type there already takes a string.
      if (f.params.size() < 2 || f.params[1].type != Type::FnPtr || f.params[1].any) continue;
      std::vector<ParamType> params = f.params;
      params[1] = ParamType{Type::String};
      engine.register_native(name, params, [body = f.body](CallContext& ctx, std::span<Dynamic*> args) {
        std::vector<Dynamic> copies;
        // Copies the pointers, not the values, so the body still works on the caller's own array
        // or map; only slot 1 is redirected, to a temporary function pointer that lives until the
        // body returns.
        std::vector<Dynamic*> refs(args.begin(), args.end());
        copies.reserve(1);
        copies.emplace_back(FnPtr{args[1]->flat().as_string(), {}});
        refs[1] = &copies[0];
        return body(ctx, refs);
      });
    }
  }
  // Functions that scripts may also read as properties (`s.len`, `r.start`).
  for (const char* name : {"len", "is_empty", "start", "end", "is_inclusive", "is_exclusive", "is_anonymous", "name", "is_even",
                           "is_odd", "is_zero", "floor", "ceiling", "round", "int", "fraction", "is_nan", "is_finite",
                           "is_infinite"}) {
    const HostGroup* group = engine.find_host(name);
    if (!group) continue;
    const std::vector<NativeFn> overloads = group->overloads;
    for (const NativeFn& f : overloads) {
      // A property read supplies just the object, so only one-parameter overloads can serve:
      // `len(s)` also becomes `get$len`.
      if (f.params.size() == 1) engine.register_native(std::string("get$") + name, f.params, f.body);
    }
  }
  // A length or one item is read without scanning the array, map or BLOB.
  for (const char* name : {"len", "is_empty", "get", "get$len", "get$is_empty"}) engine.mark_not_scanning(name);
}

namespace {

// Most arguments accepted after the function pointer. One overload is registered per count, so the
// largest has 13 parameters.
constexpr std::size_t kMaxVariadic = 12;

// Sleeps in slices of at most 10 ms, so that a run asked to stop wakes within
// one slice. A negative, NaN or infinite duration sleeps 0: converting it to a
// clock duration would be undefined.
void sleep_for(const Engine& engine, double seconds) {
  // Written as a negated comparison because every comparison with NaN is false; `seconds <= 0.0`
  // would let NaN through.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return;
  // On a nanosecond clock 1e9 s is 1e18 ticks, below the signed 64-bit limit of about 9.2e18.
  seconds = std::min(seconds, 1e9);  // about 31 years: keeps the clock arithmetic in range
  // The deadline is fixed once, so slices that overrun don't add up to a longer sleep.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(seconds));
  constexpr auto kSlice = std::chrono::milliseconds(10);
  // A stop request ends the sleep early with a plain return; no error is raised here.
  while (!engine.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    // The last slice is cut to the time left: 25 ms sleeps as 10, 10 and about 5.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kSlice));
  }
}

// Checks spelling only: an ASCII letter or underscore, then letters, digits, underscores or `$`.
// So `anon$1` passes, while `1a`, `$x` and the empty string fail.
bool valid_function_name(std::string_view name) {
  if (name.empty()) return false;
  const char c0 = name[0];
  if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9') || c == '$')) {
      return false;
    }
  }
  return true;
}

}  // namespace

void register_core_package(Engine& engine) {
  // `print` and `to_string` both go through the evaluator's `display`, so they give the same text
  // for a value; `debug` and `to_debug` share the engine's `to_debug` instead.
  engine.register_fn("print", [](CallContext& ctx, const Dynamic& v) {
    ctx.engine().print(ctx.evaluator().display(v, ctx.position()));
  });
  engine.register_fn("debug", [](CallContext& ctx, const Dynamic& v) {
    ctx.engine().debug(ctx.engine().to_debug(v), ctx.position());
  });
  engine.register_fn("type_of", [](CallContext& ctx, const Dynamic& v) { return ctx.engine().type_name(v); });
  engine.register_fn("to_string", [](CallContext& ctx, const Dynamic& v) {
    return ctx.evaluator().display(v, ctx.position());
  });
  // Values that are not variables are never shared (variables are answered by the evaluator).
  engine.register_fn("is_shared", [](const Dynamic&) { return false; });
  engine.register_fn("to_debug", [](CallContext& ctx, const Dynamic& v) { return ctx.engine().to_debug(v); });

  // A misspelt name is reported as FunctionNotFound, but a well-formed one is accepted here
  // without checking that such a function exists.
  engine.register_fn("Fn", [](std::string_view name) -> std::expected<FnPtr, Error> {
    if (!valid_function_name(name)) {
      return std::unexpected(make_error(ErrorKind::FunctionNotFound, Position{}, base::text_in_message(name)));
    }
    return FnPtr{std::string(name), {}};
  });
  engine.register_fn("name", [](const FnPtr& f) { return f.name; });
  engine.register_fn("is_anonymous", [](const FnPtr& f) { return f.name.starts_with("anon$"); });
  // call(f, ...) and curry(f, ...) take any number of further arguments.
  for (std::size_t n = 0; n <= kMaxVariadic; ++n) {
    std::vector<ParamType> params{ParamType{Type::FnPtr}};
    // The added entries have the `any` flag set, so their Unit type is only a filler. For n = 2
    // the list is function pointer, any, any; for n = 0 it stays at one entry.
    params.resize(n + 1, ParamType{Type::Unit, nullptr, true});
    engine.register_native("call", params, [](CallContext& ctx, std::span<Dynamic*> args) {
      // Arguments already curried stay inside `fn`; `rest` holds only those given in this call.
      const FnPtr fn = args[0]->flat().as_fn_ptr();
      std::vector<Dynamic> rest;
      for (std::size_t k = 1; k < args.size(); ++k) rest.push_back(args[k]->flat());
      return ctx.call(fn, rest);
    });
    // With nothing to bind there is no curry overload, so it starts at one further argument.
    if (n == 0) continue;
    engine.register_native("curry", params, [](CallContext&, std::span<Dynamic*> args) -> std::expected<Dynamic, Error> {
      // Works on a copy, so the script's original pointer keeps its own bindings. New values go
      // after the old ones: `curry(curry(f, 1), 2)` holds 1, 2.
      FnPtr fn = args[0]->flat().as_fn_ptr();
      for (std::size_t k = 1; k < args.size(); ++k) fn.curry.push_back(args[k]->flat());
      return Dynamic(std::move(fn));
    });
  }
  engine.register_fn("is_def_var", [](CallContext& ctx, std::string_view name) {
    return ctx.evaluator().is_def_var(name);
  });
  engine.register_fn("is_def_fn", [](CallContext& ctx, std::string_view name, std::int64_t arity) {
    // The sign test must come before the cast, which would turn -1 into a huge unsigned count; a
    // negative arity simply gives false.
    return arity >= 0 && ctx.evaluator().is_def_fn(name, static_cast<std::size_t>(arity));
  });
  engine.register_fn("eval", [](CallContext& ctx, std::string_view script) {
    return ctx.evaluator().eval_text(script, ctx.position());
  });

  // Time
  engine.register_fn("timestamp", [] { return Timestamp{std::chrono::steady_clock::now()}; });
  // Gives fractional seconds, 1.5 for 1500 ms. Shared by the call form `elapsed(t)` and the
  // property form `t.elapsed`, which must agree.
  auto elapsed = [](const Dynamic& ts) {
    const auto d = std::chrono::steady_clock::now() - ts.as_timestamp().at;
    return std::chrono::duration<double>(d).count();
  };
  engine.register_native("elapsed", {ParamType{Type::Timestamp}},
                         [elapsed](CallContext&, std::span<Dynamic*> args) -> std::expected<Dynamic, Error> {
                           return Dynamic(elapsed(args[0]->flat()));
                         });
  engine.register_native("get$elapsed", {ParamType{Type::Timestamp}},
                         [elapsed](CallContext&, std::span<Dynamic*> args) -> std::expected<Dynamic, Error> {
                           return Dynamic(elapsed(args[0]->flat()));
                         });
  engine.register_native("-", {ParamType{Type::Timestamp}, ParamType{Type::Timestamp}},
                         [](CallContext&, std::span<Dynamic*> args) -> std::expected<Dynamic, Error> {
                           // Left minus right in seconds, so the result is negative when the left
                           // timestamp is the earlier one.
                           const auto d = args[0]->flat().as_timestamp().at - args[1]->flat().as_timestamp().at;
                           return Dynamic(std::chrono::duration<double>(d).count());
                         });
  engine.register_fn("sleep", [](CallContext& ctx, double seconds) { sleep_for(ctx.engine(), seconds); });
  // Lets scripts pass whole seconds; zero and negative values return at once through the check in
  // `sleep_for`.
  engine.register_fn("sleep", [](CallContext& ctx, std::int64_t seconds) {
    sleep_for(ctx.engine(), static_cast<double>(seconds));
  });
}

}  // namespace orvane::script::rhai
