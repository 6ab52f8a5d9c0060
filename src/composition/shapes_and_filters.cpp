/*
 * Builds one frame of an animated design: a plain backdrop, a blurred layer holding a rounded
 * rect, a star and a circle. render() takes w, h and p from frame_basis() and derives the whole
 * picture from them, so nothing carries over from one frame to the next. Shape centres are
 * fractions of the frame size, while the shapes' own sizes are plain numbers that do not scale
 * with it.
 */
#include <cmath>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

// A five-pointed star centred on the origin.
constexpr const char* kStar =
    "M 0 -50 L 14 -15 L 50 -15 L 21 7 L 32 43 L 0 22 L -32 43 L -21 7 L -50 -15 L -14 -15 Z";

std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const auto [w, h, p] = frame_basis(renderer.config(), frame);
  // As p goes from 0 to 1 this climbs from 0 to 1 at p = 0.5 and falls back to 0, so whatever uses
  // swell ends where it began.
  const float swell = std::sin(kPi * p);
  constexpr model::Color kWhite = rgb(0xFFFFFF);

  model::Layer glow;
  glow.filters.push_back(model::filter::Blur{2.0f + 4.0f * p});
  // The 100 subtracted on both axes is half of the 200 width and height, which centres the rect on
  // (0.35w, 0.5h). Change them together.
  glow.children.push_back(model::Rect{.x = 0.35f * w - 100.0f,
                                      .y = 0.5f * h - 100.0f,
                                      .width = 200.0f,
                                      .height = 200.0f,
                                      .fill = rgb(0xFF0080, 200),
                                      .stroke_width = 3.0f,
                                      .corner_radius = 24.0f + 20.0f * swell,
                                      .stroke = kWhite});
  glow.shadow = model::DropShadow{
      .offset_x = 0.0f, .offset_y = 4.0f, .blur_sigma = 16.0f, .color = rgb(0xFF0080, 160)};

  // Runs from 1.2 at p = 0 to 1.5 at p = 0.5 and back.
  const float star_scale = 1.2f + 0.3f * swell;
  model::Group star{.children = {model::Path{.d = kStar,
                                             .stroke_width = 2.0f,
                                             .opacity = 1.0f,
                                             .fill = rgb(0x00F0FF),
                                             .stroke = kWhite}},
                    .translate_x = 0.65f * w,
                    .translate_y = 0.5f * h,
                    .scale_x = star_scale,
                    .scale_y = star_scale,
                    .rotation = 180.0f * p,
                    .opacity = 0.9f};

  model::NodeList nodes;
  nodes.reserve(4);
  nodes.push_back(model::Rect{.width = w, .height = h, .fill = rgb(0x0B0F19)});
  nodes.push_back(std::move(glow));
  nodes.push_back(std::move(star));
  nodes.push_back(model::Circle{.cx = 0.5f * w,
                                .cy = 0.85f * h,
                                .radius = 40.0f + 20.0f * p,
                                .fill = rgb(0x00FF80, 60),
                                .stroke_width = 2.5f,
                                .stroke = rgb(0x00FF80)});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kShapesAndFilters{"ShapesAndFilters", &render};

}  // namespace orvane::composition
