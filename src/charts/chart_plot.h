// What the bar and line charts share inside their box: the fixed margins of
// the plot area, the title and the horizontal grid with its value labels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::charts {

inline constexpr model::Color kChartWhite{255, 255, 255, 255};
inline constexpr model::Color kChartSlate{148, 163, 184, 255};  // axis and category labels

// The plot area: margins top 40, right 40, bottom 50, left 60.
struct PlotArea {
  static constexpr float kTop = 40.0f;
  static constexpr float kLeft = 60.0f;
  float inner_width = 10.0f;
  float inner_height = 10.0f;

  PlotArea(float width, float height);
  [[nodiscard]] float baseline() const { return kTop + inner_height; }
};

// The title, when given, centred by 5 pixels per UTF-8 byte at y 15.
void append_chart_title(model::NodeList& out, const std::optional<std::string>& title,
                        float width);

// Six horizontal grid lines from the top (i = 0) to the baseline, each followed
// by its value label showing value(t) with t = i / 5. The six labels share one
// number of decimals: the fewest of `decimals`, `decimals` + 1 and
// `decimals` + 2 that tells all six apart, else `decimals`, so that a small
// range does not print the same label twice.
void append_horizontal_grid(model::NodeList& out, const PlotArea& area, std::uint8_t grid_alpha,
                            const std::function<float(float t)>& value, int decimals);

// A grid line "M x1 y1 L x2 y2" in the shortest number form, white at `alpha`.
[[nodiscard]] model::Path grid_line(float x1, float y1, float x2, float y2, std::uint8_t alpha);

}  // namespace orvane::charts
