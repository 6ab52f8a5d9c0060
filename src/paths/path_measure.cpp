#include "paths/path_measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

#include "base/saturating.h"
#include "paths/path_parser.h"
#include "paths/path_writer.h"

namespace orvane::paths {
namespace {

constexpr int kCurveSamples = 16;
constexpr double kCurveStep = 0.0625;  // 1 / kCurveSamples
constexpr double kArcChordAngle = 0.04908738521234052;  // pi / 64
constexpr std::uint64_t kMinArcChords = 32;
constexpr std::uint64_t kMaxArcChords = 256;
constexpr double kTiny = 1e-9;

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

double cubic_at(double p0, double p1, double p2, double p3, double t) {
  const double u = 1.0 - t;
  return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
}

double quad_at(double p0, double p1, double p2, double t) {
  const double u = 1.0 - t;
  return u * u * p0 + 2.0 * u * t * p1 + t * t * p2;
}

// The samples at t = 1/16, 2/16, ..., 1; the chords run from the start through them.
std::array<Point, kCurveSamples> curve_samples(Point p0, const CubicTo& c) {
  std::array<Point, kCurveSamples> out;
  for (int k = 1; k <= kCurveSamples; ++k) {
    const double t = k * kCurveStep;
    out[k - 1] = {cubic_at(p0.x, c.x1, c.x2, c.x, t), cubic_at(p0.y, c.y1, c.y2, c.y, t)};
  }
  return out;
}

std::array<Point, kCurveSamples> curve_samples(Point p0, const QuadTo& q) {
  std::array<Point, kCurveSamples> out;
  for (int k = 1; k <= kCurveSamples; ++k) {
    const double t = k * kCurveStep;
    out[k - 1] = {quad_at(p0.x, q.x1, q.x, t), quad_at(p0.y, q.y1, q.y, t)};
  }
  return out;
}

enum class ArcForm {
  Empty,     // the end point is the start point: no length
  Straight,  // a radius is (nearly) zero: the line to the end point
  Sampled,   // chords along the centre form
};

ArcForm arc_form(Point p, const ArcTo& a) {
  if (std::fabs(a.x - p.x) < kTiny && std::fabs(a.y - p.y) < kTiny) return ArcForm::Empty;
  if (a.rx < kTiny || a.ry < kTiny) return ArcForm::Straight;
  return ArcForm::Sampled;
}

// The sample points q_1..q_n of an arc from `p` on its centre form (the
// endpoint-to-centre conversion of SVG 1.1, implementation notes F.6.5 and F.6.6).
// The last sample is computed, not snapped to the end point.
std::vector<Point> arc_samples(Point p, const ArcTo& a) {
  const double phi = a.x_axis_rotation * 0.017453292519943295;
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double dx = (p.x - a.x) / 2.0;
  const double dy = (p.y - a.y) / 2.0;
  const double x1 = c * dx + s * dy;
  const double y1 = -s * dx + c * dy;

  double rx = std::fabs(a.rx);
  double ry = std::fabs(a.ry);
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1.0) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  double f = 0.0;
  if (!(den < kTiny)) f = std::sqrt(std::max(rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1, 0.0) / den);
  if (a.large_arc == a.sweep) f = -f;
  const double cx1 = f * rx * y1 / ry;
  const double cy1 = -f * ry * x1 / rx;
  const Point centre{c * cx1 - s * cy1 + (p.x + a.x) / 2.0, s * cx1 + c * cy1 + (p.y + a.y) / 2.0};

  const Point u{(x1 - cx1) / rx, (y1 - cy1) / ry};
  const Point v{(-x1 - cx1) / rx, (-y1 - cy1) / ry};
  const double u_length = std::hypot(u.x, u.y);
  const double v_length = std::hypot(v.x, v.y);
  double theta1 = 0.0;
  double dtheta = 0.0;
  if (!(u_length < kTiny)) {
    theta1 = std::acos(std::clamp(u.x / u_length, -1.0, 1.0));
    if (u.y < 0.0) theta1 = -theta1;
    if (!(v_length < kTiny)) {
      dtheta = std::acos(std::clamp((u.x * v.x + u.y * v.y) / (u_length * v_length), -1.0, 1.0));
      if (u.x * v.y - u.y * v.x < 0.0) dtheta = -dtheta;
      if (!a.sweep && dtheta > 0.0) dtheta -= 2.0 * std::numbers::pi;
      if (a.sweep && dtheta < 0.0) dtheta += 2.0 * std::numbers::pi;
    }
  }

  const std::uint64_t chords = std::clamp(
      base::saturating_cast<std::uint64_t>(std::ceil(std::fabs(dtheta) / kArcChordAngle)),
      kMinArcChords, kMaxArcChords);
  std::vector<Point> out;
  out.reserve(chords);
  for (std::uint64_t k = 1; k <= chords; ++k) {
    const double w = theta1 + dtheta * static_cast<double>(k) / static_cast<double>(chords);
    const double cos_w = std::cos(w);
    const double sin_w = std::sin(w);
    out.push_back({centre.x + (rx * cos_w * c - ry * sin_w * s),
                   centre.y + (rx * cos_w * s + ry * sin_w * c)});
  }
  return out;
}

// The walk shared by every measurement: where the pen stands and where its
// subpath began.
struct Pen {
  Point current;
  Point subpath_start;
};

template <typename Kind>
Point end_point(const Kind& s) {
  return {s.x, s.y};
}

double chords_length(Point from, std::span<const Point> samples) {
  double total = 0.0;
  for (const Point& q : samples) {
    total += distance(from, q);
    from = q;
  }
  return total;
}

// A distance to look up: negative and NaN read as 0.
double reading_target(double length) { return std::isnan(length) ? 0.0 : std::max(length, 0.0); }

// The point `target` along the path; `target` comes from reading_target().
Point point_on(std::span<const PathSegment> segments, double target) {
  Pen pen;
  double walked = 0.0;
  // A straight stretch from a to b, interpolated; true when it holds the target.
  const auto straight = [&](Point a, Point b, Point& found) {
    const double d = distance(a, b);
    if (walked + d >= target) {
      found = lerp(a, b, d == 0.0 ? 0.0 : (target - walked) / d);
      return true;
    }
    walked += d;
    return false;
  };
  // Chords from a through the samples, interpolated inside the chord that
  // holds the target, as for a straight stretch.
  const auto chords = [&](Point a, std::span<const Point> samples, Point& found) {
    for (const Point& q : samples) {
      if (straight(a, q, found)) return true;
      a = q;
    }
    return false;
  };
  for (const PathSegment& segment : segments) {
    Point found;
    bool done = false;
    std::visit(
        [&](const auto& s) {
          using Kind = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<Kind, MoveTo>) {
            pen.current = pen.subpath_start = end_point(s);
          } else if constexpr (std::is_same_v<Kind, LineTo>) {
            done = straight(pen.current, end_point(s), found);
            pen.current = end_point(s);
          } else if constexpr (std::is_same_v<Kind, Close>) {
            done = straight(pen.current, pen.subpath_start, found);
            pen.current = pen.subpath_start;
          } else if constexpr (std::is_same_v<Kind, CubicTo> || std::is_same_v<Kind, QuadTo>) {
            done = chords(pen.current, curve_samples(pen.current, s), found);
            pen.current = end_point(s);
          } else {
            static_assert(std::is_same_v<Kind, ArcTo>);
            switch (arc_form(pen.current, s)) {
              case ArcForm::Empty:
                break;
              case ArcForm::Straight:
                done = straight(pen.current, end_point(s), found);
                break;
              case ArcForm::Sampled:
                done = chords(pen.current, arc_samples(pen.current, s), found);
                break;
            }
            pen.current = end_point(s);
          }
        },
        segment);
    if (done) return found;
  }
  return pen.current;
}

// Keeps the minimum and maximum of the finite values it is given.
class BoxBuilder {
 public:
  void include(Point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    include_x(p.x);
    include_y(p.y);
  }
  void include_x(double x) {
    if (!std::isfinite(x)) return;
    min_.x = std::min(min_.x, x);
    max_.x = std::max(max_.x, x);
    found_ = true;
  }
  void include_y(double y) {
    if (!std::isfinite(y)) return;
    min_.y = std::min(min_.y, y);
    max_.y = std::max(max_.y, y);
    found_ = true;
  }

  std::optional<BoundingBox> box() const {
    if (!found_) return std::nullopt;
    const auto extent = [](double low, double high) {
      const double d = high - low;
      return d > 0.0 ? d : 0.0;  // NaN gives 0 too
    };
    return BoundingBox{min_.x, min_.y, extent(min_.x, max_.x), extent(min_.y, max_.y)};
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  Point min_{kInf, kInf};
  Point max_{-kInf, -kInf};
  bool found_ = false;
};

// The parameters in [0, 1] where a cubic's coordinate has its extrema.
template <typename Include>
void cubic_extrema(double p0, double p1, double p2, double p3, Include include) {
  const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
  const double b = 2.0 * (p0 - 2.0 * p1 + p2);
  const double c = p1 - p0;
  std::array<double, 2> roots{};
  std::size_t count = 0;
  if (std::fabs(a) < kTiny) {
    if (std::fabs(b) > kTiny) roots[count++] = -c / b;
  } else {
    const double disc = b * b - 4.0 * a * c;
    if (disc >= 0.0) {
      roots[count++] = (-b - std::sqrt(disc)) / (2.0 * a);
      roots[count++] = (std::sqrt(disc) - b) / (2.0 * a);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double t = roots[i];
    if (t >= 0.0 && t <= 1.0) include(cubic_at(p0, p1, p2, p3, t));
  }
}

template <typename Include>
void quad_extremum(double p0, double p1, double p2, Include include) {
  const double den = p0 - 2.0 * p1 + p2;
  if (!(std::fabs(den) > kTiny)) return;
  const double t = (p0 - p1) / den;
  if (t >= 0.0 && t <= 1.0) include(quad_at(p0, p1, p2, t));
}

}  // namespace

double path_length(std::span<const PathSegment> segments) {
  Pen pen;
  double total = 0.0;
  for (const PathSegment& segment : segments) {
    std::visit(
        [&](const auto& s) {
          using Kind = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<Kind, MoveTo>) {
            pen.current = pen.subpath_start = end_point(s);
          } else if constexpr (std::is_same_v<Kind, Close>) {
            total += distance(pen.current, pen.subpath_start);
            pen.current = pen.subpath_start;
          } else if constexpr (std::is_same_v<Kind, LineTo>) {
            total += distance(pen.current, end_point(s));
            pen.current = end_point(s);
          } else if constexpr (std::is_same_v<Kind, CubicTo> || std::is_same_v<Kind, QuadTo>) {
            total += chords_length(pen.current, curve_samples(pen.current, s));
            pen.current = end_point(s);
          } else {
            static_assert(std::is_same_v<Kind, ArcTo>);
            switch (arc_form(pen.current, s)) {
              case ArcForm::Empty: break;
              case ArcForm::Straight: total += distance(pen.current, end_point(s)); break;
              case ArcForm::Sampled: total += chords_length(pen.current, arc_samples(pen.current, s)); break;
            }
            pen.current = end_point(s);
          }
        },
        segment);
  }
  return total;
}

Point point_at_length(std::string_view d, double length) {
  const auto segments = parse_path_data(d);
  if (!segments) return {};
  return point_on(*segments, reading_target(length));
}

std::optional<Point> tangent_at_length(std::string_view d, double length) {
  const auto segments = parse_path_data(d);
  if (!segments) return std::nullopt;
  const double total = path_length(*segments);
  if (!std::isfinite(length) || !(total > kTiny)) return std::nullopt;

  const double at = std::clamp(length, 0.0, total);
  const double h = std::min(0.01, std::max(1e-5, total * 1e-4));
  double a = at - h;
  double b = at + h;
  if (at <= h) {
    a = 0.0;
    b = 2.0 * std::min(h, total);
  } else if (at >= total - h) {
    a = std::max(total - 2.0 * h, 0.0);
    b = total;
  }
  const Point p = point_on(*segments, a);
  const Point q = point_on(*segments, b);
  const Point w{q.x - p.x, q.y - p.y};
  const double n = std::hypot(w.x, w.y);
  // A path that runs off to infinity has no direction to give.
  if (!(n >= kTiny) || !std::isfinite(n)) return std::nullopt;
  return Point{w.x / n, w.y / n};
}

std::optional<BoundingBox> bounding_box(std::string_view d) {
  const auto segments = parse_path_data(d);
  if (!segments) return std::nullopt;
  BoxBuilder box;
  Pen pen;
  const auto include_x = [&](double x) { box.include_x(x); };
  const auto include_y = [&](double y) { box.include_y(y); };
  for (const PathSegment& segment : *segments) {
    std::visit(
        [&](const auto& s) {
          using Kind = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<Kind, MoveTo>) {
            pen.current = pen.subpath_start = end_point(s);
            box.include(pen.current);
          } else if constexpr (std::is_same_v<Kind, Close>) {
            pen.current = pen.subpath_start;
          } else if constexpr (std::is_same_v<Kind, LineTo>) {
            // Its start was included with the segment before it.
            pen.current = end_point(s);
            box.include(pen.current);
          } else if constexpr (std::is_same_v<Kind, CubicTo>) {
            box.include(pen.current);
            box.include(end_point(s));
            cubic_extrema(pen.current.x, s.x1, s.x2, s.x, include_x);
            cubic_extrema(pen.current.y, s.y1, s.y2, s.y, include_y);
            pen.current = end_point(s);
          } else if constexpr (std::is_same_v<Kind, QuadTo>) {
            box.include(pen.current);
            box.include(end_point(s));
            quad_extremum(pen.current.x, s.x1, s.x, include_x);
            quad_extremum(pen.current.y, s.y1, s.y, include_y);
            pen.current = end_point(s);
          } else {
            static_assert(std::is_same_v<Kind, ArcTo>);
            box.include(pen.current);
            box.include(end_point(s));
            // Seven points along the arc as its four-decimal text reads back, so
            // the box agrees with the path the tools write.
            const std::array<PathSegment, 2> alone{MoveTo{pen.current.x, pen.current.y}, s};
            const double length = path_length(alone);
            const auto reread = parse_path_data(serialize_path_data(alone));
            if (reread) {
              for (int k = 1; k <= 7; ++k) box.include(point_on(*reread, reading_target(length * k / 8.0)));
            }
            pen.current = end_point(s);
          }
        },
        segment);
  }
  return box.box();
}

}  // namespace orvane::paths
