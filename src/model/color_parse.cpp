#include "model/color_parse.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "base/saturating.h"
#include "model/white_space.h"

namespace orvane::model {
namespace {

struct NamedColor {
  std::string_view name;
  Color color;
};

constexpr std::array<NamedColor, 15> kNamedColors{{
    {"black", {0, 0, 0, 255}},
    {"white", {255, 255, 255, 255}},
    {"red", {255, 0, 0, 255}},
    {"green", {0, 128, 0, 255}},
    {"blue", {0, 0, 255, 255}},
    {"yellow", {255, 255, 0, 255}},
    {"orange", {255, 165, 0, 255}},
    {"purple", {128, 0, 128, 255}},
    {"magenta", {255, 0, 255, 255}},
    {"fuchsia", {255, 0, 255, 255}},
    {"cyan", {0, 255, 255, 255}},
    {"aqua", {0, 255, 255, 255}},
    {"gray", {128, 128, 128, 255}},
    {"grey", {128, 128, 128, 255}},
    {"transparent", {0, 0, 0, 0}},
}};

// One byte of a hex colour, read as an unsigned base-16 number: two digits,
// or "+" and one digit (an unsigned reader accepts a leading plus sign).
std::optional<std::uint8_t> hex_pair(char first, char second) {
  const int low = base::hex_digit_value(second);
  if (low < 0) return std::nullopt;
  if (first == '+') return static_cast<std::uint8_t>(low);
  const int high = base::hex_digit_value(first);
  if (high < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A percentage "N%": clamp(N, 0, 100) x 2.55, in 32-bit floats.
std::optional<float> parse_percentage(std::string_view piece) {
  const auto number = base::read_float32(piece.substr(0, piece.size() - 1));
  if (!number) return std::nullopt;
  return std::clamp(*number, 0.0f, 100.0f) * 2.55f;
}

std::optional<std::uint8_t> parse_alpha(std::string_view piece) {
  if (piece.ends_with('%')) {
    const auto value = parse_percentage(piece);
    if (!value) return std::nullopt;
    return base::byte_round_half_away(*value);
  }
  const auto number = base::read_float32(piece);
  if (!number) return std::nullopt;
  return base::byte_round_half_away(std::clamp(*number, 0.0f, 1.0f) * 255.0f);
}

// The arguments of "rgb(" / "rgba(": `expected` comma-separated pieces, each
// trimmed; empty pieces count.
std::optional<Color> parse_functional(std::string_view arguments, std::size_t expected) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto comma = arguments.find(',');
    pieces.push_back(trim_white_space(arguments.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    arguments.remove_prefix(comma + 1);
  }
  if (pieces.size() != expected) return std::nullopt;
  Color color;
  std::uint8_t* channels[] = {&color.r, &color.g, &color.b};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto channel = parse_color_channel(pieces[i]);
    if (!channel) return std::nullopt;
    *channels[i] = *channel;
  }
  color.a = 255;
  if (expected == 4) {
    const auto alpha = parse_alpha(pieces[3]);
    if (!alpha) return std::nullopt;
    color.a = *alpha;
  }
  return color;
}

}  // namespace

std::optional<Color> parse_hex_rgba(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{0, 0, 0, 255};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    const auto byte = hex_pair(text[2 * i], text[2 * i + 1]);
    if (!byte) return std::nullopt;
    bytes[i] = *byte;
  }
  return Color{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::optional<std::uint8_t> parse_color_channel(std::string_view text) {
  if (text.ends_with('%')) {
    const auto value = parse_percentage(text);
    if (!value) return std::nullopt;
    return base::byte_round_half_away(*value);
  }
  const auto number = base::read_float32(text);
  if (!number) return std::nullopt;
  return base::byte_round_half_away(std::clamp(*number, 0.0f, 255.0f));
}

std::optional<Color> parse_color(std::string_view text) {
  text = trim_white_space(text);
  if (const auto hex = parse_hex_rgba(text)) return hex;
  if (text.empty()) return std::nullopt;
  for (const NamedColor& named : kNamedColors) {
    if (equals_ignoring_ascii_case(text, named.name)) return named.color;
  }
  if (!text.ends_with(')')) return std::nullopt;
  const std::string_view inner = text.substr(0, text.size() - 1);
  if (inner.starts_with("rgba(")) return parse_functional(inner.substr(5), 4);
  if (inner.starts_with("rgb(")) return parse_functional(inner.substr(4), 3);
  return std::nullopt;
}

}  // namespace orvane::model
