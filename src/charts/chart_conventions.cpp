// The conventions the three native charts share: reading the data, the plot
// area, title and horizontal grid, and placing the finished nodes.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/number_text.h"
#include "charts/chart_plot.h"
#include "charts/native_charts.h"
#include "charts/text_estimate.h"

namespace orvane::charts {

std::vector<ChartValue> read_chart_values(std::span<const ChartElement> data) {
  std::vector<ChartValue> values;
  for (std::size_t p = 0; p < data.size(); ++p) {
    const ChartElement& e = data[p];
    switch (e.kind) {
      case ChartElement::Kind::Other:
        break;
      case ChartElement::Kind::Number:
        values.push_back({std::to_string(p), e.number});
        break;
      case ChartElement::Kind::Pair:
        values.push_back({e.first.text.value_or(std::to_string(p)), e.second.number.value_or(0.0f),
                          e.first.text.has_value()});
        break;
    }
  }
  return values;
}

std::vector<ChartPoint> read_chart_points(std::span<const ChartElement> data) {
  std::vector<ChartPoint> points;
  for (std::size_t p = 0; p < data.size(); ++p) {
    const ChartElement& e = data[p];
    const auto position = static_cast<float>(p);
    switch (e.kind) {
      case ChartElement::Kind::Other:
        break;
      case ChartElement::Kind::Number:
        points.push_back({position, e.number});
        break;
      case ChartElement::Kind::Pair:
        points.push_back({e.first.number.value_or(position), e.second.number.value_or(0.0f)});
        break;
    }
  }
  return points;
}

void place_chart_nodes(model::NodeList& scene, model::NodeList chart, float x, float y) {
  if (x == 0.0f && y == 0.0f) {
    std::ranges::move(chart, std::back_inserter(scene));
    return;
  }
  model::Group group;
  group.children = std::move(chart);
  group.translate_x = x;
  group.translate_y = y;
  scene.push_back(std::move(group));
}

// fmax passes over a NaN operand, so a NaN size gives the minimum of 10.
PlotArea::PlotArea(float width, float height)
    : inner_width(std::fmax((width - 60.0f) - 40.0f, 10.0f)),
      inner_height(std::fmax((height - 40.0f) - 50.0f, 10.0f)) {}

void append_chart_title(model::NodeList& out, const std::optional<std::string>& title,
                        float width) {
  if (!title) return;
  out.push_back(model::Text{.text = *title,
                            .fonts = {},
                            .x = width * 0.5f + -5.0f * static_cast<float>(title->size()),
                            .y = baseline_below(15.0f, 18.0f),
                            .size = 18.0f,
                            .color = kChartWhite,
                            .weight = 600});
}

model::Path grid_line(float x1, float y1, float x2, float y2, std::uint8_t alpha) {
  return model::Path{.d = "M " + base::shortest(x1) + " " + base::shortest(y1) + " L " +
                          base::shortest(x2) + " " + base::shortest(y2),
                     .stroke_width = 1.0f,
                     .opacity = 1.0f,
                     .fill = std::nullopt,
                     .stroke = model::Color{255, 255, 255, alpha}};
}

namespace {

constexpr int kGridLines = 6;

std::array<std::string, kGridLines> fixed_texts(const std::array<float, kGridLines>& values,
                                                int decimals) {
  std::array<std::string, kGridLines> texts;
  for (int i = 0; i < kGridLines; ++i) texts[i] = base::fixed(values[i], decimals);
  return texts;
}

bool all_distinct(std::array<std::string, kGridLines> texts) {
  std::ranges::sort(texts);
  return std::ranges::adjacent_find(texts) == texts.end();
}

// The labels at the fewest decimals from `decimals` to `decimals` + 2 that
// tell all six apart; at `decimals` when none does.
std::array<std::string, kGridLines> axis_label_texts(const std::array<float, kGridLines>& values,
                                                     int decimals) {
  for (int d = decimals; d <= decimals + 2; ++d) {
    auto texts = fixed_texts(values, d);
    if (all_distinct(texts)) return texts;
  }
  return fixed_texts(values, decimals);
}

float grid_t(int i) { return static_cast<float>(i) / 5.0f; }

}  // namespace

void append_horizontal_grid(model::NodeList& out, const PlotArea& area, std::uint8_t grid_alpha,
                            const std::function<float(float t)>& value, int decimals) {
  std::array<float, kGridLines> values{};
  for (int i = 0; i < kGridLines; ++i) values[i] = value(grid_t(i));
  auto labels = axis_label_texts(values, decimals);
  for (int i = 0; i < kGridLines; ++i) {
    const float t = grid_t(i);
    const float gy = area.inner_height * t + PlotArea::kTop;
    out.push_back(grid_line(PlotArea::kLeft, gy, PlotArea::kLeft + area.inner_width, gy, grid_alpha));
    out.push_back(model::Text{.text = std::move(labels[i]),
                              .fonts = {},
                              .x = std::fmax(PlotArea::kLeft - 45.0f, 5.0f),
                              .y = baseline_below(std::fmax(gy - 6.0f, 0.0f), 11.0f),
                              .size = 11.0f,
                              .color = kChartSlate,
                              .weight = 400});
  }
}

}  // namespace orvane::charts
