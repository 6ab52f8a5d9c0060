// The stand-in for a composition that only the browser workers know: it
// carries the name the render asked for, draws nothing and has no audio, so a
// browser render of such a name goes ahead and every frame comes from the
// workers, which receive the name in each request. Stateless, so safe to call
// from any number of threads.
#pragma once

#include <string>
#include <string_view>

#include "composition/composition.h"

namespace orvane::browser {

class PlaceholderComposition final : public composition::Composition {
 public:
  explicit PlaceholderComposition(std::string name) : name_(std::move(name)) {}

  std::string_view id() const override { return name_; }
  // Ignores its arguments; never fails. Each frame is an empty node list and
  // the audio track list is absent.
  std::expected<std::unique_ptr<composition::FrameRenderer>, composition::CompositionError>
  build_with_events(const nlohmann::json& props, const model::VideoConfig& config,
                    model::TimeEventSchedule events) const override;

 private:
  std::string name_;
};

}  // namespace orvane::browser
