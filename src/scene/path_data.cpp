#include "scene/path_data.h"

#include <cmath>
#include <numbers>
#include <type_traits>
#include <variant>

#include "base/path_parser.h"
#include "base/saturating.h"

namespace orvane::scene {
namespace {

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

Point narrow(double x, double y) { return {base::float_nearest(x), base::float_nearest(y)}; }

}  // namespace

std::optional<Path> build_path_from_data(std::string_view d) {
  const auto segments = base::parse_path_data(d);
  if (!segments) return std::nullopt;
  PathBuilder b;
  // Where the next segment starts, as drawing holds it: an arc is built from this
  // 32-bit point, so the texts the earlier 32-bit reader took draw as they did.
  Point current;
  Point subpath_start;
  for (const base::PathSegment& segment : *segments) {
    std::visit(
        [&](const auto& s) {
          using Segment = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<Segment, base::MoveTo>) {
            current = subpath_start = narrow(s.x, s.y);
            b.move_to(current.x, current.y);
          } else if constexpr (std::is_same_v<Segment, base::LineTo>) {
            current = narrow(s.x, s.y);
            b.line_to(current.x, current.y);
          } else if constexpr (std::is_same_v<Segment, base::CubicTo>) {
            const Point c1 = narrow(s.x1, s.y1);
            const Point c2 = narrow(s.x2, s.y2);
            current = narrow(s.x, s.y);
            b.cubic_to(c1.x, c1.y, c2.x, c2.y, current.x, current.y);
          } else if constexpr (std::is_same_v<Segment, base::QuadTo>) {
            const Point c = narrow(s.x1, s.y1);
            current = narrow(s.x, s.y);
            b.quad_to(c.x, c.y, current.x, current.y);
          } else if constexpr (std::is_same_v<Segment, base::ArcTo>) {
            const Point end = narrow(s.x, s.y);
            arc_to(b, current.x, current.y, base::float_nearest(s.rx), base::float_nearest(s.ry),
                   base::float_nearest(s.x_axis_rotation), s.large_arc, s.sweep, end.x, end.y);
            current = end;  // as written, not the last point the cubics computed
          } else {
            static_assert(std::is_same_v<Segment, base::Close>);
            b.close();
            current = subpath_start;
          }
        },
        segment);
  }
  return std::move(b).finish();
}

}  // namespace orvane::scene
