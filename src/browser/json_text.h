// Compact JSON text in the one form the worker protocol and the frame-cache
// key use: no whitespace, object members in ascending byte order of their keys
// at every depth (the order nlohmann::json keeps), integers as decimal digits,
// floats by base::json_float(), and only the escapes JSON requires.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::browser {

// `text` in double quotes: \" and \\, the short escapes \b \t \n \f \r, other
// characters below U+0020 as \u00xx (lower-case hex); everything else, U+007F
// and non-ASCII included, unescaped.
void append_json_string(std::string& out, std::string_view text);

// The text of `value`. Walks the value with an explicit stack, so props
// nested arbitrarily deep cannot exhaust the call stack.
void append_json_value(std::string& out, const nlohmann::json& value);

}  // namespace orvane::browser
