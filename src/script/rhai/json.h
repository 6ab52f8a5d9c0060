// JSON values to script values and back: used by the script functions
// parse_json and to_json, and by hosts that hand JSON data to scripts. One
// conversion makes script values of JSON kinds, whether it reads a parsed
// document or JSON text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "script/rhai/error.h"
#include "script/rhai/value.h"

namespace orvane::script::rhai {

class Engine;
class Evaluator;

// null -> (), booleans, integers that fit in 64 bits signed -> integers, larger
// unsigned integers and every other number -> floats (the nearest one), strings,
// arrays, objects -> maps (keys in byte order). Fails only on nesting deeper
// than 512 levels, which would not fit the converter's recursion.
// Uncharged: a host converts its data once, outside any run.
std::expected<Dynamic, Error> json_to_dynamic(const nlohmann::json& json);

// The script function parse_json: JSON text converted as json_to_dynamic
// converts a document, read straight into script values by a running script.
// Charged to the run as it reads: each value read costs a parsed token and
// each byte read its reading (text_reading.h), the reading stopping where the
// run's operations run out ("Too many operations"). Fails, as runtime errors,
// with "Invalid JSON", with "JSON nesting is too deep" as soon as the 513th
// level opens, and with "Length of JSON number exceeds the maximum limit
// (1024)" at the 1,025th character of a number (kMaxNumberBytes).
std::expected<Dynamic, Error> read_json_text(std::string_view text, Evaluator& evaluator);

// Compact JSON of a script value; () -> null, chars and host values as strings,
// non-finite floats as null.
std::string dynamic_to_json(const Dynamic& value, const Engine& engine);

}  // namespace orvane::script::rhai
