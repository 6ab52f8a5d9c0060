// Renders one frame of a built-in design for the design tests.
#pragma once

#include <gtest/gtest.h>

#include "composition/builtin.h"

namespace orvane::composition {

inline std::expected<model::NodeList, CompositionError> try_render_design(
    const BuiltinDesign& design, std::uint32_t frame, const model::VideoConfig& config,
    const nlohmann::json& props = nlohmann::json::object(), model::TimeEventSchedule events = {}) {
  const BuiltinComposition composition(design);
  auto renderer = composition.build_with_events(props, config, std::move(events));
  if (!renderer) return std::unexpected(renderer.error());
  return (*renderer)->render_frame(frame);
}

// The frame's nodes; a failure fails the calling test and gives no nodes.
inline model::NodeList render_design(const BuiltinDesign& design, std::uint32_t frame,
                                     const model::VideoConfig& config,
                                     const nlohmann::json& props = nlohmann::json::object(),
                                     model::TimeEventSchedule events = {}) {
  auto nodes = try_render_design(design, frame, config, props, std::move(events));
  EXPECT_TRUE(nodes.has_value()) << message(nodes.error());
  return nodes.value_or(model::NodeList{});
}

}  // namespace orvane::composition
