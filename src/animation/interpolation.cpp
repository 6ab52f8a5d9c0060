#include "animation/interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace orvane::animation {
namespace {

// Index of the segment [in[i], in[i + 1]] that `input` falls into, for n >= 2.
std::size_t segment_index(double input, std::span<const double> in) {
  const std::size_t last_segment = in.size() - 2;
  if (std::isnan(input) || input <= in.front()) return 0;
  if (input >= in.back()) return last_segment;
  // Smallest i with input < in[i + 1]; lands wherever the comparisons lead
  // when the breakpoints do not ascend.
  std::size_t low = 0;
  std::size_t high = last_segment + 1;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (input < in[mid + 1]) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return std::min(low, last_segment);
}

}  // namespace

std::string InterpolateError::message() const {
  switch (kind) {
    case Kind::UnsupportedExtrapolate:
      return "Unsupported extrapolate '" + text + "'. Supported: extend, identity, clamp";
    case Kind::LengthMismatch:
      return "input_range and output_range must have the same length";
    case Kind::TooFewPoints:
      return "input_range must have at least 2 elements";
  }
  std::unreachable();
}

std::expected<Extrapolate, InterpolateError> parse_extrapolate(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "extend") return Extrapolate::Extend;
  if (lowered == "clamp") return Extrapolate::Clamp;
  if (lowered == "identity") return Extrapolate::Identity;
  return std::unexpected(
      InterpolateError{InterpolateError::Kind::UnsupportedExtrapolate, std::move(lowered)});
}

std::expected<double, InterpolateError> interpolate(double input,
                                                    std::span<const double> input_range,
                                                    std::span<const double> output_range,
                                                    Extrapolate left, Extrapolate right) {
  if (input_range.size() != output_range.size()) {
    return std::unexpected(InterpolateError{InterpolateError::Kind::LengthMismatch, {}});
  }
  if (input_range.size() < 2) {
    return std::unexpected(InterpolateError{InterpolateError::Kind::TooFewPoints, {}});
  }

  const std::size_t i = segment_index(input, input_range);
  const double a = input_range[i];
  const double b = input_range[i + 1];
  const double span = b - a;
  double t = std::abs(span) < std::numeric_limits<double>::epsilon() ? 0.0 : (input - a) / span;

  // A descending segment never triggers a mode: its line is continued.
  std::optional<Extrapolate> mode;
  if (t < 0.0 && input < a) {
    mode = left;
  } else if (t > 1.0 && input > b) {
    mode = right;
  }
  if (mode) {
    switch (*mode) {
      case Extrapolate::Extend:
        break;
      case Extrapolate::Clamp:
        t = std::min(1.0, std::max(0.0, t));
        break;
      case Extrapolate::Identity:
        return input;
    }
  }
  const double c = output_range[i];
  const double d = output_range[i + 1];
  return (d - c) * t + c;
}

double interpolate_clamped(double value, double in_start, double in_end, double out_start,
                           double out_end) {
  if (in_start == in_end) return out_end;
  double t = (value - in_start) / (in_end - in_start);
  // Written as comparisons so that a NaN position stays NaN.
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  return (out_end - out_start) * t + out_start;
}

}  // namespace orvane::animation
