#include "animation/color_interpolation.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/saturating.h"
#include "base/decimal_text.h"
#include "base/number_text.h"
#include "model/white_space.h"

namespace orvane::animation {
namespace {

constexpr RgbaChannels kBlack{0.0, 0.0, 0.0, 1.0};
constexpr RgbaChannels kWhite{1.0, 1.0, 1.0, 1.0};

std::optional<int> hex_digit(char c) {
  const int value = base::hex_digit_value(c);
  if (value < 0) return std::nullopt;
  return value;
}

// One channel byte from two characters. Like the usual unsigned number reader,
// this also takes a plus sign followed by one digit ("+f" is 15).
std::optional<int> hex_pair(char high, char low) {
  const std::optional<int> l = hex_digit(low);
  if (!l) return std::nullopt;
  if (high == '+') return *l;
  const std::optional<int> h = hex_digit(high);
  if (!h) return std::nullopt;
  return *h * 16 + *l;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// A decimal number in the usual syntax, or inf, infinity or nan in any letter
// case after an optional sign. Nothing else may surround it.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view word = text;
  const bool negative = !word.empty() && word.front() == '-';
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (equals_ignoring_ascii_case(word, "inf") || equals_ignoring_ascii_case(word, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(word, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return base::read_decimal(text);
}

// max with 0 first, then min with 1, as comparisons so that NaN stays NaN.
double clamp_unit(double value) {
  if (value < 0.0) value = 0.0;
  if (value > 1.0) value = 1.0;
  return value;
}

std::optional<RgbaChannels> read_colour(std::string_view text) {
  text = model::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '#') return parse_hex_color(text);
  if (text.starts_with("rgb(") || text.starts_with("rgba(")) return parse_rgb_function(text);
  return std::nullopt;
}

RgbaChannels read_colour_or(std::string_view text, const RgbaChannels& fallback) {
  return read_colour(text).value_or(fallback);
}

RgbaChannels mix(const RgbaChannels& from, const RgbaChannels& to, double t) {
  const auto lerp = [t](double a, double b) { return (b - a) * t + a; };
  return {lerp(from.red, to.red), lerp(from.green, to.green), lerp(from.blue, to.blue),
          lerp(from.alpha, to.alpha)};
}

double clamp_progress(double progress) {
  // max(0, p) then min(1, p); a NaN progress gives 0 here.
  return std::min(1.0, std::max(0.0, progress));
}

}  // namespace

std::optional<RgbaChannels> parse_hex_color(std::string_view text) {
  if (text.empty() || text.front() != '#') return std::nullopt;
  const std::string_view digits = text.substr(1);
  int bytes[4] = {0, 0, 0, 255};
  switch (text.size()) {
    case 4:
    case 5:
      for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::optional<int> d = hex_digit(digits[i]);
        if (!d) return std::nullopt;
        bytes[i] = *d * 17;
      }
      break;
    case 7:
    case 9:
      for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        const std::optional<int> b = hex_pair(digits[2 * i], digits[2 * i + 1]);
        if (!b) return std::nullopt;
        bytes[i] = *b;
      }
      break;
    default:
      return std::nullopt;
  }
  return RgbaChannels{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0};
}

std::optional<RgbaChannels> parse_rgb_function(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const std::string_view arguments = text.substr(open + 1, close - open - 1);

  std::vector<double> numbers;
  for (std::size_t start = 0;;) {
    const std::size_t comma = arguments.find(',', start);
    const std::string_view piece = arguments.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (numbers.size() == 4) return std::nullopt;  // a fifth piece
    const std::optional<double> number = parse_decimal(model::trim_white_space(piece));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != 3 && numbers.size() != 4) return std::nullopt;
  return RgbaChannels{clamp_unit(numbers[0] / 255.0), clamp_unit(numbers[1] / 255.0),
                      clamp_unit(numbers[2] / 255.0),
                      numbers.size() == 4 ? clamp_unit(numbers[3]) : 1.0};
}

std::string format_rgba(const RgbaChannels& color) {
  const auto channel = [](double c) {
    return std::to_string(std::clamp(base::round_saturating<int>(c * 255.0), 0, 255));
  };
  return "rgba(" + channel(color.red) + ", " + channel(color.green) + ", " + channel(color.blue) +
         ", " + base::fixed(color.alpha, 4) + ")";
}

std::string interpolate_color(std::string_view from, std::string_view to, double progress) {
  const RgbaChannels c0 = read_colour_or(from, kBlack);
  const RgbaChannels c1 = read_colour_or(to, kWhite);
  return format_rgba(mix(c0, c1, clamp_progress(progress)));
}

std::string interpolate_color_ranges(double input, std::span<const double> input_range,
                                     std::span<const std::string_view> output_range) {
  if (input_range.empty() || output_range.empty()) return format_rgba(kBlack);
  const std::size_t n = std::min(input_range.size(), output_range.size());
  const auto colour = [&](std::size_t i, const RgbaChannels& fallback) {
    return read_colour_or(output_range[i], fallback);
  };
  if (n == 1 || input <= input_range[0]) return format_rgba(colour(0, kBlack));
  if (input >= input_range[n - 1]) return format_rgba(colour(n - 1, kWhite));

  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double a = input_range[i];
    const double b = input_range[i + 1];
    if (!(a <= input && input <= b)) continue;
    const double span = b - a;
    const double t = span != 0.0 ? (input - a) / span : 0.0;
    return format_rgba(mix(colour(i, kBlack), colour(i + 1, kWhite), clamp_progress(t)));
  }
  // Breakpoints that do not ascend, or a NaN input.
  return format_rgba(colour(n - 1, kWhite));
}

}  // namespace orvane::animation
