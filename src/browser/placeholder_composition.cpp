/*
 * Backs a composition with a renderer that answers each frame number with an empty node list and
 * keeps nothing from the props, configuration or events passed to the build.
 */
#include "browser/placeholder_composition.h"

namespace orvane::browser {
namespace {

class PlaceholderRenderer final : public composition::FrameRenderer {
 public:
  std::expected<model::NodeList, composition::CompositionError> render_frame(
      std::uint32_t) const override {
    return model::NodeList{};
  }
  std::expected<std::optional<std::vector<model::AudioTrack>>, composition::CompositionError>
  audio_tracks() const override {
    // An absent list, which callers can tell from a present but empty one.
    return std::nullopt;
  }
};

}  // namespace

std::expected<std::unique_ptr<composition::FrameRenderer>, composition::CompositionError>
PlaceholderComposition::build_with_events(const nlohmann::json&, const model::VideoConfig&,
                                          model::TimeEventSchedule) const {
  return std::make_unique<PlaceholderRenderer>();
}

}  // namespace orvane::browser
