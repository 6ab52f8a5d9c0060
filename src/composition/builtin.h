// What the built-in compositions share: the one frame renderer they all use,
// the composition object that binds a design to it, and the prop readers and
// notation helpers of the designs.
//
// A design is a process-lifetime constant (an ID and a frame function). The
// registry holds a BuiltinComposition per design; build() copies the props,
// the config and the schedule into a BuiltinRenderer that points at the same
// constant, so the renderer stays valid whatever happens to the registry.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "composition/composition.h"
#include "model/color.h"
#include "model/scene_node.h"
#include "model/time_event.h"
#include "model/video_config.h"

namespace orvane::composition {

class BuiltinRenderer;

// One built-in design. `render` must be safe for concurrent calls: it reads
// the renderer and builds the frame's nodes, nothing else.
struct BuiltinDesign {
  std::string_view id;
  std::expected<model::NodeList, CompositionError> (*render)(const BuiltinRenderer& renderer,
                                                             std::uint32_t frame);
};

// The frame renderer of every built-in: immutable after build, so the frame
// workers may call it concurrently.
class BuiltinRenderer final : public FrameRenderer {
 public:
  BuiltinRenderer(model::TimeEventSchedule events, nlohmann::json props,
                  const BuiltinDesign& design, const model::VideoConfig& config)
      : events_(std::move(events)), props_(std::move(props)), design_(&design), config_(config) {}

  [[nodiscard]] std::expected<model::NodeList, CompositionError> render_frame(
      std::uint32_t frame) const override {
    return design_->render(*this, frame);
  }
  // Built-ins leave the audio mix to the render driver.
  [[nodiscard]] std::expected<std::optional<std::vector<model::AudioTrack>>, CompositionError>
  audio_tracks() const override {
    return std::nullopt;
  }

  [[nodiscard]] const model::TimeEventSchedule& events() const { return events_; }
  [[nodiscard]] const nlohmann::json& props() const { return props_; }
  [[nodiscard]] const BuiltinDesign& design() const { return *design_; }
  [[nodiscard]] const model::VideoConfig& config() const { return config_; }

 private:
  model::TimeEventSchedule events_;
  nlohmann::json props_;
  const BuiltinDesign* design_;
  model::VideoConfig config_;
};

class BuiltinComposition final : public Composition {
 public:
  explicit BuiltinComposition(const BuiltinDesign& design) : design_(&design) {}

  [[nodiscard]] std::string_view id() const override { return design_->id; }
  // Never fails.
  [[nodiscard]] std::expected<std::unique_ptr<FrameRenderer>, CompositionError> build_with_events(
      const nlohmann::json& props, const model::VideoConfig& config,
      model::TimeEventSchedule events) const override {
    return std::make_unique<BuiltinRenderer>(std::move(events), props, *design_, config);
  }

 private:
  const BuiltinDesign* design_;
};

// ---------------------------------------------------------------------------
// Prop readers. Props of the wrong shape never fail a frame: every read falls
// back to its default.

// The string at props[key] exactly as given, when it is a string that is not
// empty after trimming Unicode white space; otherwise `fallback`.
[[nodiscard]] std::string string_prop(const nlohmann::json& props, std::string_view key,
                                      std::string_view fallback);

// The colour at props[key] when it is a string that model::parse_hex_rgba
// accepts as written (untrimmed); otherwise `fallback`.
[[nodiscard]] model::Color color_prop(const nlohmann::json& props, std::string_view key,
                                      model::Color fallback);

// ---------------------------------------------------------------------------
// Notation of the designs.

// The progress p of `frame`: 0 at frame 0, exactly 1 from the last frame on
// (last = duration - 1, but at least 1), in f32.
[[nodiscard]] float frame_progress(std::uint32_t frame, std::uint32_t duration_in_frames);

// W and H (the frame size as f32) and the progress p of `frame`, the
// quantities every design derives its geometry from.
struct FrameBasis {
  float w = 0.0f;
  float h = 0.0f;
  float p = 0.0f;
};
[[nodiscard]] FrameBasis frame_basis(const model::VideoConfig& config, std::uint32_t frame);

// The colour 0xRRGGBB with alpha byte `alpha` ("#RRGGBB alpha N").
[[nodiscard]] constexpr model::Color rgb(std::uint32_t hex, std::uint8_t alpha = 255) {
  return model::Color{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                      static_cast<std::uint8_t>(hex), alpha};
}

// `color` with its alpha byte replaced by the integer part of alpha x k,
// clamped to 0..255 (an opaque colour x 0.12 gives alpha 30).
[[nodiscard]] model::Color scale_alpha(model::Color color, float k);

inline constexpr float kPi = 3.1415927f;
inline constexpr float kTwoPi = 6.2831855f;

}  // namespace orvane::composition
