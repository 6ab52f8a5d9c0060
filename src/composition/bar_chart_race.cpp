#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/number_text.h"
#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using model::Rect;
using model::Text;

// One row of the race: value (in thousands) = base + growth x p.
struct Entry {
  std::string_view label;
  float base;
  float growth;
  model::Color color;
};
constexpr std::array<Entry, 4> kEntries{{
    {"Orvane", 20.0f, 78.0f, rgb(0x00F0FF)},
    {"Python", 65.0f, 23.0f, rgb(0xFFD600)},
    {"TypeScript", 50.0f, 28.0f, rgb(0x3178C6)},
    {"Go", 35.0f, 33.0f, rgb(0x00ADD8)},
}};

struct Ranked {
  const Entry* entry;
  float value;
};

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const nlohmann::json& props = renderer.props();
  std::string title = string_prop(props, "title", "Programming Language Popularity");
  const model::Color bg = color_prop(props, "bg", rgb(0x0D1117));

  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  const float bar_h = std::clamp(0.08f * h, 32.0f, 60.0f);
  const float gap = std::clamp(0.04f * h, 16.0f, 30.0f);
  const float step = gap + bar_h;
  const float top = 0.22f * h;
  const float x0 = 0.22f * w;
  const float max_w = 0.6f * w;
  const float name_size = std::clamp(0.45f * bar_h, 14.0f, 22.0f);
  const float value_size = std::clamp(0.42f * bar_h, 13.0f, 20.0f);

  std::array<Ranked, kEntries.size()> ranking{};
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    ranking[i] = {&kEntries[i], kEntries[i].base + kEntries[i].growth * p};
  }
  // Stable: on equal values the entry earlier in the table ranks first.
  std::ranges::stable_sort(ranking,
                           [](const Ranked& a, const Ranked& b) { return a.value > b.value; });

  model::NodeList nodes;
  nodes.reserve(21);
  nodes.push_back(Rect{.width = w, .height = h, .fill = bg});
  nodes.push_back(Text{.text = std::to_string(2020 + static_cast<int>(6.0f * p)),
                       .x = 0.65f * w,
                       .y = 0.75f * h,
                       .size = std::clamp(0.12f * w, 60.0f, 140.0f),
                       .color = rgb(0xFFFFFF, 12),
                       .weight = 800});
  nodes.push_back(Text{.text = std::move(title),
                       .x = 0.08f * w,
                       .y = 0.12f * h,
                       .size = std::clamp(0.035f * w, 20.0f, 36.0f),
                       .color = rgb(0xFFFFFF),
                       .weight = 700});
  for (int k = 0; k <= 4; ++k) {
    nodes.push_back(Rect{.x = x0 + static_cast<float>(k) * 0.25f * max_w,
                         .y = top - 10.0f,
                         .width = 1.0f,
                         .height = 4.0f * step,
                         .fill = rgb(0xFFFFFF, 20)});
  }
  for (std::size_t rank = 0; rank < ranking.size(); ++rank) {
    const Entry& entry = *ranking[rank].entry;
    const float value = ranking[rank].value;
    const float y = top + static_cast<float>(rank) * step;
    const float bar_w = max_w * value / 100.0f;
    nodes.push_back(Text{.text = std::string(entry.label),
                         .x = 0.08f * w,
                         .y = y + 0.65f * bar_h,
                         .size = name_size,
                         .color = rgb(0xE2E8F0),
                         .weight = 600});
    nodes.push_back(Rect{.x = x0,
                         .y = y,
                         .width = std::max(bar_w, 4.0f),
                         .height = bar_h,
                         .fill = entry.color,
                         .corner_radius = 0.2f * bar_h});
    nodes.push_back(Text{.text = base::fixed(value, 0) + "k",
                         .x = x0 + bar_w + 12.0f,
                         .y = y + 0.65f * bar_h,
                         .size = value_size,
                         .color = entry.color,
                         .weight = 700});
  }
  nodes.push_back(Rect{.y = h - 6.0f, .width = p * w, .height = 6.0f, .fill = rgb(0x00F0FF)});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kBarChartRace{"BarChartRace", &render};

}  // namespace orvane::composition
