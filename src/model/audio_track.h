// One input of a video's audio mix. Made by a frame renderer that manages its
// own audio, by the render driver from the scenes' Audio nodes and from the
// request's audio files; read by the FFmpeg argument builder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::model {

// A point of a volume envelope: time in seconds on the output timeline, gain
// factor (valid from 0 to 1).
struct VolumeKeyframe {
  double time = 0.0;
  double gain = 0.0;

  friend bool operator==(const VolumeKeyframe&, const VolumeKeyframe&) = default;
};

struct AudioTrack {
  std::string src{};                               // as the scene node names it, or a file path
  std::optional<double> duration{};                // seconds; absent = no limit of its own
  std::vector<VolumeKeyframe> volume_keyframes{};  // empty = constant volume
  double start_from = 0.0;                         // seconds into the source
  double timeline_start = 0.0;                     // seconds on the output timeline
  double volume = 1.0;                             // multiplies the envelope's gains
  double playback_rate = 1.0;
  bool loop = false;

  friend bool operator==(const AudioTrack&, const AudioTrack&) = default;
};

}  // namespace orvane::model
