// Mapping a number from an input range to an output range.
//
// Two forms: the piecewise-linear mapping with an extrapolation mode per side
// (behind the module function `interpolate`), and the one-segment clamped
// mapping of scene scripts. Both are pure functions of their arguments.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvane::animation {

// What the piecewise mapping does with an input beyond its breakpoints.
enum class Extrapolate {
  Extend,    // continue the outer segment's straight line
  Clamp,     // hold the outer output value
  Identity,  // return the input unchanged
};

struct InterpolateError {
  enum class Kind {
    UnsupportedExtrapolate,  // `text` holds the lower-cased mode text
    LengthMismatch,
    TooFewPoints,
  };
  Kind kind;
  std::string text;

  std::string message() const;
};

// "extend", "clamp" or "identity" in any ASCII letter case; nothing is trimmed.
[[nodiscard]] std::expected<Extrapolate, InterpolateError> parse_extrapolate(std::string_view text);

// Piecewise-linear mapping through the breakpoints `input_range` (expected to
// ascend; not checked) and their values `output_range`. Fails only when the two
// lengths differ or fewer than two breakpoints are given. A NaN input uses the
// first segment, which gives NaN unless that segment has zero width.
[[nodiscard]] std::expected<double, InterpolateError> interpolate(
    double input, std::span<const double> input_range, std::span<const double> output_range,
    Extrapolate left, Extrapolate right);

// Maps `value` from [in_start, in_end] to [out_start, out_end] with the position
// clamped to 0..1; an empty input range (in_start == in_end) gives out_end.
double interpolate_clamped(double value, double in_start, double in_end, double out_start,
                           double out_end);

}  // namespace orvane::animation
