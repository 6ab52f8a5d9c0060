#include <algorithm>
#include <cmath>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using model::Circle;
using model::GradientStop;
using model::LinearGradient;
using model::Rect;
using model::Text;

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const nlohmann::json& props = renderer.props();
  const model::Color background_start = color_prop(props, "background_start", rgb(0x0F172A));
  const model::Color background_end = color_prop(props, "background_end", rgb(0x1E1B4B));
  const model::Color accent = color_prop(props, "accent_color", rgb(0x6C63FF));
  std::string title = string_prop(props, "title", "Hello Orvane");
  std::string subtitle = string_prop(props, "subtitle", "Declarative programmatic video in Orvane");

  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  const float m = std::min(w, h);
  const float pulse = std::sin(kTwoPi * p);
  const float side = 80.0f + 15.0f * pulse;
  const float title_size = std::max(0.045f * w, 28.0f);
  constexpr model::Color kCyan = rgb(0x00F2FE);
  constexpr model::Color kYellow = rgb(0xFFE600);

  model::NodeList nodes;
  nodes.reserve(8);
  nodes.push_back(LinearGradient{
      .stops = {GradientStop{0.0f, background_start}, GradientStop{1.0f, background_end}},
      .width = w,
      .height = h,
      .angle = 135.0f + 90.0f * p,
  });
  nodes.push_back(Circle{
      .cx = w / 2.0f,
      .cy = h / 2.0f,
      .radius = 0.2f * m + 20.0f * pulse,
      .fill = scale_alpha(accent, 0.12f),
      .stroke_width = 2.0f,
      .stroke = accent,
  });
  nodes.push_back(Circle{
      .cx = w / 2.0f,
      .cy = h / 2.0f,
      .radius = 0.3f * m + 30.0f * std::cos(kPi * p),
      .fill = rgb(0x000000, 0),
      .stroke_width = 1.5f,
      .stroke = rgb(0x00F2FE, 180),
  });
  nodes.push_back(Rect{
      .x = 0.15f * w,
      .y = 0.2f * h,
      .width = side,
      .height = side,
      .fill = rgb(0x00F2FE, 40),
      .stroke_width = 2.0f,
      .corner_radius = 12.0f,
      .stroke = kCyan,
  });
  nodes.push_back(Rect{
      .x = 0.78f * w,
      .y = 0.65f * h,
      .width = 1.2f * side,
      .height = 1.2f * side,
      .fill = rgb(0xFFE600, 30),
      .stroke_width = 2.0f,
      .corner_radius = 16.0f,
      .stroke = kYellow,
  });
  nodes.push_back(Rect{.y = h - 6.0f, .width = p * w, .height = 6.0f, .fill = kCyan});
  nodes.push_back(Text{
      .text = std::move(title),
      .x = 0.12f * w,
      .y = 0.45f * h,
      .size = title_size,
      .color = rgb(0xFFFFFF),
      .weight = 700,
  });
  nodes.push_back(Text{
      .text = std::move(subtitle),
      .x = 0.12f * w,
      .y = 0.45f * h + 0.8f * title_size,
      .size = 0.45f * title_size,
      .color = kCyan,
      .weight = 400,
  });
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kHelloWorld{"HelloWorld", &render};

}  // namespace orvane::composition
