#include <cmath>
#include <string>

#include "base/number_text.h"
#include "charts/chart_plot.h"
#include "charts/native_charts.h"
#include "charts/text_estimate.h"

namespace orvane::charts {
namespace {

constexpr float kBarPadding = 0.25f;  // share of each band left empty
constexpr std::uint8_t kGridAlpha = 26;

// A bar's value with up to two decimals: "{:.2}" without the zeros that end
// its fraction, and without the point when nothing is left after it, so whole
// values print as before (10, -0) and 1.5 and 0.3 print as they are.
std::string value_text(float v) {
  std::string text = base::fixed(v, 2);
  if (text.find('.') == std::string::npos) return text;  // NaN, inf
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace

model::NodeList bar_chart_nodes(std::span<const ChartValue> data, const BarChartOptions& options) {
  model::NodeList out;
  if (data.empty()) return out;
  const PlotArea area(options.width, options.height);
  float largest = 0.0f;
  for (const ChartValue& v : data) largest = std::fmax(largest, v.value);
  const float y_max = std::fmax(largest, 1.0f);

  append_chart_title(out, options.title, options.width);
  append_horizontal_grid(out, area, kGridAlpha, [&](float t) { return (1.0f - t) * y_max; }, 0);

  const float step = area.inner_width / static_cast<float>(data.size());
  const float bar_width = (1.0f - kBarPadding) * step;
  const float offset = (step - bar_width) * 0.5f;
  const float baseline = area.baseline();
  for (std::size_t i = 0; i < data.size(); ++i) {
    const float v = data[i].value;
    const float h = v / y_max * area.inner_height;
    const float x = static_cast<float>(i) * step + PlotArea::kLeft + offset;
    const float y = baseline - h;
    out.push_back(model::Rect{.x = x,
                              .y = y,
                              .width = bar_width,
                              .height = h,
                              .fill = kChartPalette[i % std::size(kChartPalette)],
                              .stroke_width = 0.0f,
                              .corner_radius = options.corner_radius,
                              .stroke = std::nullopt});
    std::string value = value_text(v);
    const auto value_bytes = static_cast<float>(value.size());
    out.push_back(model::Text{.text = std::move(value),
                              .fonts = {},
                              .x = value_bytes * -3.5f + (bar_width * 0.5f + x),
                              .y = baseline_below(std::fmax(y - 18.0f, 0.0f), 12.0f),
                              .size = 12.0f,
                              .color = kChartWhite,
                              .weight = 600});
    const std::string& label = data[i].label;
    out.push_back(model::Text{.text = label,
                              .fonts = {},
                              .x = static_cast<float>(label.size()) * -3.5f + (x + bar_width * 0.5f),
                              .y = baseline_below(baseline + 12.0f, 12.0f),
                              .size = 12.0f,
                              .color = kChartSlate,
                              .weight = 500});
  }
  return out;
}

}  // namespace orvane::charts
