#include <algorithm>
#include <array>
#include <string_view>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using model::Rect;
using model::Text;

// Word timings as fractions of the composition's length.
struct Word {
  std::string_view text;
  float start;
  float end;
};
constexpr std::array<Word, 5> kWords{{
    {"Orvane", 0.0f, 0.2f},
    {"builds", 0.2f, 0.4f},
    {"native", 0.4f, 0.6f},
    {"video", 0.6f, 0.8f},
    {"fast", 0.8f, 1.0f},
}};

enum class WordState { Upcoming, Active, Spoken };

// The last word stays active on the last frame, so exactly one word is active
// on every frame.
WordState state_of(const Word& word, float p) {
  if (word.start <= p && (p < word.end || (word.end == 1.0f && p <= 1.0f))) {
    return WordState::Active;
  }
  return p >= word.end ? WordState::Spoken : WordState::Upcoming;
}

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const nlohmann::json& props = renderer.props();
  const model::Color bg_top = color_prop(props, "bg_top", rgb(0x0B0D19));
  const model::Color bg_bottom = color_prop(props, "bg_bottom", rgb(0x180F26));
  const model::Color active_color = color_prop(props, "active_color", rgb(0xFFE600));
  const model::Color inactive_color = color_prop(props, "inactive_color", rgb(0xFFFFFF));
  std::string tag = string_prop(props, "tag", "#ORVANE #VIDEO #NATIVE");

  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  const float fs = std::clamp(0.07f * w, 28.0f, 56.0f);
  const float fa = 1.15f * fs;
  const float pill_w = std::min(0.6f * w, 280.0f);
  const float pill_x = (w - pill_w) * 0.5f;
  const float pill_y = 0.15f * h;
  const float box_w = 0.88f * w;
  const float box_x = (w - box_w) * 0.5f;
  const float box_y = h / 2.0f - 80.0f;
  const float gap = 0.02f * w;
  const float slot = (box_w - 6.0f * gap) / 5.0f;

  model::NodeList nodes;
  nodes.reserve(13);
  nodes.push_back(model::LinearGradient{
      .stops = {{0.0f, bg_top}, {1.0f, bg_bottom}}, .width = w, .height = h, .angle = 160.0f});
  nodes.push_back(model::Circle{
      .cx = w / 2.0f, .cy = h / 2.0f, .radius = 0.35f * w, .fill = rgb(0xFF0080, 25)});
  nodes.push_back(Rect{.x = pill_x,
                       .y = pill_y,
                       .width = pill_w,
                       .height = 42.0f,
                       .fill = rgb(0xFFFFFF, 25),
                       .stroke_width = 1.0f,
                       .corner_radius = 21.0f,
                       .stroke = rgb(0xFFFFFF, 60)});
  nodes.push_back(Text{.text = std::move(tag),
                       .x = pill_x + 25.0f,
                       .y = pill_y + 28.0f,
                       .size = 16.0f,
                       .color = rgb(0x00F0FF),
                       .weight = 700});
  nodes.push_back(Rect{.x = box_x,
                       .y = box_y,
                       .width = box_w,
                       .height = 160.0f,
                       .fill = rgb(0x000000, 160),
                       .stroke_width = 1.0f,
                       .corner_radius = 24.0f,
                       .stroke = rgb(0xFFFFFF, 30)});
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    const Word& word = kWords[i];
    const float x = box_x + gap + static_cast<float>(i) * (slot + gap);
    const WordState state = state_of(word, p);
    if (state == WordState::Active) {
      nodes.push_back(Rect{.x = x - 8.0f,
                           .y = h / 2.0f + 2.0f - 0.9f * fa,
                           .width = slot + 16.0f,
                           .height = 1.25f * fa,
                           .fill = scale_alpha(active_color, 0.2f),
                           .stroke_width = 1.5f,
                           .corner_radius = 8.0f,
                           .stroke = active_color});
      nodes.push_back(Text{.text = std::string(word.text),
                           .x = x,
                           .y = h / 2.0f + 2.0f,
                           .size = fa,
                           .color = active_color,
                           .weight = 800});
      continue;
    }
    nodes.push_back(Text{
        .text = std::string(word.text),
        .x = x,
        .y = h / 2.0f,
        .size = fs,
        .color = state == WordState::Spoken ? rgb(0xC8C8C8) : scale_alpha(inactive_color, 0.4f),
        .weight = 600});
  }
  nodes.push_back(Text{.text = "SPEECH SYNCHRONIZED",
                       .x = box_x + 30.0f,
                       .y = box_y + 140.0f,
                       .size = 12.0f,
                       .color = rgb(0x94A3B8),
                       .weight = 400});
  nodes.push_back(Rect{.y = h - 12.0f, .width = p * w, .height = 12.0f, .fill = active_color});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kKaraokeCaptions{"KaraokeCaptions", &render};

}  // namespace orvane::composition
