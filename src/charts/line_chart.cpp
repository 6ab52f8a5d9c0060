#include <cmath>
#include <limits>
#include <string>

#include "base/number_text.h"
#include "charts/chart_plot.h"
#include "charts/native_charts.h"
#include "charts/text_estimate.h"

namespace orvane::charts {
namespace {

constexpr std::uint8_t kGridAlpha = 31;
constexpr float kMarkerRadius = 4.5f;
constexpr model::Color kMarkerFill{96, 165, 250, 255};

std::string two_decimals(float value) { return base::fixed(value, 2); }

std::string point(float x, float y) { return two_decimals(x) + " " + two_decimals(y); }

std::string line_text(std::span<const ChartPoint> s, LineCurve curve) {
  std::string d = "M " + point(s[0].x, s[0].y);
  const std::size_t n = s.size();
  if (curve == LineCurve::Step) {
    for (std::size_t k = 1; k < n; ++k) {
      const float m = (s[k - 1].x + s[k].x) * 0.5f;
      d += " L " + point(m, s[k - 1].y) + " L " + point(m, s[k].y) + " L " + point(s[k].x, s[k].y);
    }
  } else if (curve == LineCurve::Smooth && n >= 3) {
    // The uniform Catmull-Rom spline through the points as cubic pieces, the
    // end points standing in for their missing neighbours.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const ChartPoint& prev = s[i == 0 ? 0 : i - 1];
      const ChartPoint& next = s[std::min(i + 2, n - 1)];
      const ChartPoint& a = s[i];
      const ChartPoint& b = s[i + 1];
      const float c1x = a.x + (b.x - prev.x) / 6.0f;
      const float c1y = a.y + (b.y - prev.y) / 6.0f;
      const float c2x = b.x - (next.x - a.x) / 6.0f;
      const float c2y = b.y - (next.y - a.y) / 6.0f;
      d += " C " + point(c1x, c1y) + ", " + point(c2x, c2y) + ", " + point(b.x, b.y);
    }
  } else {
    for (std::size_t k = 1; k < n; ++k) d += " L " + point(s[k].x, s[k].y);
  }
  return d;
}

}  // namespace

LineCurve line_curve_from(std::optional<std::string_view> text) {
  if (text == "linear") return LineCurve::Linear;
  if (text == "step") return LineCurve::Step;
  return LineCurve::Smooth;
}

model::NodeList line_chart_nodes(std::span<const ChartPoint> data, const LineChartOptions& options) {
  model::NodeList out;
  if (data.empty()) return out;
  const PlotArea area(options.width, options.height);
  float min_x = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_y = max_x;
  for (const ChartPoint& p : data) {
    min_x = std::fmin(min_x, p.x);
    max_x = std::fmax(max_x, p.x);
    min_y = std::fmin(min_y, p.y);
    max_y = std::fmax(max_y, p.y);
  }
  const float rx = min_x < max_x ? max_x - min_x : 1.0f;
  const float ry = min_y < max_y ? max_y - min_y : 1.0f;

  append_chart_title(out, options.title, options.width);
  append_horizontal_grid(out, area, kGridAlpha,
                         [&](float t) { return max_y - t * (max_y - min_y); }, 1);
  const float baseline = area.baseline();
  for (int i = 0; i <= 5; ++i) {
    const float t = static_cast<float>(i) / 5.0f;
    const float gx = area.inner_width * t + PlotArea::kLeft;
    out.push_back(grid_line(gx, PlotArea::kTop, gx, baseline, kGridAlpha));
    out.push_back(model::Text{.text = base::fixed(t * (max_x - min_x) + min_x, 1),
                              .fonts = {},
                              .x = gx - 12.0f,
                              .y = baseline_below(baseline + 10.0f, 11.0f),
                              .size = 11.0f,
                              .color = kChartSlate,
                              .weight = 400});
  }

  std::vector<ChartPoint> screen;
  screen.reserve(data.size());
  for (const ChartPoint& p : data) {
    screen.push_back({PlotArea::kLeft + (p.x - min_x) / rx * area.inner_width,
                      baseline - (p.y - min_y) / ry * area.inner_height});
  }
  const std::string line = line_text(screen, options.curve);
  if (options.fill) {
    out.push_back(model::Path{
        .d = line + " L " + base::shortest(screen.back().x) + " " + base::shortest(baseline) +
             " L " + base::shortest(screen.front().x) + " " + base::shortest(baseline) + " Z",
        .stroke_width = 0.0f,
        .opacity = 1.0f,
        .fill = options.fill_color,
        .stroke = std::nullopt});
  }
  out.push_back(model::Path{.d = line,
                            .stroke_width = options.stroke_width,
                            .opacity = 1.0f,
                            .fill = std::nullopt,
                            .stroke = options.stroke});
  for (const ChartPoint& p : screen) {
    out.push_back(model::Circle{.cx = p.x,
                                .cy = p.y,
                                .radius = kMarkerRadius,
                                .fill = kMarkerFill,
                                .stroke_width = 1.5f,
                                .stroke = kChartWhite});
  }
  return out;
}

}  // namespace orvane::charts
