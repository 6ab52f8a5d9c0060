#include <cmath>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using model::GradientStop;

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  // Both glows go once round their ellipses, half a turn apart.
  const float c = std::cos(kTwoPi * p);
  const float s = std::sin(kTwoPi * p);

  model::NodeList nodes;
  nodes.reserve(4);
  nodes.push_back(model::LinearGradient{
      .stops = {GradientStop{0.0f, rgb(0x4C1D95)}, GradientStop{0.35f, rgb(0x0D9488)},
                GradientStop{0.7f, rgb(0xEA580C)}, GradientStop{1.0f, rgb(0xE11D48)}},
      .width = w,
      .height = h,
      .angle = 45.0f + 180.0f * p});
  nodes.push_back(model::RadialGradient{
      .stops = {GradientStop{0.0f, rgb(0xFFFFFF, 180)}, GradientStop{0.5f, rgb(0x00F0FF, 100)},
                GradientStop{1.0f, rgb(0x000000, 0)}},
      .cx = 0.3f * w + 50.0f * c,
      .cy = 0.4f * h + 40.0f * s,
      .radius = 0.35f * w});
  nodes.push_back(model::RadialGradient{
      .stops = {GradientStop{0.0f, rgb(0xFFE600, 160)}, GradientStop{0.6f, rgb(0xFF0080, 80)},
                GradientStop{1.0f, rgb(0x000000, 0)}},
      .cx = 0.7f * w - 40.0f * c,
      .cy = 0.6f * h - 50.0f * s,
      .radius = 0.4f * w});
  nodes.push_back(model::Rect{.x = 0.1f * w,
                              .y = 0.1f * h,
                              .width = 0.8f * w,
                              .height = 0.8f * h,
                              .fill = rgb(0xFFFFFF, 15),
                              .stroke_width = 1.5f,
                              .corner_radius = 20.0f,
                              .stroke = rgb(0xFFFFFF, 120)});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kComplexGradients{"ComplexGradients", &render};

}  // namespace orvane::composition
