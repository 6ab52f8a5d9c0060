#include <algorithm>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

// Timing comes only from the frame number and the two events, not from the
// composition's duration.
std::expected<model::NodeList, CompositionError> render(const BuiltinRenderer& renderer,
                                                        std::uint32_t frame) {
  const model::TimeEventSchedule& events = renderer.events();
  const auto start = events.frame_of("voice_start");
  if (!start) return std::unexpected(CompositionError::render(frame, message(start.error())));
  const float elapsed = frame < *start ? 0.0f : static_cast<float>(frame - *start);
  const auto span = events.frames_between("voice_start", "voice_end");
  if (!span) return std::unexpected(CompositionError::render(frame, message(span.error())));
  const float d = *span == 0 ? 1.0f : static_cast<float>(*span);
  const float q = std::min(elapsed / d, 1.0f);

  const FrameBasis basis = frame_basis(renderer.config(), frame);
  const float w = basis.w;
  const float h = basis.h;
  const float bar_h = std::max(0.08f * h, 12.0f);
  const float x = 0.1f * w;
  const float y = (h - bar_h) * 0.5f;
  const float track = w - 2.0f * x;

  model::NodeList nodes;
  nodes.reserve(2);
  nodes.push_back(model::Rect{.x = x,
                              .y = y,
                              .width = track,
                              .height = bar_h,
                              .fill = rgb(0x1E293B),
                              .corner_radius = bar_h * 0.5f});
  nodes.push_back(model::Rect{.x = x,
                              .y = y,
                              .width = q * track,
                              .height = bar_h,
                              .fill = rgb(0xF9733E),
                              .corner_radius = bar_h * 0.5f});
  return nodes;
}

}  // namespace

constinit const BuiltinDesign kNamedTimeEventsDemo{"NamedTimeEventsDemo", &render};

}  // namespace orvane::composition
