// Scene methods that draw pictures described as text or data: svg and svg_at
// (SVG markup), mermaid with and without options (flowcharts and sequence
// diagrams), d3_eval (chart code run by the JavaScript chart bridge) and the
// native charts d3_pie, d3_bar and d3_line. The readers and layouts are the
// charts library's; these bodies choose themes and options, turn the readers'
// failures into script errors with their prefixes, and append or wrap the nodes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "charts/js_chart_bridge.h"
#include "charts/mermaid.h"
#include "charts/native_charts.h"
#include "charts/svg_parser.h"
#include "script/rhai/json.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

// Appends a reader's nodes: themselves when x and y are both zero, else one
// Group moved by (x, y).
Result append_placed(SceneBuilder& scene, model::NodeList nodes, float x, float y) {
  model::NodeList placed;
  charts::place_chart_nodes(placed, std::move(nodes), x, y);
  return scene.append_all(std::move(placed));
}

// ---------------------------------------------------------------------------
// SVG markup and Mermaid diagrams

std::expected<model::NodeList, rhai::Error> svg_nodes(std::string_view markup) {
  auto document = charts::parse_svg(markup);
  if (!document) return std::unexpected(script_runtime_error("SVG parse error: " + document.error()));
  return std::move(document->nodes);
}

Result svg(SceneBuilder& scene, std::string_view markup) {
  auto nodes = svg_nodes(markup);
  if (!nodes) return failure(nodes);
  return scene.append_all(std::move(*nodes));
}

// The markup is read before x and y are checked; the group is made also at
// (0, 0) and for markup without drawable elements.
Result svg_at(SceneBuilder& scene, double x, double y, std::string_view markup) {
  auto nodes = svg_nodes(markup);
  if (!nodes) return failure(nodes);
  auto fx = require_finite_f32("x", x);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("y", y);
  if (!fy) return failure(fy);
  model::Group group;
  group.children = std::move(*nodes);
  group.translate_x = *fx;
  group.translate_y = *fy;
  return scene.append(std::move(group));
}

std::expected<model::NodeList, rhai::Error> mermaid_nodes(std::string_view source,
                                                          const std::optional<charts::MermaidTheme>& theme) {
  auto nodes = charts::render_mermaid(source, theme);
  if (!nodes) return std::unexpected(script_runtime_error("Mermaid error: " + nodes.error()));
  return std::move(*nodes);
}

Result mermaid(SceneBuilder& scene, std::string_view source) {
  auto nodes = mermaid_nodes(source, std::nullopt);
  if (!nodes) return failure(nodes);
  return scene.append_all(std::move(*nodes));
}

// Options: "theme" ("light" exactly selects the light theme), "x" and "y"
// (read only after a successful render, never checked).
Result mermaid_with_options(SceneBuilder& scene, std::string_view source, const rhai::Map& options) {
  const auto theme_name = option_string(options, "theme");
  const charts::MermaidTheme theme =
      theme_name == "light" ? charts::MermaidTheme::light() : charts::MermaidTheme::dark();
  auto nodes = mermaid_nodes(source, theme);
  if (!nodes) return failure(nodes);
  return append_placed(scene, std::move(*nodes), option_number(options, "x", 0.0f),
                       option_number(options, "y", 0.0f));
}

// ---------------------------------------------------------------------------
// The JavaScript chart bridge

Result d3_eval(rhai::CallContext& context, SceneBuilder& scene, std::string_view code,
               const rhai::Dynamic& data, const CancelFlag& cancel) {
  const std::string json = rhai::dynamic_to_json(data, context.engine());
  auto nodes = charts::run_chart_code(code, json, {.cancel = cancel.get()});
  if (!nodes) {
    return std::unexpected(script_runtime_error("QuickJS D3 execution error: " + nodes.error().message()));
  }
  return scene.append_all(std::move(*nodes));
}

// ---------------------------------------------------------------------------
// Native charts

std::optional<float> chart_number(const rhai::Dynamic& value) {
  const rhai::Dynamic& v = value.flat();
  if (v.is(rhai::Type::Float)) return static_cast<float>(v.as_float());
  if (v.is(rhai::Type::Int)) return static_cast<float>(v.as_int());
  return std::nullopt;
}

charts::ChartEntry chart_entry(const rhai::Dynamic& value) {
  const rhai::Dynamic& v = value.flat();
  charts::ChartEntry entry;
  if (v.is(rhai::Type::String)) entry.text = v.as_string();
  entry.number = chart_number(v);
  return entry;
}

// The data array's elements as the charts read them; anything but an array
// (a shared or captured array counts as its array) has no elements.
std::vector<charts::ChartElement> chart_elements(const rhai::Dynamic& data) {
  std::vector<charts::ChartElement> elements;
  const rhai::Dynamic& flat = data.flat();
  if (!flat.is(rhai::Type::Array)) return elements;
  for (const rhai::Dynamic& item : flat.as_array()) {
    const rhai::Dynamic& e = item.flat();
    charts::ChartElement element;
    if (const auto number = chart_number(e)) {
      element.kind = charts::ChartElement::Kind::Number;
      element.number = *number;
    } else if (e.is(rhai::Type::Array) && e.as_array().size() >= 2) {
      element.kind = charts::ChartElement::Kind::Pair;
      element.first = chart_entry(e.as_array()[0]);
      element.second = chart_entry(e.as_array()[1]);
    }
    elements.push_back(std::move(element));
  }
  return elements;
}

Result place_chart(SceneBuilder& scene, model::NodeList nodes, const rhai::Map& options) {
  return append_placed(scene, std::move(nodes), option_number(options, "x", 0.0f),
                       option_number(options, "y", 0.0f));
}

Result d3_pie(SceneBuilder& scene, const rhai::Dynamic& data, const rhai::Map& options) {
  charts::PieChartOptions pie;
  pie.width = option_number(options, "width", pie.width);
  pie.height = option_number(options, "height", pie.height);
  pie.donut = option_number(options, "donut", pie.donut);
  pie.title = option_string(options, "title");
  const auto values = charts::read_chart_values(chart_elements(data));
  return place_chart(scene, charts::pie_chart_nodes(values, pie), options);
}

Result d3_bar(SceneBuilder& scene, const rhai::Dynamic& data, const rhai::Map& options) {
  charts::BarChartOptions bar;
  bar.width = option_number(options, "width", bar.width);
  bar.height = option_number(options, "height", bar.height);
  bar.corner_radius = option_number(options, "corner_radius", bar.corner_radius);
  bar.title = option_string(options, "title");
  const auto values = charts::read_chart_values(chart_elements(data));
  return place_chart(scene, charts::bar_chart_nodes(values, bar), options);
}

// A colour option: a string must be a CSS colour; any other value (or none)
// keeps the default.
std::expected<model::Color, rhai::Error> color_option(const rhai::Map& options, std::string_view key,
                                                      model::Color fallback) {
  const auto text = option_string(options, key);
  if (!text) return fallback;
  return parse_css_color_arg(*text);
}

// Options are read and the colours checked in the order of the line chart's
// option table, all before the data.
Result d3_line(SceneBuilder& scene, const rhai::Dynamic& data, const rhai::Map& options) {
  charts::LineChartOptions line;
  line.width = option_number(options, "width", line.width);
  line.height = option_number(options, "height", line.height);
  line.stroke_width = option_number(options, "stroke_width", line.stroke_width);
  auto stroke = color_option(options, "stroke", line.stroke);
  if (!stroke) return failure(stroke);
  line.stroke = *stroke;
  const auto curve = option_string(options, "curve");
  line.curve = charts::line_curve_from(curve ? std::optional<std::string_view>(*curve) : std::nullopt);
  const auto fill = options.find("fill");
  line.fill = fill == options.end() || !fill->second.flat().is(rhai::Type::Bool) || fill->second.flat().as_bool();
  auto fill_color = color_option(options, "fill_color", line.fill_color);
  if (!fill_color) return failure(fill_color);
  line.fill_color = *fill_color;
  line.title = option_string(options, "title");
  const auto points = charts::read_chart_points(chart_elements(data));
  return place_chart(scene, charts::line_chart_nodes(points, line), options);
}

}  // namespace

void register_chart_functions(rhai::Engine& engine, CancelFlag cancel) {
  engine.register_fn("svg", svg);
  engine.register_fn("svg_at", svg_at);
  engine.register_fn("mermaid", mermaid);
  engine.register_fn("mermaid", mermaid_with_options);
  engine.register_fn("d3_eval", [cancel = std::move(cancel)](rhai::CallContext& context, SceneBuilder& scene,
                                                             std::string_view code, const rhai::Dynamic& data) {
    return d3_eval(context, scene, code, data, cancel);
  });
  engine.register_fn("d3_pie", d3_pie);
  engine.register_fn("d3_bar", d3_bar);
  engine.register_fn("d3_line", d3_line);
}

}  // namespace orvane::script
