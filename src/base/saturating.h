// Conversions and arithmetic that saturate instead of wrapping or invoking
// undefined behaviour, each named for its rounding. The one home of these
// rules: float-to-integer casts (truncating or rounding half away from zero),
// double-to-float narrowing, float-to-byte channel conversions and unsigned
// additions and products that stop at the type's limit.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace orvane::base {

// Truncates toward zero; values beyond the target's range give its nearest
// limit, NaN gives 0. A plain static_cast is undefined for such values.
template <std::integral Int>
[[nodiscard]] Int saturating_cast(double value) {
  if (std::isnan(value)) return 0;
  // The limits of 64-bit types round up to the next power of two as doubles,
  // so ">=" is what keeps the cast below in range.
  constexpr double kUpper = static_cast<double>(std::numeric_limits<Int>::max());
  constexpr double kLower = static_cast<double>(std::numeric_limits<Int>::min());
  if (value >= kUpper) return std::numeric_limits<Int>::max();
  if (value <= kLower) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3), then converts as above.
template <std::integral Int>
[[nodiscard]] Int round_saturating(double value) {
  return saturating_cast<Int>(std::round(value));
}

// a + b, or the type's largest value when the sum does not fit.
template <std::unsigned_integral Int>
[[nodiscard]] constexpr Int saturating_add(Int a, Int b) {
  return b > std::numeric_limits<Int>::max() - a ? std::numeric_limits<Int>::max() : Int(a + b);
}

// a x b, or the type's largest value when the product does not fit.
template <std::unsigned_integral Int>
[[nodiscard]] constexpr Int saturating_mul(Int a, Int b) {
  return a != 0 && b > std::numeric_limits<Int>::max() / a ? std::numeric_limits<Int>::max()
                                                            : Int(a * b);
}

// The float nearest to `value` (ties to even). Magnitudes that round beyond the
// float range give an infinity of their sign and NaN stays NaN, as the IEEE
// conversion does; a plain static_cast is undefined for values out of range.
[[nodiscard]] inline float float_nearest(double value) {
  // The largest float plus half its last step: from here on, rounding goes up.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// A channel value in 0..255 as a byte: rounded half away from zero, clamped,
// NaN giving 0.
[[nodiscard]] inline std::uint8_t byte_round_half_away(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// A channel value in 0..255 as a byte: rounded half to even (the default
// floating-point rounding), clamped. For filter sums, where a tie has no
// preferred side; the caller never passes NaN.
[[nodiscard]] inline std::uint8_t byte_round_half_even(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(value), 0.0f, 255.0f));
}

}  // namespace orvane::base
