// The standard library packages, registered into every new Engine.
#pragma once

namespace orvane::script::rhai {

class Engine;

void register_standard_library(Engine& engine);

// Packages, in the order register_standard_library installs them.
void register_core_package(Engine& engine);        // print, debug, type_of, Fn, call, curry, eval helpers, time
void register_arithmetic_package(Engine& engine);  // math, number conversion and tests
void register_string_package(Engine& engine);      // strings and chars
void register_array_package(Engine& engine);       // arrays, BLOBs, ranges, integer bit-fields
void register_map_package(Engine& engine);         // object maps and JSON

}  // namespace orvane::script::rhai
