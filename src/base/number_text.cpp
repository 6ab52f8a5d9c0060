#include "base/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/decimal_text.h"

namespace orvane::base {
namespace {

// Non-finite values are spelled the same way by every form.
bool spell_non_finite(double value, std::string& out) {
  if (std::isnan(value)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Digits and decimal exponent of the shortest round-trip form: value = 0.d1d2d3... * 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int point = 0;       // position of the decimal point relative to the digits
};

template <typename Float>
ShortestDigits shortest_digits(Float value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  (void)ec;  // 64 characters always suffice for a float in scientific form
  std::string text(buffer.data(), end);
  ShortestDigits result;
  std::size_t pos = 0;
  if (text[pos] == '-') {
    result.negative = true;
    ++pos;
  }
  std::size_t e = text.find('e');
  for (std::size_t i = pos; i < e; ++i) {
    if (text[i] != '.') result.digits.push_back(text[i]);
  }
  // to_chars writes the exponent as a sign and at least two digits ("e+16", "e-07").
  const int exponent = static_cast<int>(read_signed_decimal(std::string_view(text).substr(e + 1)).value_or(0));
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  if (result.digits == "0") {
    result.point = 1;
  } else {
    result.point = exponent + 1;
  }
  return result;
}

std::string plain_from_digits(const ShortestDigits& d, bool keep_decimal) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    if (keep_decimal) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

template <typename Float>
std::string shortest_impl(Float value) {
  std::string out;
  if (spell_non_finite(static_cast<double>(value), out)) return out;
  return plain_from_digits(shortest_digits(value), false);
}

template <typename Float>
std::string debug_impl(Float value) {
  std::string out;
  if (spell_non_finite(static_cast<double>(value), out)) return out;
  ShortestDigits d = shortest_digits(value);
  const int exponent = d.point - 1;
  const bool is_zero = d.digits == "0";
  if (is_zero || (exponent >= -4 && exponent < 16)) return plain_from_digits(d, true);
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out += d.digits.substr(1);
  }
  out.push_back('e');
  out += std::to_string(exponent);
  return out;
}

}  // namespace

std::string json_float(double value) {
  if (!std::isfinite(value)) return "null";
  const ShortestDigits d = shortest_digits(value);
  const int exponent = d.point - 1;
  if (d.digits == "0" || (exponent >= -5 && exponent <= 15)) return plain_from_digits(d, true);
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out += d.digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

std::string shortest(double value) { return shortest_impl(value); }
std::string shortest(float value) { return shortest_impl(value); }
std::string debug(double value) { return debug_impl(value); }
std::string debug(float value) { return debug_impl(value); }

std::string fixed(double value, int decimals) {
  std::string out;
  if (spell_non_finite(value, out)) return out;
  // 1e308 in fixed notation with many decimals needs a few hundred characters.
  std::array<char, 1200> buffer;  // not cleared: to_chars writes what is read
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (ec != std::errc()) return shortest(value);
  return std::string(buffer.data(), end);
}

}  // namespace orvane::base
