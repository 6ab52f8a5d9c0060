// The standard library packages, registered into every new Engine.
#pragma once

#include <cstddef>
#include <expected>

#include "script/rhai/engine.h"

namespace orvane::script::rhai {

void register_standard_library(Engine& engine);

// Sizes of what a function is asked to make, checked before it is made, so
// that a result far over a limit is refused without being built: they fail
// as a value over the limit does.
inline std::expected<void, Error> check_string(const CallContext& ctx, std::size_t bytes) {
  if (bytes > ctx.engine().limits().string_ceiling()) {
    return std::unexpected(make_error(ErrorKind::DataTooLarge, Position{}, "Length of string"));
  }
  return {};
}
inline std::expected<void, Error> check_array(const CallContext& ctx, std::size_t items) {
  if (items > ctx.engine().limits().array_ceiling()) {
    return std::unexpected(make_error(ErrorKind::DataTooLarge, Position{}, "Size of array/BLOB"));
  }
  return {};
}

// Packages, in the order register_standard_library installs them.
void register_core_package(Engine& engine);        // print, debug, type_of, Fn, call, curry, eval helpers, time
void register_arithmetic_package(Engine& engine);  // math, number conversion and tests
void register_string_package(Engine& engine);      // strings and chars
void register_array_package(Engine& engine);       // arrays, BLOBs, ranges, integer bit-fields
void register_map_package(Engine& engine);         // object maps and JSON

}  // namespace orvane::script::rhai
