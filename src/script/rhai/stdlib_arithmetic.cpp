// Arithmetic package: number functions, conversions and tests.
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "script/rhai/engine.h"
#include "script/rhai/stdlib.h"

namespace orvane::script::rhai {

namespace {

Error arithmetic(std::string text) {
  Error e;
  e.kind = ErrorKind::Arithmetic;
  e.name = std::move(text);
  return e;
}

std::expected<std::int64_t, Error> parse_int_radix(std::string_view text, std::int64_t radix) {
  if (radix < 2 || radix > 36) {
    return std::unexpected(arithmetic("Invalid radix: '" + std::to_string(radix) + "'"));
  }
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, static_cast<int>(radix));
  const bool complete = !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (!complete || magnitude > limit) {
    const char* why = s.empty() ? "cannot parse integer from empty string"
                                : (r.ec == std::errc::result_out_of_range || (complete && magnitude > limit))
                                      ? (negative ? "number too small to fit in target type"
                                                  : "number too large to fit in target type")
                                      : "invalid digit found in string";
    return std::unexpected(arithmetic("Error parsing integer number '" + std::string(text) + "': " + why));
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

template <class F>
void unary_float(Engine& engine, const char* name, F f) {
  engine.register_fn(name, [f](double x) { return f(x); });
}

}  // namespace

void register_arithmetic_package(Engine& engine) {
  engine.register_fn("abs", [](std::int64_t x) -> std::expected<std::int64_t, Error> {
    if (x == std::numeric_limits<std::int64_t>::min()) {
      return std::unexpected(arithmetic("Negation overflow: -" + std::to_string(x)));
    }
    return x < 0 ? -x : x;
  });
  engine.register_fn("abs", [](double x) { return std::fabs(x); });
  engine.register_fn("sign", [](std::int64_t x) { return std::int64_t{x > 0} - std::int64_t{x < 0}; });
  engine.register_fn("sign", [](double x) -> std::expected<std::int64_t, Error> {
    if (std::isnan(x)) return std::unexpected(arithmetic("Sign of NaN is undefined"));
    return std::int64_t{x > 0} - std::int64_t{x < 0};
  });
  engine.register_fn("is_zero", [](std::int64_t x) { return x == 0; });
  engine.register_fn("is_zero", [](double x) { return x == 0.0; });
  engine.register_fn("is_odd", [](std::int64_t x) { return x % 2 != 0; });
  engine.register_fn("is_even", [](std::int64_t x) { return x % 2 == 0; });
  engine.register_fn("min", [](std::int64_t a, std::int64_t b) { return std::min(a, b); });
  engine.register_fn("max", [](std::int64_t a, std::int64_t b) { return std::max(a, b); });
  engine.register_fn("min", [](double a, double b) { return std::fmin(a, b); });
  engine.register_fn("max", [](double a, double b) { return std::fmax(a, b); });
  engine.register_fn("min", [](std::int64_t a, double b) { return std::fmin(static_cast<double>(a), b); });
  engine.register_fn("max", [](std::int64_t a, double b) { return std::fmax(static_cast<double>(a), b); });
  engine.register_fn("min", [](double a, std::int64_t b) { return std::fmin(a, static_cast<double>(b)); });
  engine.register_fn("max", [](double a, std::int64_t b) { return std::fmax(a, static_cast<double>(b)); });

  unary_float(engine, "floor", [](double x) { return std::floor(x); });
  unary_float(engine, "ceiling", [](double x) { return std::ceil(x); });
  unary_float(engine, "round", [](double x) { return std::round(x); });
  unary_float(engine, "int", [](double x) { return std::trunc(x); });
  unary_float(engine, "fraction", [](double x) { return x - std::trunc(x); });
  unary_float(engine, "sqrt", [](double x) { return std::sqrt(x); });
  unary_float(engine, "exp", [](double x) { return std::exp(x); });
  unary_float(engine, "ln", [](double x) { return std::log(x); });
  unary_float(engine, "log", [](double x) { return std::log10(x); });
  unary_float(engine, "sin", [](double x) { return std::sin(x); });
  unary_float(engine, "cos", [](double x) { return std::cos(x); });
  unary_float(engine, "tan", [](double x) { return std::tan(x); });
  unary_float(engine, "asin", [](double x) { return std::asin(x); });
  unary_float(engine, "acos", [](double x) { return std::acos(x); });
  unary_float(engine, "atan", [](double x) { return std::atan(x); });
  unary_float(engine, "sinh", [](double x) { return std::sinh(x); });
  unary_float(engine, "cosh", [](double x) { return std::cosh(x); });
  unary_float(engine, "tanh", [](double x) { return std::tanh(x); });
  unary_float(engine, "asinh", [](double x) { return std::asinh(x); });
  unary_float(engine, "acosh", [](double x) { return std::acosh(x); });
  unary_float(engine, "atanh", [](double x) { return std::atanh(x); });
  unary_float(engine, "to_degrees", [](double x) { return x * 180.0 / std::numbers::pi; });
  unary_float(engine, "to_radians", [](double x) { return x * std::numbers::pi / 180.0; });
  engine.register_fn("log", [](double x, double base) { return std::log(x) / std::log(base); });
  engine.register_fn("atan", [](double y, double x) { return std::atan2(y, x); });
  engine.register_fn("hypot", [](double x, double y) { return std::hypot(x, y); });
  engine.register_fn("PI", [] { return std::numbers::pi; });
  engine.register_fn("E", [] { return std::numbers::e; });
  engine.register_fn("is_nan", [](double x) { return std::isnan(x); });
  engine.register_fn("is_finite", [](double x) { return std::isfinite(x); });
  engine.register_fn("is_infinite", [](double x) { return std::isinf(x); });
  // Integer forms of the float functions, for scripts that pass integers.
  for (const char* name : {"sqrt", "exp", "ln", "log", "sin", "cos", "tan"}) {
    const HostGroup* group = engine.find_host(name);
    const NativeFn* f = nullptr;
    for (const NativeFn& o : group->overloads) {
      if (o.params.size() == 1 && o.params[0].type == Type::Float) f = &o;
    }
    NativeBody body = f->body;
    engine.register_native(name, {ParamType{Type::Int}},
                           [body](CallContext& ctx, std::span<Dynamic*> args) -> std::expected<Dynamic, Error> {
                             Dynamic x(static_cast<double>(args[0]->flat().as_int()));
                             Dynamic* p[] = {&x};
                             return body(ctx, p);
                           });
  }

  // Digits of the integer's two's-complement bits: to_hex(-1) is sixteen f's.
  for (const auto& [name, radix] : {std::pair{"to_hex", 16}, std::pair{"to_octal", 8}, std::pair{"to_binary", 2}}) {
    // Init-capture: clang before 16 cannot capture a structured binding itself.
    engine.register_fn(name, [radix = radix](std::int64_t x) {
      char buf[70];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(x), radix);
      return std::string(buf, r.ptr);
    });
  }
  engine.register_fn("to_float", [](std::int64_t x) { return static_cast<double>(x); });
  engine.register_fn("to_float", [](double x) { return x; });
  engine.register_fn("to_int", [](std::int64_t x) { return x; });
  engine.register_fn("to_int", [](double x) -> std::expected<std::int64_t, Error> {
    const double t = std::trunc(x);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
      return std::unexpected(arithmetic("Integer overflow: to_int(" + float_text(x) + ")"));
    }
    return static_cast<std::int64_t>(t);
  });
  engine.register_fn("parse_int", [](std::string_view s) { return parse_int_radix(s, 10); });
  engine.register_fn("parse_int", [](std::string_view s, std::int64_t radix) { return parse_int_radix(s, radix); });
  engine.register_fn("parse_float", [](std::string_view s) -> std::expected<double, Error> {
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double value = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      return std::unexpected(arithmetic("Error parsing floating-point number '" + std::string(s) + "': invalid float literal"));
    }
    return value;
  });
}

}  // namespace orvane::script::rhai
