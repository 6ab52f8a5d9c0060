#include <algorithm>

#include "base/number_text.h"
#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

// Horizontal lines crowding towards the horizon, then lines converging on it
// whose feet slide sideways with the progress.
model::NodeList grid(float w, float h, float p) {
  model::NodeList lines;
  lines.reserve(26);
  const float horizon = h / 2.0f;
  for (int i = 0; i <= 12; ++i) {
    const float t = static_cast<float>(i) / 12.0f;
    const auto alpha = static_cast<std::uint8_t>(std::clamp(180.0f * t, 0.0f, 255.0f));
    lines.push_back(model::Rect{.y = horizon + t * t * (h - horizon),
                                .width = w,
                                .height = 1.5f,
                                .fill = rgb(0x00F0FF, alpha)});
  }
  for (int j = -6; j <= 6; ++j) {
    const float x_top = 0.5f * w + static_cast<float>(j) * (0.03f * w);
    const float x_bottom = 0.5f * w + static_cast<float>(j) * (0.15f * w) + 20.0f * p;
    lines.push_back(model::Path{.d = "M " + base::shortest(x_top) + " " + base::shortest(horizon) +
                                     " L " + base::shortest(x_bottom) + " " + base::shortest(h),
                                .stroke_width = 1.5f,
                                .opacity = 0.8f,
                                .stroke = rgb(0xFF0080, 150)});
  }
  return lines;
}

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const auto [w, h, p] = frame_basis(renderer.config(), frame);

  model::Layer floor;
  floor.filters.push_back(model::filter::ChromaticAberration{
      .offset_x = 4.0f * (1.0f - p), .offset_y = 2.0f * (1.0f - p), .angle = 0.0f});
  floor.children = grid(w, h, p);

  model::Layer title;
  title.children.push_back(model::Rect{.x = 0.5f * w - 180.0f,
                                       .y = 0.3f * h - 40.0f,
                                       .width = 360.0f,
                                       .height = 80.0f,
                                       .fill = rgb(0x0A0F23, 220),
                                       .stroke_width = 2.5f,
                                       .corner_radius = 8.0f,
                                       .stroke = rgb(0x00F0FF)});
  title.children.push_back(model::Text{.text = "CYBERPUNK",
                                       .x = 0.5f * w - 120.0f,
                                       .y = 0.3f * h + 10.0f,
                                       .size = 36.0f,
                                       .color = rgb(0xFFFFFF),
                                       .weight = 700});
  title.shadow = model::DropShadow{
      .offset_x = 0.0f, .offset_y = 0.0f, .blur_sigma = 24.0f, .color = rgb(0x00F0FF)};

  model::NodeList nodes;
  nodes.reserve(3);
  nodes.push_back(model::Rect{.width = w, .height = h, .fill = rgb(0x050814)});
  nodes.push_back(std::move(floor));
  nodes.push_back(std::move(title));
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kCyberpunkGrid{"CyberpunkGrid", &render};

}  // namespace orvane::composition
