// The argument checks and option readers shared by every scene-API function.
//
// Script numbers become the 32-bit floats of scene nodes here, colour texts
// become Colors, and a bad argument becomes a script runtime error whose text
// names the argument ("x must be a finite 32-bit number"). A scene function
// runs its checks in its fixed order before it builds anything, and returns the
// first failure unchanged, so a failed call appends nothing:
//
//   auto x = require_finite_f32("x", x_arg);
//   if (!x) return std::unexpected(x.error());
//
// The option readers never fail: a missing key or a value of another type
// gives the caller's default. All of this is stateless and thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/color.h"
#include "script/rhai/error.h"
#include "script/rhai/value.h"

namespace orvane::script {

// The largest finite 32-bit float, as a 64-bit value.
inline constexpr double kMaxF32 = 3.4028234663852886e38;

// The failure of a check, handed on by the calling function:
//   if (!x) return failure(x);
template <class T>
[[nodiscard]] std::unexpected<rhai::Error> failure(std::expected<T, rhai::Error>& result) {
  return std::unexpected(std::move(result.error()));
}

// A runtime error without position carrying `text` as its string value; the
// engine shows it as "Runtime error: {text}" at the position of the call.
[[nodiscard]] rhai::Error script_runtime_error(std::string text);

// Not NaN, not infinite and at most kMaxF32 in magnitude, else "{name} must be
// a finite 32-bit number"; rounded to the nearest 32-bit float (ties to even;
// magnitudes below the smallest subnormal give a zero of the same sign).
[[nodiscard]] std::expected<float, rhai::Error> require_finite_f32(std::string_view name, double value);
// require_finite_f32, then "{name} must not be negative" when the 32-bit value
// is below zero (-0.0, and negatives that round to it, pass as -0.0).
[[nodiscard]] std::expected<float, rhai::Error> require_non_negative_f32(std::string_view name, double value);
// require_finite_f32, then "{name} must be between 0.0 and 1.0" unless the
// 32-bit value lies in 0..1 inclusive.
[[nodiscard]] std::expected<float, rhai::Error> require_unit_interval(std::string_view name, double value);
// 64-bit checks without narrowing: "{name} must be finite", then
// "{name} must not be negative".
[[nodiscard]] std::expected<double, rhai::Error> require_finite(std::string_view name, double value);
[[nodiscard]] std::expected<double, rhai::Error> require_not_negative(std::string_view name, double value);

// An untyped number argument: a float as it is, an integer as the nearest
// 64-bit float, anything else "{name} must be a valid number"; then
// require_non_negative_f32 (number_arg) or require_finite_f32 (finite_number_arg).
[[nodiscard]] std::expected<float, rhai::Error> number_arg(const rhai::Dynamic& value, std::string_view name);
[[nodiscard]] std::expected<float, rhai::Error> finite_number_arg(const rhai::Dynamic& value,
                                                                  std::string_view name);

// CSS colour text through model::parse_color, else "invalid color '{text}';
// expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)" quoting the text
// exactly as passed.
[[nodiscard]] std::expected<model::Color, rhai::Error> parse_css_color_arg(std::string_view text);
// An optional colour: text that is empty after trimming white space means no
// colour and is not checked; any other text must pass parse_css_color_arg.
[[nodiscard]] std::expected<std::optional<model::Color>, rhai::Error> optional_color_arg(std::string_view text);

// "media source path must not be empty" when the text is only white space.
// The caller keeps the text untrimmed.
[[nodiscard]] std::expected<void, rhai::Error> require_media_source(std::string_view src);

// x, y, width and height of a box: require_finite_f32 "x" and "y", then
// require_non_negative_f32 "width" and "height", in that order.
struct Box {
  float x = 0, y = 0, width = 0, height = 0;
};
[[nodiscard]] std::expected<Box, rhai::Error> box_arg(double x, double y, double width, double height);

// Options maps: keys matched byte for byte. option_number: a float narrowed to
// 32 bits (no range check: NaN stays, beyond the range gives an infinity), an
// integer converted; option_int: an integer of zero or more; option_string: a
// string value (an empty one counts). Any other value or no key: the default.
[[nodiscard]] float option_number(const rhai::Map& options, std::string_view key, float fallback);
[[nodiscard]] std::size_t option_int(const rhai::Map& options, std::string_view key, std::size_t fallback);
[[nodiscard]] std::optional<std::string> option_string(const rhai::Map& options, std::string_view key);

}  // namespace orvane::script
