// The video settings a composition is built with, copied by value into every
// frame renderer. Made by the render driver from the render request.
#pragma once

#include <cstdint>

namespace orvane::model {

struct VideoConfig {
  double fps = 30.0;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  // Length of the composition (the render's duration, not its frame range).
  std::uint32_t duration_in_frames = 180;

  friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

}  // namespace orvane::model
