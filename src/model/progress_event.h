// Progress of a render, one event per written frame. Sent by the writers to
// the progress observer (progress lines, the Python callback bridge).
#pragma once

#include <cstdint>

namespace orvane::model {

struct ProgressEvent {
  std::uint32_t completed_frames = 0;  // frames written so far, 1-based
  std::uint32_t total_frames = 0;
  std::uint32_t frame = 0;  // composition frame number just written

  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

}  // namespace orvane::model
