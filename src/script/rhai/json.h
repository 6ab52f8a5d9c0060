// JSON values to script values and back: used by the script functions
// parse_json and to_json, and by hosts that hand JSON data to scripts.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "script/rhai/error.h"
#include "script/rhai/value.h"

namespace orvane::script::rhai {

class Engine;

// null -> (), booleans, integers that fit in 64 bits signed -> integers, larger
// unsigned integers and every other number -> floats (the nearest one), strings,
// arrays, objects -> maps (keys in byte order). Fails only on nesting deeper
// than 512 levels, which would not fit the converter's recursion.
std::expected<Dynamic, Error> json_to_dynamic(const nlohmann::json& json);

// Compact JSON of a script value; () -> null, chars and host values as strings,
// non-finite floats as null.
std::string dynamic_to_json(const Dynamic& value, const Engine& engine);

}  // namespace orvane::script::rhai
