/*
 * Draws a grid of 32 squares, eight to a row, that slide right on a spring and start again every
 * 60 frames. render() asks the spring for one value per square, turns it into an x on the
 * reference grid and scales that to the frame. Squares in one column share a delay and so move
 * together, with each column starting two frames after the one on its left.
 */
#include <cmath>
#include <string>

#include "animation/spring.h"
#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

constexpr std::uint32_t kCycleFrames = 60;
constexpr int kColumns = 8;
constexpr int kSquares = 32;

// Laid out on a 1280 x 720 reference grid scaled to the frame. Every square
// uses the same spring physics, so its natural duration is measured once per
// thread and fps and then found in the spring cache.
std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const model::VideoConfig& config = renderer.config();
  const float sx = static_cast<float>(config.width) / 1280.0f;
  const float sy = static_cast<float>(config.height) / 720.0f;
  // The remainder makes the motion loop: frame 75 gives t = 15, the same picture as frame 15.
  const auto t = static_cast<double>(frame % kCycleFrames);
  const animation::SpringConfig physics{
      .damping = 10.0, .mass = 1.0, .stiffness = 100.0, .overshoot_clamping = false};

  model::NodeList nodes;
  nodes.reserve(kSquares + 1);
  nodes.push_back(model::Rect{.width = static_cast<float>(config.width),
                              .height = static_cast<float>(config.height),
                              .fill = rgb(0x0F172A)});
  for (int i = 0; i < kSquares; ++i) {
    const int col = i % kColumns;
    const int row = i / kColumns;
    const animation::SpringOptions timing{.duration = 24.0,
                                          .from = 0.0,
                                          .to = 1.0,
                                          .threshold = 0.005,
                                          .delay = 2.0 * col,
                                          .reverse = false};
    const auto v = animation::spring_value(physics, timing, t, config.fps);
    // One failed spring value gives up the whole frame; the squares already built are dropped.
    if (!v) {
      return std::unexpected(
          CompositionError::render(frame, std::string(animation::message(v.error()))));
    }
    // Rounding happens on the reference grid, before sx is applied. Column 2 at a spring value of
    // 0.5 gives 20 + 60 + 290 = 370, which is 555 in a frame 1920 wide.
    const double x = std::round(*v * 40.0 + 60.0 + 145.0 * col);
    nodes.push_back(model::Rect{
        .x = static_cast<float>(x) * sx,
        .y = static_cast<float>(140 * row + 80) * sy,
        .width = 64.0f * sx,
        .height = 64.0f * sy,
        .fill = model::Color{static_cast<std::uint8_t>(80 + 4 * i), 160, 220, 255},
    });
  }
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kSpringRects{"SpringRects", &render};

}  // namespace orvane::composition
