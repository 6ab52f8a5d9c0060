// The two interfaces through which the render driver gets each frame's scene.
//
// A Composition is the long-lived, named source of frames that the registry
// holds (a built-in design, a compiled scene script, the browser backend's
// name-only placeholder). build_with_events() turns it into a FrameRenderer, a
// per-render object that the frame workers call for every frame, several at a
// time on different threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/audio_track.h"
#include "model/scene_node.h"
#include "model/time_event.h"
#include "model/video_config.h"

namespace orvane::composition {

struct CompositionError {
  enum class Kind : std::uint8_t {
    Render,   // "Failed to render frame {frame}: {reason}"
    Prepare,  // "Failed to prepare composition: {reason}"
  };

  Kind kind = Kind::Render;
  std::uint32_t frame = 0;  // Render
  std::string reason{};

  static CompositionError render(std::uint32_t frame, std::string reason) {
    return {Kind::Render, frame, std::move(reason)};
  }
  static CompositionError prepare(std::string reason) {
    return {Kind::Prepare, 0, std::move(reason)};
  }

  friend bool operator==(const CompositionError&, const CompositionError&) = default;
};

[[nodiscard]] std::string message(const CompositionError& error);
// Render { frame: 3, reason: "..." } or Prepare("...").
[[nodiscard]] std::string debug_form(const CompositionError& error);

// Answers frame requests for one render. Implementations are immutable after
// build and safe for concurrent calls through a const reference: the frame
// workers call render_frame on one shared renderer without a lock.
class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;

  // The scene of the absolute composition frame `frame` (0 is the first frame
  // of the composition, whatever the render's range), in drawing order. A
  // failure is a Render error carrying the same frame number.
  [[nodiscard]] virtual std::expected<model::NodeList, CompositionError> render_frame(
      std::uint32_t frame) const = 0;

  // The audio mix of a composition that manages its own; no list leaves it to
  // the render driver, which collects the scenes' Audio nodes.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<model::AudioTrack>>,
                                      CompositionError>
  audio_tracks() const = 0;
};

class Composition {
 public:
  virtual ~Composition() = default;

  // The key under which the registry keeps this composition.
  [[nodiscard]] virtual std::string_view id() const = 0;

  // A frame renderer for one render. `props` is the render's parsed props
  // document (an empty object when it has none); `events` the render's named
  // time events. An implementation without use for events drops them.
  [[nodiscard]] virtual std::expected<std::unique_ptr<FrameRenderer>, CompositionError>
  build_with_events(const nlohmann::json& props, const model::VideoConfig& config,
                    model::TimeEventSchedule events) const = 0;

  // build_with_events() with the empty schedule.
  [[nodiscard]] std::expected<std::unique_ptr<FrameRenderer>, CompositionError> build(
      const nlohmann::json& props, const model::VideoConfig& config) const {
    return build_with_events(props, config, model::TimeEventSchedule{});
  }
};

}  // namespace orvane::composition
