// Scene methods for layouts: flex_row, flex_col and grid make an empty
// RhaiLayout from an options map; its methods rect, round_rect, circle, text
// and text_bold add fixed-size leaves; add and add_layout lay it out from the
// frame's top-left corner and append the resulting nodes.
//
// A layout is an ordinary script value (a LayoutBuilder): the engine copies it
// when it is passed, the leaf methods change the variable they are called on,
// and adding it leaves it as it was. Its leaves and copies are charged to the
// run's scene budget. The layout tree of the engine lives only inside one add.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/siphash.h"
#include "layout/layout_bridge.h"
#include "layout/rhai_layout.h"
#include "scene/text_layout.h"
#include "script/layout_builder.h"
#include "script/rhai/text.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using layout::RhaiLayout;
using layout::RhaiLayoutChild;
using Result = std::expected<void, rhai::Error>;

// Text leaves: the box is as wide as the text draws with the default font
// (weight does not change advances), 1.2 sizes tall, with the baseline one font
// size below its top, which leaves a fifth of the size for descenders. When the
// text cannot be measured, the width is estimated from the character count.
constexpr float kEstimatedAdvancePerSize = 0.6f;
constexpr float kTextLineHeightPerSize = 1.2f;
constexpr float kTextBaselinePerSize = 1.0f;

// The advance of `text` at size 1 with the default font, or nullopt when it cannot
// be measured. Advances scale with the size (the shaper works unhinted, in font
// units), so a text is shaped once whatever the size; the last few texts measured
// on this thread are kept by content, since a script that lays out one long text
// many times would otherwise shape it each time (a megabyte takes about a second).
std::optional<float> unit_advance(std::string_view text) {
  struct Measured {
    std::uint64_t hash = 0;
    std::size_t length = 0;
    float advance = 0.0f;
  };
  constexpr std::size_t kKept = 8;
  thread_local std::array<std::optional<Measured>, kKept> kept;
  thread_local std::size_t next = 0;
  const std::uint64_t hash = base::siphash13(text);
  for (const auto& entry : kept) {
    if (entry && entry->hash == hash && entry->length == text.size()) return entry->advance;
  }
  auto measured = scene::measure_drawn_text(text, {}, 1.0f);
  if (!measured) return std::nullopt;
  kept[next] = Measured{hash, text.size(), *measured};
  next = (next + 1) % kKept;
  return *measured;
}

float text_leaf_width(std::string_view text, float size) {
  if (size > 0.0f && size <= scene::kMaxMeasuredTextSize) {
    if (const auto advance = unit_advance(text)) return *advance * size;
  }
  return static_cast<float>(rhai::char_count(text)) * size * kEstimatedAdvancePerSize;
}

// The most grid columns a script can ask for.
constexpr float kMaxGridColumns = 65535.0f;

layout::JustifyContent justify_keyword(const std::optional<std::string>& text) {
  using J = layout::JustifyContent;
  if (!text) return J::FlexStart;
  if (*text == "end" || *text == "flex-end") return J::FlexEnd;
  if (*text == "center") return J::Center;
  if (*text == "between" || *text == "space-between") return J::SpaceBetween;
  if (*text == "around" || *text == "space-around") return J::SpaceAround;
  if (*text == "evenly" || *text == "space-evenly") return J::SpaceEvenly;
  return J::FlexStart;
}

layout::AlignItems align_keyword(const std::optional<std::string>& text) {
  using A = layout::AlignItems;
  if (!text) return A::FlexStart;
  if (*text == "end" || *text == "flex-end") return A::FlexEnd;
  if (*text == "center") return A::Center;
  if (*text == "baseline") return A::Baseline;
  if (*text == "stretch") return A::Stretch;
  return A::FlexStart;
}

// "padding", "width" and "height": an integer or a float, else absent.
std::optional<float> optional_number(const rhai::Map& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  const rhai::Dynamic& value = it->second.flat();
  if (!value.is(rhai::Type::Float) && !value.is(rhai::Type::Int)) return std::nullopt;
  return option_number(options, key, 0.0f);
}

// The decoration and box options shared by every constructor, in their fixed
// order; the first bad colour fails the constructor.
Result parse_container_style(RhaiLayout& target, const rhai::Map& options) {
  if (auto padding = optional_number(options, "padding")) {
    target.style.padding = layout::Edges::all(*padding);
  }
  if (auto width = optional_number(options, "width")) {
    target.style.width = layout::Dimension::length(*width);
  }
  if (auto height = optional_number(options, "height")) {
    target.style.height = layout::Dimension::length(*height);
  }
  if (auto bg = option_string(options, "bg")) {
    auto color = parse_css_color_arg(*bg);
    if (!color) return failure(color);
    target.background = *color;
  }
  auto border_color = option_string(options, "border_color");
  if (!border_color) return {};
  float border_width = option_number(options, "border_width", 1.0f);
  float border_radius = option_number(options, "border_radius", 0.0f);
  auto color = parse_css_color_arg(*border_color);
  if (!color) return failure(color);
  target.border = layout::LayoutBorder{*color, border_width, border_radius};
  return {};
}

// The size of the space a layout is computed in.
void set_computation_space(RhaiLayout& target, const rhai::Map& options) {
  target.width = option_number(options, "width", 1920.0f);
  target.height = option_number(options, "height", 1080.0f);
}

std::expected<LayoutBuilder, rhai::Error> parse_flex_options(const SceneBuilder& scene,
                                                             layout::FlexDirection direction,
                                                             const rhai::Map& options) {
  float gap = option_number(options, "gap", 0.0f);
  RhaiLayout result;
  result.style.display = layout::Display::Flex;
  result.style.flex_direction = direction;
  result.style.column_gap = gap;
  result.style.row_gap = gap;
  result.style.justify_content = justify_keyword(option_string(options, "justify"));
  result.style.align_items = align_keyword(option_string(options, "align"));
  auto container = parse_container_style(result, options);
  if (!container) return failure(container);
  set_computation_space(result, options);
  return LayoutBuilder(scene.budget(), std::move(result));
}

// The grid's column count: at least 1 (NaN counts as 1), at most 65535, the
// fraction dropped.
std::uint32_t grid_column_count(float cols) {
  if (std::isnan(cols)) return 1;
  return static_cast<std::uint32_t>(std::min(std::max(cols, 1.0f), kMaxGridColumns));
}

std::expected<LayoutBuilder, rhai::Error> parse_grid_options(const SceneBuilder& scene, const rhai::Map& options) {
  float cols = option_number(options, "cols", 2.0f);
  float gap = option_number(options, "gap", 0.0f);
  RhaiLayout result;
  result.style.display = layout::Display::Grid;
  result.style.grid_columns = grid_column_count(cols);
  result.style.column_gap = gap;
  result.style.row_gap = gap;
  auto container = parse_container_style(result, options);
  if (!container) return failure(container);
  set_computation_space(result, options);
  return LayoutBuilder(scene.budget(), std::move(result));
}

// The rectangle of rect and round_rect, without its corner radius.
std::expected<model::Rect, rhai::Error> rect_leaf(const rhai::Dynamic& width, const rhai::Dynamic& height,
                                                  std::string_view color) {
  auto w = number_arg(width, "width");
  if (!w) return failure(w);
  auto h = number_arg(height, "height");
  if (!h) return failure(h);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  return model::Rect{.width = *w, .height = *h, .fill = *fill};
}

Result add_rect(LayoutBuilder& target, const rhai::Dynamic& width, const rhai::Dynamic& height,
                std::string_view color) {
  auto rect = rect_leaf(width, height, color);
  if (!rect) return failure(rect);
  return target.add(RhaiLayoutChild::leaf(*rect));
}

Result add_round_rect(LayoutBuilder& target, const rhai::Dynamic& width, const rhai::Dynamic& height,
                      std::string_view color, const rhai::Dynamic& radius) {
  auto rect = rect_leaf(width, height, color);
  if (!rect) return failure(rect);
  auto corner = number_arg(radius, "corner radius");
  if (!corner) return failure(corner);
  rect->corner_radius = *corner;
  return target.add(RhaiLayoutChild::leaf(*rect));
}

Result add_circle(LayoutBuilder& target, const rhai::Dynamic& radius, std::string_view color) {
  auto r = number_arg(radius, "radius");
  if (!r) return failure(r);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  return target.add(RhaiLayoutChild::leaf(model::Circle{.cx = *r, .cy = *r, .radius = *r, .fill = *fill}));
}

Result add_text(LayoutBuilder& target, std::string_view text, const rhai::Dynamic& size,
                std::string_view color, std::uint16_t weight) {
  auto font_size = number_arg(size, "font size");
  if (!font_size) return failure(font_size);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  layout::Style box;
  box.width = layout::Dimension::length(text_leaf_width(text, *font_size));
  box.height = layout::Dimension::length(*font_size * kTextLineHeightPerSize);
  box.baseline = *font_size * kTextBaselinePerSize;
  return target.add(RhaiLayoutChild::leaf(
      model::Text{.text = std::string(text), .y = *font_size * kTextBaselinePerSize,
                  .size = *font_size, .color = *fill, .weight = weight},
      box));
}

// The work of add and add_layout: the layout is only read.
Result layout_to_nodes(SceneBuilder& scene, const LayoutBuilder& source) {
  auto nodes = layout::layout_to_scene_nodes(source.layout());
  if (!nodes) return std::unexpected(script_runtime_error("layout calculation failed: " + nodes.error().message));
  return scene.append_all(std::move(*nodes));
}

}  // namespace

void register_layout_functions(rhai::Engine& engine) {
  engine.register_fn("flex_row", [](const SceneBuilder& scene, const rhai::Map& options) {
    return parse_flex_options(scene, layout::FlexDirection::Row, options);
  });
  engine.register_fn("flex_col", [](const SceneBuilder& scene, const rhai::Map& options) {
    return parse_flex_options(scene, layout::FlexDirection::Column, options);
  });
  engine.register_fn("grid", parse_grid_options);
  engine.register_fn("add", layout_to_nodes);
  engine.register_fn("add_layout", layout_to_nodes);
  engine.register_fn("rect", add_rect);
  engine.register_fn("round_rect", add_round_rect);
  engine.register_fn("circle", add_circle);
  engine.register_fn("text", [](LayoutBuilder& target, std::string_view text, const rhai::Dynamic& size,
                                std::string_view color) { return add_text(target, text, size, color, 400); });
  engine.register_fn("text_bold", [](LayoutBuilder& target, std::string_view text, const rhai::Dynamic& size,
                                     std::string_view color) { return add_text(target, text, size, color, 700); });
}

}  // namespace orvane::script
