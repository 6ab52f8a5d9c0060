#include "base/decimal_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace orvane::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// The decimal syntax of read_decimal, rounded once to Float.
template <typename Float>
std::optional<Float> read_decimal_as(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t mantissa_begin = pos;
  const std::size_t int_end = skip_digits(text, pos);
  std::size_t frac_begin = int_end;
  std::size_t frac_end = int_end;
  if (int_end < text.size() && text[int_end] == '.') {
    frac_begin = int_end + 1;
    frac_end = skip_digits(text, frac_begin);
  }
  const bool has_digits = int_end > mantissa_begin || frac_end > frac_begin;
  if (!has_digits) return std::nullopt;
  pos = frac_end;

  // The decimal exponent, saturated: only its sign matters once it is huge.
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    const std::size_t exponent_end = skip_digits(text, pos);
    if (exponent_end == pos) return std::nullopt;
    for (; pos < exponent_end; ++pos) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  // std::from_chars rounds correctly but takes no leading plus sign.
  const char* first = text.data() + mantissa_begin;
  const char* last = text.data() + text.size();
  Float value = 0.0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc() && end == last) return negative ? -value : value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: the value overflows when its leading digit stands left of the
  // decimal point after scaling, and underflows otherwise.
  std::int64_t order = 0;
  std::size_t leading = mantissa_begin;
  while (leading < int_end && text[leading] == '0') ++leading;
  if (leading < int_end) {
    order = static_cast<std::int64_t>(int_end - leading);
  } else {
    std::size_t zeros = frac_begin;
    while (zeros < frac_end && text[zeros] == '0') ++zeros;
    order = -static_cast<std::int64_t>(zeros - frac_begin);
  }
  const Float magnitude =
      order + exponent > 0 ? std::numeric_limits<Float>::infinity() : Float{0};
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) { return read_decimal_as<double>(text); }

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> read_signed_decimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with('+')) return std::nullopt;  // one sign only
  const auto magnitude = read_unsigned_decimal(text);
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 63;  // the magnitude of INT64_MIN
  if (!magnitude || *magnitude > kLargest || (!negative && *magnitude == kLargest)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::optional<float> read_float32(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // Only one sign: the decimal syntax would take a second.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
  return read_decimal_as<float>(text);
}

}  // namespace orvane::base
