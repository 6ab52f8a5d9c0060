#include <cmath>
#include <string>

#include "base/decimal_text.h"
#include "base/number_text.h"
#include "charts/chart_plot.h"
#include "charts/native_charts.h"
#include "charts/text_estimate.h"

namespace orvane::charts {
namespace {

constexpr float kPi = 3.1415927f;         // pi as a 32-bit float
constexpr float kTwoPi = 6.2831855f;      // 2 pi as a 32-bit float
constexpr float kStartAngle = -1.5707964f;  // straight up (y points down)
constexpr model::Color kSliceOutline{15, 23, 42, 255};
constexpr std::size_t kPieColors = 6;

std::string two_decimals(float value) { return base::fixed(value, 2); }

struct PiePoint {
  std::string x, y;
  [[nodiscard]] std::string text() const { return x + " " + y; }
  // The same printed point: "-0.00" and "0.00" are one place.
  [[nodiscard]] bool same_place(const PiePoint& other) const {
    return base::read_float32(x) == base::read_float32(other.x) &&
           base::read_float32(y) == base::read_float32(other.y);
  }
};

PiePoint on_circle(float angle, float radius, float cx, float cy) {
  return {two_decimals(std::cos(angle) * radius + cx), two_decimals(std::sin(angle) * radius + cy)};
}

// " A r r 0 flag sweep_flag point" for each arc piece from a0 to a1. When the
// arc would start and end at the same printed point while it sweeps, SVG drops
// it; two half arcs through the middle keep the disc.
std::string arc_pieces(float a0, float a1, float r, float cx, float cy, int sweep_flag,
                       bool reversed) {
  const std::string radii = " A " + two_decimals(r) + " " + two_decimals(r) + " 0 ";
  const float from = reversed ? a1 : a0;
  const float to = reversed ? a0 : a1;
  const PiePoint start = on_circle(from, r, cx, cy);
  const PiePoint end = on_circle(to, r, cx, cy);
  const int large = a1 - a0 > kPi ? 1 : 0;
  if (!(a1 - a0 > 0.0f) || !start.same_place(end)) {
    return radii + std::to_string(large) + " " + std::to_string(sweep_flag) + " " + end.text();
  }
  const float mid = a0 + (a1 - a0) * 0.5f;
  const std::string middle = on_circle(mid, r, cx, cy).text();
  const std::string flags = "0 " + std::to_string(sweep_flag) + " ";
  return radii + flags + middle + radii + flags + end.text();
}

}  // namespace

model::NodeList pie_chart_nodes(std::span<const ChartValue> data, const PieChartOptions& options) {
  model::NodeList out;
  if (data.empty()) return out;
  float total = -0.0f;
  for (const ChartValue& v : data) total += std::fmax(v.value, 0.0f);
  if (!(total > 0.0f)) return out;

  const float outer = std::fmin(options.width, options.height) * 0.38f;
  const float inner = options.donut > 0.0f ? std::fmin(options.donut, 0.9f) * outer : 0.0f;
  const float label_radius = inner > 0.0f ? (inner + outer) * 0.5f : 0.65f * outer;
  const float cx = options.width * 0.5f;
  const float cy = options.height * 0.5f;

  float angle = kStartAngle;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const float frac = std::fmax(data[i].value, 0.0f) / total;
    const float sweep = frac * kTwoPi;
    const float a0 = angle;
    const float a1 = a0 + sweep;
    angle = a1;
    std::string d;
    if (inner > 0.0f) {
      d = "M " + on_circle(a0, outer, cx, cy).text() + arc_pieces(a0, a1, outer, cx, cy, 1, false) +
          " L " + on_circle(a1, inner, cx, cy).text() + arc_pieces(a0, a1, inner, cx, cy, 0, true) +
          " Z";
    } else {
      d = "M " + two_decimals(cx) + " " + two_decimals(cy) + " L " +
          on_circle(a0, outer, cx, cy).text() + arc_pieces(a0, a1, outer, cx, cy, 1, false) + " Z";
    }
    out.push_back(model::Path{.d = std::move(d),
                              .stroke_width = 2.0f,
                              .opacity = 1.0f,
                              .fill = kChartPalette[i % kPieColors],
                              .stroke = kSliceOutline});
    if (frac > 0.04f) {
      const float mid = a0 + sweep * 0.5f;
      out.push_back(model::Text{.text = base::fixed(frac * 100.0f, 0) + "%",
                                .fonts = {},
                                .x = std::cos(mid) * label_radius + cx - 12.0f,
                                .y = baseline_below(std::sin(mid) * label_radius + cy - 6.0f, 13.0f),
                                .size = 13.0f,
                                .color = kChartWhite,
                                .weight = 700});
    }
  }
  return out;
}

}  // namespace orvane::charts
