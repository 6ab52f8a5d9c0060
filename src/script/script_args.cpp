#include "script/script_args.h"

#include <cmath>
#include <cstdint>

#include "model/color_parse.h"
#include "model/white_space.h"
#include "script/rhai/text.h"

namespace orvane::script {

namespace {

std::unexpected<rhai::Error> fail(std::string_view name, std::string_view what) {
  std::string text(name);
  text += what;
  return std::unexpected(script_runtime_error(std::move(text)));
}

const rhai::Dynamic* option(const rhai::Map& options, std::string_view key) {
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second.flat();
}

// A float as it is, an integer as the nearest 64-bit float.
std::expected<double, rhai::Error> untyped_number(const rhai::Dynamic& value, std::string_view name) {
  const rhai::Dynamic& v = value.flat();
  if (v.is(rhai::Type::Float)) return v.as_float();
  if (v.is(rhai::Type::Int)) return static_cast<double>(v.as_int());
  return fail(name, " must be a valid number");
}

}  // namespace

rhai::Error script_runtime_error(std::string text) { return rhai::runtime_error(std::move(text)); }

std::expected<float, rhai::Error> require_finite_f32(std::string_view name, double value) {
  // NaN fails the comparison too.
  if (!(std::fabs(value) <= kMaxF32)) return fail(name, " must be a finite 32-bit number");
  return static_cast<float>(value);
}

std::expected<float, rhai::Error> require_non_negative_f32(std::string_view name, double value) {
  auto narrowed = require_finite_f32(name, value);
  if (!narrowed) return narrowed;
  if (*narrowed < 0.0f) return fail(name, " must not be negative");
  return narrowed;
}

std::expected<float, rhai::Error> require_unit_interval(std::string_view name, double value) {
  auto narrowed = require_finite_f32(name, value);
  if (!narrowed) return narrowed;
  if (!(*narrowed >= 0.0f && *narrowed <= 1.0f)) return fail(name, " must be between 0.0 and 1.0");
  return narrowed;
}

std::expected<double, rhai::Error> require_finite(std::string_view name, double value) {
  if (!std::isfinite(value)) return fail(name, " must be finite");
  return value;
}

std::expected<double, rhai::Error> require_not_negative(std::string_view name, double value) {
  auto finite = require_finite(name, value);
  if (!finite) return finite;
  if (value < 0.0) return fail(name, " must not be negative");
  return value;
}

std::expected<float, rhai::Error> number_arg(const rhai::Dynamic& value, std::string_view name) {
  auto number = untyped_number(value, name);
  if (!number) return std::unexpected(std::move(number.error()));
  return require_non_negative_f32(name, *number);
}

std::expected<float, rhai::Error> finite_number_arg(const rhai::Dynamic& value, std::string_view name) {
  auto number = untyped_number(value, name);
  if (!number) return std::unexpected(std::move(number.error()));
  return require_finite_f32(name, *number);
}

std::expected<model::Color, rhai::Error> parse_css_color_arg(std::string_view text) {
  if (auto color = model::parse_color(text)) return *color;
  return std::unexpected(script_runtime_error(
      "invalid color '" + std::string(text) +
      "'; expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)"));
}

std::expected<std::optional<model::Color>, rhai::Error> optional_color_arg(std::string_view text) {
  if (model::trim_white_space(text).empty()) return std::nullopt;
  auto color = parse_css_color_arg(text);
  if (!color) return std::unexpected(std::move(color.error()));
  return *color;
}

std::expected<Box, rhai::Error> box_arg(double x, double y, double width, double height) {
  auto fx = require_finite_f32("x", x);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("y", y);
  if (!fy) return failure(fy);
  auto fw = require_non_negative_f32("width", width);
  if (!fw) return failure(fw);
  auto fh = require_non_negative_f32("height", height);
  if (!fh) return failure(fh);
  return Box{*fx, *fy, *fw, *fh};
}

std::expected<void, rhai::Error> require_media_source(std::string_view src) {
  if (model::trim_white_space(src).empty()) {
    return std::unexpected(script_runtime_error("media source path must not be empty"));
  }
  return {};
}

float option_number(const rhai::Map& options, std::string_view key, float fallback) {
  const rhai::Dynamic* v = option(options, key);
  if (!v) return fallback;
  if (v->is(rhai::Type::Float)) return static_cast<float>(v->as_float());
  if (v->is(rhai::Type::Int)) return static_cast<float>(v->as_int());
  return fallback;
}

std::size_t option_int(const rhai::Map& options, std::string_view key, std::size_t fallback) {
  const rhai::Dynamic* v = option(options, key);
  if (!v || !v->is(rhai::Type::Int) || v->as_int() < 0) return fallback;
  return static_cast<std::size_t>(v->as_int());
}

std::optional<std::string> option_string(const rhai::Map& options, std::string_view key) {
  const rhai::Dynamic* v = option(options, key);
  if (!v || !v->is(rhai::Type::String)) return std::nullopt;
  return v->as_string();
}

}  // namespace orvane::script
