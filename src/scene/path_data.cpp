#include "scene/path_data.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "scene/text_unicode.h"

namespace orvane::scene {
namespace {

std::vector<std::string_view> tokenize(std::string_view d) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;  // start of the token being collected
  std::size_t i = 0;
  while (i < d.size()) {
    const std::size_t at = i;
    const char32_t c = next_code_point(d, i);
    const bool letter = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
    const bool separator = c == U',' || is_white_space(c);
    if (!letter && !separator) continue;  // part of the token being collected
    if (at > start) tokens.push_back(d.substr(start, at - start));
    if (letter) tokens.push_back(d.substr(at, i - at));
    start = i;
  }
  if (d.size() > start) tokens.push_back(d.substr(start));
  return tokens;
}

// [+-]? digits with an optional decimal point, at least one digit. Too large a value
// becomes an infinity of its sign.
std::optional<float> parse_number(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  std::size_t digits = 0;
  bool point = false;
  for (std::size_t k = i; k < token.size(); ++k) {
    const char c = token[k];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  const std::string_view body = token.substr(i);
  float value = 0.0f;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Either beyond the float range or below its smallest subnormal: decide by the
    // integer part.
    bool large = false;
    for (char c : body) {
      if (c == '.') break;
      if (c != '0') large = true;
    }
    value = large ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Appends the SVG elliptical arc from (x1, y1) to (x2, y2) as cubic curves, following
// the endpoint-to-centre conversion of SVG 1.1 appendix F.6.
void arc_to(PathBuilder& b, float x1, float y1, float rx, float ry, float rotation_degrees,
            bool large_arc, bool sweep, float x2, float y2) {
  if (std::fabs(x1 - x2) < kEpsilon && std::fabs(y1 - y2) < kEpsilon) return;
  if (std::fabs(rx) <= kEpsilon || std::fabs(ry) <= kEpsilon) {
    b.line_to(x2, y2);
    return;
  }
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  float phi = std::fmod(rotation_degrees * 0.017453292f, kTwoPi);
  if (phi < 0.0f) phi += kTwoPi;
  const float sin_phi = std::sin(phi);
  const float cos_phi = std::cos(phi);

  const float dx = (x1 - x2) / 2.0f;
  const float dy = (y1 - y2) / 2.0f;
  const float x1p = cos_phi * dx + sin_phi * dy;
  const float y1p = cos_phi * dy - sin_phi * dx;

  const float lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  if (lambda > 1.0f) {
    const float root = std::sqrt(lambda);
    rx *= root;
    ry *= root;
  }
  const float rx2 = rx * rx;
  const float ry2 = ry * ry;
  float num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
  if (num < 0.0f) num = 0.0f;
  const float den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  float c = 0.0f;
  if (den > kEpsilon) {
    c = std::sqrt(num / den);
    if (large_arc == sweep) c = -c;
  }
  const float cxp = c * rx * y1p / ry;
  const float cyp = -c * ry * x1p / rx;

  const float ux = (x1p - cxp) / rx;
  const float uy = (y1p - cyp) / ry;
  const float vx = (-x1p - cxp) / rx;
  const float vy = (-y1p - cyp) / ry;
  const float theta1 = std::atan2(uy, ux);
  float delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (sweep && delta < 0.0f) delta += kTwoPi;
  if (!sweep && delta > 0.0f) delta -= kTwoPi;

  const float segments_f = std::ceil(std::fabs(delta) / (kPi / 2.0f));
  const int segments = std::isnan(segments_f) || segments_f < 1.0f ? 1 : static_cast<int>(segments_f);

  const float ccx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2.0f;
  const float ccy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2.0f;
  const float step = delta / static_cast<float>(segments);
  const float t = (4.0f / 3.0f) * std::tan(step / 4.0f);

  auto point = [&](float theta) {
    const float ct = std::cos(theta);
    const float st = std::sin(theta);
    return Point{ccx + rx * cos_phi * ct - ry * sin_phi * st,
                 ccy + rx * sin_phi * ct + ry * cos_phi * st};
  };
  auto derivative = [&](float theta) {
    const float ct = std::cos(theta);
    const float st = std::sin(theta);
    return Point{-rx * cos_phi * st - ry * sin_phi * ct, -rx * sin_phi * st + ry * cos_phi * ct};
  };
  for (int i = 0; i < segments; ++i) {
    const float a = theta1 + static_cast<float>(i) * step;
    const float e = a + step;
    const Point pa = point(a);
    const Point da = derivative(a);
    const Point pe = point(e);
    const Point de = derivative(e);
    b.cubic_to(pa.x + t * da.x, pa.y + t * da.y, pe.x - t * de.x, pe.y - t * de.y, pe.x, pe.y);
  }
}

int argument_count(char command) {
  switch (command) {
    case 'M':
    case 'L':
      return 2;
    case 'H':
    case 'V':
      return 1;
    case 'C':
      return 6;
    case 'Q':
      return 4;
    case 'A':
    case 'a':
      return 7;
    case 'Z':
    case 'z':
      return 0;
    default:
      return -1;
  }
}

}  // namespace

std::optional<Path> build_path_from_data(std::string_view d) {
  const std::vector<std::string_view> tokens = tokenize(d);
  PathBuilder b;
  float cx = 0.0f, cy = 0.0f;  // current point
  float sx = 0.0f, sy = 0.0f;  // subpath start
  float args[7];
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].size() != 1) return std::nullopt;
    const char command = tokens[i][0];
    const int n = argument_count(command);
    if (n < 0) return std::nullopt;
    if (tokens.size() - i - 1 < static_cast<std::size_t>(n)) return std::nullopt;
    for (int k = 0; k < n; ++k) {
      const auto value = parse_number(tokens[i + 1 + k]);
      if (!value) return std::nullopt;
      args[k] = *value;
    }
    i += 1 + n;
    switch (command) {
      case 'M':
        b.move_to(args[0], args[1]);
        cx = sx = args[0];
        cy = sy = args[1];
        break;
      case 'L':
        b.line_to(args[0], args[1]);
        cx = args[0];
        cy = args[1];
        break;
      case 'H':
        b.line_to(args[0], cy);
        cx = args[0];
        break;
      case 'V':
        b.line_to(cx, args[0]);
        cy = args[0];
        break;
      case 'C':
        b.cubic_to(args[0], args[1], args[2], args[3], args[4], args[5]);
        cx = args[4];
        cy = args[5];
        break;
      case 'Q':
        b.quad_to(args[0], args[1], args[2], args[3]);
        cx = args[2];
        cy = args[3];
        break;
      case 'A':
      case 'a': {
        const float x = command == 'A' ? args[5] : cx + args[5];
        const float y = command == 'A' ? args[6] : cy + args[6];
        arc_to(b, cx, cy, args[0], args[1], args[2], args[3] != 0.0f, args[4] != 0.0f, x, y);
        cx = x;
        cy = y;
        break;
      }
      case 'Z':
      case 'z':
        b.close();
        cx = sx;
        cy = sy;
        break;
    }
  }
  return std::move(b).finish();
}

}  // namespace orvane::scene
