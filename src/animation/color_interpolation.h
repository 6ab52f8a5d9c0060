// Mixing colours given as CSS-like text, for fades between two colours or
// along a list of colour stops.
//
// This has its own small reader, apart from the scene model's CSS parser: it
// reads only "#" hex colours (3, 4, 6 or 8 digits) and the rgb()/rgba()
// functional forms, keeps channels as 0..1 fractions and never fails; text it
// cannot read becomes opaque black or white depending on its place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::animation {

// Straight-alpha channels, each normally 0..1.
struct RgbaChannels {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;
};

// "#" followed by 3, 4, 6 or 8 hex digits; none for anything else.
std::optional<RgbaChannels> parse_hex_color(std::string_view text);

// "rgb(" or "rgba(" text with three or four comma-separated decimal numbers;
// red, green and blue are divided by 255, and all four clamped to 0..1.
std::optional<RgbaChannels> parse_rgb_function(std::string_view text);

// "rgba(r, g, b, a)" with integer channels 0..255 and alpha to four decimals.
std::string format_rgba(const RgbaChannels& color);

// The mix of two colour texts at `progress` (clamped to 0..1); an unreadable
// `from` counts as opaque black, an unreadable `to` as opaque white.
std::string interpolate_color(std::string_view from, std::string_view to, double progress);

// The colour at `input` along stops at the (ascending) breakpoints
// `input_range`; the shorter of the two lists decides how many stops there are.
std::string interpolate_color_ranges(double input, std::span<const double> input_range,
                                     std::span<const std::string_view> output_range);

}  // namespace orvane::animation
