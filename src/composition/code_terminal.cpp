#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using model::Circle;
using model::Rect;
using model::Text;

constexpr std::string_view kPrompt = "\u279C  orvane git:(main) ";
constexpr std::string_view kCommand = "make release && ./build/orvane-cli -v";
static_assert(kCommand.size() == 37);
constexpr std::string_view kCursor = "\u258B";
constexpr std::uint32_t kBlinkFrames = 15;

struct ListingLine {
  std::string_view text;
  model::Color color;
};
constexpr std::array<ListingLine, 5> kListing{{
    {"fn build_scene(_t: f64) -> Scene {", rgb(0xCBA6F7)},
    {"    let mut scene = Scene::new();", rgb(0x939AB7)},
    {"    scene.push(Text::new(\"Hi\"));", rgb(0x89B4FA)},
    {"    Pipeline::compile(scene)", rgb(0xF9E2AF)},
    {"}", rgb(0xCBA6F7)},
}};

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const nlohmann::json& props = renderer.props();
  const model::Color bg = color_prop(props, "bg", rgb(0x0F111A));
  std::string title = string_prop(props, "terminal_title", "orvane \u2014 bash \u2014 80x24");

  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  const float tw = 0.88f * w;
  const float th = 0.8f * h;
  const float wx = (w - tw) * 0.5f;
  const float wy = (h - th) * 0.5f;
  const float fs = std::clamp(0.024f * tw, 14.0f, 22.0f);
  const float cs = 0.95f * fs;
  const float typed_share = std::min(2.2f * p, 1.0f);
  const auto typed = std::min(
      static_cast<std::size_t>(std::round(typed_share * static_cast<float>(kCommand.size()))),
      kCommand.size());
  // The blink follows the requested frame, not the clamped progress.
  const bool cursor_on = (frame / kBlinkFrames) % 2 == 0;
  constexpr model::Color kBorder = rgb(0x45475A);
  constexpr model::Color kGreen = rgb(0x27C93F);

  model::NodeList nodes;
  nodes.reserve(17);
  nodes.push_back(Rect{.width = w, .height = h, .fill = bg});
  nodes.push_back(Rect{.x = wx,
                       .y = wy,
                       .width = tw,
                       .height = th,
                       .fill = rgb(0x1E1E2E),
                       .stroke_width = 1.5f,
                       .corner_radius = 16.0f,
                       .stroke = kBorder});
  nodes.push_back(Rect{.x = wx,
                       .y = wy,
                       .width = tw,
                       .height = 44.0f,
                       .fill = rgb(0x181825),
                       .stroke_width = 1.0f,
                       .corner_radius = 16.0f,
                       .stroke = kBorder});
  const model::Color buttons[] = {rgb(0xFF5F56), rgb(0xFFBD2E), kGreen};
  for (int i = 0; i < 3; ++i) {
    // wx + 22, wx + 42, wx + 62: the offset is whole before it meets wx.
    nodes.push_back(Circle{.cx = wx + (22.0f + 20.0f * static_cast<float>(i)),
                           .cy = wy + 22.0f,
                           .radius = 6.0f,
                           .fill = buttons[i]});
  }
  nodes.push_back(Text{.text = std::move(title),
                       .x = wx + 0.35f * tw,
                       .y = wy + 27.0f,
                       .size = 13.0f,
                       .color = rgb(0xA6ADC8),
                       .weight = 500});
  nodes.push_back(Text{.text = std::string(kPrompt),
                       .x = wx + 30.0f,
                       .y = wy + 80.0f,
                       .size = fs,
                       .color = rgb(0xA6E3A1),
                       .weight = 700});
  nodes.push_back(
      Text{.text = std::string(kCommand.substr(0, typed)) + std::string(cursor_on ? kCursor : " "),
           .x = wx + 260.0f,
           .y = wy + 80.0f,
           .size = fs,
           .color = rgb(0xCDD6F4),
           .weight = 600});
  for (std::size_t i = 0; i < kListing.size(); ++i) {
    nodes.push_back(Text{.text = std::string(kListing[i].text),
                         .x = wx + 50.0f,
                         .y = wy + (120.0f + 30.0f * static_cast<float>(i)),
                         .size = cs,
                         .color = kListing[i].color,
                         .weight = 500});
  }
  if (p > 0.5f) {
    nodes.push_back(Rect{.x = wx + 30.0f,
                         .y = wy + th - 60.0f,
                         .width = 260.0f,
                         .height = 36.0f,
                         .fill = rgb(0x27C93F, 35),
                         .stroke_width = 1.0f,
                         .corner_radius = 8.0f,
                         .stroke = kGreen});
    nodes.push_back(Text{.text = "\u2713 Render complete in 18ms",
                         .x = wx + 46.0f,
                         .y = wy + th - 36.0f,
                         .size = 14.0f,
                         .color = rgb(0xA6E3A1),
                         .weight = 700});
  }
  nodes.push_back(Rect{.y = h - 6.0f, .width = p * w, .height = 6.0f, .fill = rgb(0xCBA6F7)});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kCodeTerminal{"CodeTerminal", &render};

}  // namespace orvane::composition
