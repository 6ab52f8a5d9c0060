// Volume keyframes that lower background music while someone speaks: the
// computation behind the Python function calculate_ducking. Pure; never fails.
#pragma once

#include <span>
#include <vector>

#include "model/audio_track.h"

namespace orvane::media {

struct SpeechInterval {
  double start = 0.0;  // seconds
  double end = 0.0;
};

struct DuckingSettings {
  double base_volume = 0.8;         // volume outside speech
  double duck_volume = 0.15;        // volume during speech
  double attack_secs = 0.25;        // fade-down time before speech starts
  double release_secs = 0.40;       // fade-up time after speech ends
  double hold_threshold_secs = 0.35;  // gaps up to this long stay ducked
};

// Keyframes sorted by time, to be interpolated linearly by the caller. Empty
// when `total_duration` is not above 0. Speech is clipped to 0..total_duration,
// so no keyframe lies beyond the track's end.
[[nodiscard]] std::vector<model::VolumeKeyframe> ducking_keyframes(
    std::span<const SpeechInterval> intervals, double total_duration,
    const DuckingSettings& settings);

}  // namespace orvane::media
