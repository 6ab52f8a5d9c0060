// Native pie, bar and line charts: chart data laid out in a box whose top-left
// corner is the origin, as ordinary scene nodes (Rect, Circle, Path, Text),
// without JavaScript and without measuring text.
//
// The script layer turns its values into ChartElement lists and its option
// maps into the option records below (colours already checked); everything
// else (reading the data, palette, plot area, grid, number formats, placement)
// is decided here. Coordinates and every computed quantity are 32-bit floats,
// computed in the order the formulas are written, since the order decides the
// last digit of the numbers printed into path data.
//
// None of these fails: data that cannot be read is skipped, and non-finite
// values flow into the geometry (their path texts then read NaN or inf).
// Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::charts {

// One entry of a data array element that is itself an array.
struct ChartEntry {
  std::optional<std::string> text;  // the entry is a string
  std::optional<float> number;      // the entry is a float or an integer, as a 32-bit float
};

// One element of the data array, as the script gave it.
struct ChartElement {
  enum class Kind : std::uint8_t {
    Other,   // skipped: strings, booleans, maps, arrays of fewer than two entries...
    Number,  // a float or an integer
    Pair,    // an array of at least two entries (later entries ignored)
  };
  Kind kind = Kind::Other;
  float number = 0.0f;  // Number
  ChartEntry first;     // Pair
  ChartEntry second;    // Pair
};

struct ChartValue {
  std::string label;
  float value = 0.0f;
  bool named = false;  // the label is a text of the data, not the element's position
  friend bool operator==(const ChartValue&, const ChartValue&) = default;
};

struct ChartPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// (label, value) pairs of the pie and bar charts. A number element is labelled
// with its 0-based position in the data (every element counted); a pair takes
// its first entry as the label when that is a string (then `named`), else the
// position, and its second entry as the value when that is a number, else 0.
[[nodiscard]] std::vector<ChartValue> read_chart_values(std::span<const ChartElement> data);
// (x, y) points of the line chart: a number element is (position, number); a
// pair is (first entry or the position, second entry or 0).
[[nodiscard]] std::vector<ChartPoint> read_chart_points(std::span<const ChartElement> data);

// The colours the pie (first six) and bar (all seven) charts cycle through.
inline constexpr model::Color kChartPalette[] = {
    {59, 130, 246, 255}, {16, 185, 129, 255}, {245, 158, 11, 255}, {239, 68, 68, 255},
    {139, 92, 246, 255}, {236, 72, 153, 255}, {6, 182, 212, 255},
};

struct PieChartOptions {
  float width = 600.0f;
  float height = 600.0f;
  float donut = 0.0f;  // hole as a share of the radius; above 0 makes a ring, at most 0.9
  std::optional<std::string> title{};
};

// One filled wedge (or ring segment) per value, from straight up, clockwise,
// with a percentage label on every wedge above 4 % of the whole. A wedge whose
// arc would start and end at the same printed point is written as two half
// arcs, so a full turn draws a disc (or ring), not a line.
//
// The title, when given, is drawn as the bar and line charts draw theirs, and
// the pie is centred in the box below the title's 40 px band. Every wedge that
// gets a percentage and has a named label (not empty) also shows it outside the rim,
// in the wedge's colour, beside the wedge's middle angle: the labels of each side
// are stacked so that no two overlap, and the pie shrinks (down to half its
// radius, then the labels' size too) until every label lies inside the box. A
// box too small for labels of 6 px shows none. Without a title and a named label
// the pie is laid out as before: centred in the whole box, radius 0.38 x its
// smaller side.
//
// Nothing is drawn outside the box: a title that does not lie inside it, or
// below whose band no pie fits, is left out (the pie then has the whole box);
// the radius stays within half the smaller side less the outline's reach, and
// a smaller side under 9 px holds no pie (the outline's joins at the centre
// reach 4 px); a percentage that would reach out of the pie's part of the box is
// left out.
[[nodiscard]] model::NodeList pie_chart_nodes(std::span<const ChartValue> data,
                                              const PieChartOptions& options);

struct BarChartOptions {
  float width = 800.0f;
  float height = 450.0f;
  float corner_radius = 6.0f;
  std::optional<std::string> title{};
};

[[nodiscard]] model::NodeList bar_chart_nodes(std::span<const ChartValue> data,
                                              const BarChartOptions& options);

enum class LineCurve : std::uint8_t { Smooth, Linear, Step };

// "linear" and "step" exactly; anything else, or nothing, is the smooth curve.
[[nodiscard]] LineCurve line_curve_from(std::optional<std::string_view> text);

struct LineChartOptions {
  float width = 800.0f;
  float height = 450.0f;
  float stroke_width = 3.0f;
  model::Color stroke{59, 130, 246, 255};
  LineCurve curve = LineCurve::Smooth;
  bool fill = true;
  model::Color fill_color{59, 130, 246, 51};
  std::optional<std::string> title{};
};

[[nodiscard]] model::NodeList line_chart_nodes(std::span<const ChartPoint> data,
                                               const LineChartOptions& options);

// Appends a finished chart to `scene`: its nodes themselves when x and y are
// both zero, else one Group translated by (x, y) holding them (also when the
// chart is empty; a NaN counts as non-zero).
void place_chart_nodes(model::NodeList& scene, model::NodeList chart, float x, float y);

}  // namespace orvane::charts
