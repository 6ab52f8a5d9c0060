// Float-to-integer conversions of the animation, caption and path helpers.
//
// These helpers turn 64-bit floats into integers the same way everywhere:
// truncation toward zero, saturating at the target type's limits, NaN giving 0.
// A plain static_cast is undefined behaviour for out-of-range values.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace orvane::animation {

// Truncates toward zero; values beyond the target's range give its nearest
// limit, NaN gives 0.
template <std::integral Int>
Int saturating_cast(double value) {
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
Int round_saturating(double value) {
  return saturating_cast<Int>(std::round(value));
}

}  // namespace orvane::animation
