#include <algorithm>
#include <cmath>
#include <string>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using model::Circle;
using model::Rect;
using model::Text;

constexpr int kBars = 28;
constexpr float kEpisodeSeconds = 2700.0f;  // the clock runs over a 45-minute episode
constexpr model::Color kSlate = rgb(0x94A3B8);

std::string two_digits(std::uint32_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, "0");
  return text;
}

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const nlohmann::json& props = renderer.props();
  const model::Color bg_top = color_prop(props, "bg_top", rgb(0x0A0F1D));
  const model::Color bg_bottom = color_prop(props, "bg_bottom", rgb(0x161E38));
  const model::Color accent = color_prop(props, "accent", rgb(0x00F0FF));
  std::string title = string_prop(props, "title", "THE ORVANE VIDEO ENGINE");
  std::string host = string_prop(props, "host", "Episode 42 \u2022 Hosted by Maya & Theo");
  const std::string duration_label = string_prop(props, "duration_label", "45:00");

  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  const float m = std::min(w, h);
  const float avatar = std::max(0.14f * m, 40.0f);
  const float badge_w = std::min(0.4f * w, 260.0f);
  const float badge_x = (w - badge_w) * 0.5f;
  const float badge_y = 0.12f * h;
  const float slot = 0.8f * w / static_cast<float>(kBars);
  const float bar = 0.65f * slot;
  const float stride = 0.35f * slot + 0.65f * slot;
  const float x0 = (w - 0.8f * w) * 0.5f;
  const float cy = 0.76f * h;
  const float hmax = std::max(0.14f * h, 30.0f);

  model::NodeList nodes;
  nodes.reserve(39);
  nodes.push_back(model::LinearGradient{
      .stops = {{0.0f, bg_top}, {1.0f, bg_bottom}}, .width = w, .height = h, .angle = 180.0f});
  nodes.push_back(Circle{
      .cx = 0.25f * w, .cy = 0.35f * h, .radius = 0.3f * m, .fill = scale_alpha(accent, 0.08f)});
  nodes.push_back(Rect{.x = badge_x,
                       .y = badge_y,
                       .width = badge_w,
                       .height = 36.0f,
                       .fill = rgb(0xFFFFFF, 20),
                       .stroke_width = 1.0f,
                       .corner_radius = 18.0f,
                       .stroke = scale_alpha(accent, 0.4f)});
  nodes.push_back(Text{.text = "AUDIO BROADCAST",
                       .x = badge_x + 20.0f,
                       .y = badge_y + 24.0f,
                       .size = 14.0f,
                       .color = accent,
                       .weight = 700});
  // The ring beats four times over the composition.
  nodes.push_back(Circle{.cx = 0.5f * w,
                         .cy = 0.35f * h,
                         .radius = avatar + 12.0f + 8.0f * std::abs(std::sin(kTwoPi * p * 4.0f)),
                         .fill = rgb(0x000000, 0),
                         .stroke_width = 2.0f,
                         .stroke = scale_alpha(accent, 0.25f)});
  nodes.push_back(Circle{.cx = 0.5f * w,
                         .cy = 0.35f * h,
                         .radius = avatar,
                         .fill = rgb(0x1E293B),
                         .stroke_width = 3.0f,
                         .stroke = accent});
  nodes.push_back(Text{.text = "\U0001F399",  // studio microphone, drawn as an emoji
                       .x = 0.5f * w - 16.0f,
                       .y = 0.35f * h + 10.0f,
                       .size = 0.7f * avatar,
                       .color = rgb(0xFFFFFF),
                       .weight = 400});
  nodes.push_back(Text{.text = std::move(title),
                       .x = 0.1f * w,
                       .y = 0.56f * h,
                       .size = std::clamp(0.04f * w, 24.0f, 44.0f),
                       .color = rgb(0xFFFFFF),
                       .weight = 700});
  nodes.push_back(Text{.text = std::move(host),
                       .x = 0.1f * w,
                       .y = 0.56f * h + 36.0f,
                       .size = std::clamp(0.022f * w, 14.0f, 22.0f),
                       .color = kSlate,
                       .weight = 400});
  // A synthetic waveform: two sine waves drifting in opposite directions; the
  // bars already played are lit.
  for (int i = 0; i < kBars; ++i) {
    const auto fi = static_cast<float>(i);
    const float v =
        std::abs(0.5f * (std::sin(0.45f * fi + 18.0f * p) + std::cos(0.85f * fi - 12.0f * p)));
    const float bar_h = std::clamp(v, 0.08f, 1.0f) * hmax;
    nodes.push_back(Rect{.x = x0 + fi * stride,
                         .y = cy - 0.5f * bar_h,
                         .width = bar,
                         .height = bar_h,
                         .fill = static_cast<float>(kBars) * p > fi ? accent : rgb(0x94A3B8, 80),
                         .corner_radius = 0.4f * bar});
  }
  const auto seconds = static_cast<std::uint32_t>(kEpisodeSeconds * p);
  nodes.push_back(Text{
      .text = two_digits(seconds / 60) + ":" + two_digits(seconds % 60) + " / " + duration_label,
      .x = 0.1f * w,
      .y = 0.76f * h + 45.0f,
      .size = 14.0f,
      .color = kSlate,
      .weight = 400});
  nodes.push_back(Rect{.y = h - 8.0f, .width = p * w, .height = 8.0f, .fill = accent});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kPodcastWaveform{"PodcastWaveform", &render};

}  // namespace orvane::composition
