/*
 * Builds a volume curve that dips during speech. Intervals are put in order, cut at the track's
 * end, sorted and merged across short gaps. Each merged stretch then yields up to four keyframes:
 * fade start, ducked start, ducked end and fade end. A last sort and collapse leave keyframes in
 * time order and at least a millisecond apart.
 */
#include "media/ducking.h"

#include <algorithm>
#include <cmath>

namespace orvane::media {
namespace {

// Keyframes closer than this are one keyframe.
constexpr double kCollapseSecs = 0.001;

// min/max that take the other value when one side is NaN.
double lower(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double upper(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

std::vector<model::VolumeKeyframe> ducking_keyframes(std::span<const SpeechInterval> intervals,
                                                     double total_duration,
                                                     const DuckingSettings& settings) {
  const double total = total_duration;
  const double base = settings.base_volume;
  const double duck = settings.duck_volume;
  // Written as a negation so that a NaN duration also returns an empty list.
  if (!(total > 0.0)) return {};

  std::vector<SpeechInterval> kept;
  for (const SpeechInterval& interval : intervals) {
    const double start = lower(interval.start, interval.end);
    // Clip to the track: speech after its end cannot duck anything.
    const double end = std::min(upper(interval.start, interval.end), total);
    if (end > start && start >= 0.0) kept.push_back({start, end});
  }
  if (kept.empty()) return {{0.0, base}, {total, base}};

  std::stable_sort(kept.begin(), kept.end(),
                   [](const SpeechInterval& a, const SpeechInterval& b) { return a.start < b.start; });

  std::vector<SpeechInterval> merged;
  SpeechInterval current = kept.front();
  for (std::size_t i = 1; i < kept.size(); ++i) {
    // With a hold of 0.35, speech at 1 to 2 and 2.3 to 3 becomes 1 to 3, since 2.35 reaches 2.3.
    // The max below keeps the longer end when one interval lies inside another.
    if (current.end + settings.hold_threshold_secs >= kept[i].start) {
      current.end = std::max(current.end, kept[i].end);
    } else {
      merged.push_back(current);
      current = kept[i];
    }
  }
  merged.push_back(current);

  std::vector<model::VolumeKeyframe> keys{{0.0, base}};
  for (const SpeechInterval& speech : merged) {
    const double duck_start = std::min(speech.start, total);
    const double duck_end = std::min(speech.end, total);
    const double release_end = std::min(speech.end + settings.release_secs, total);
    const double attack_start = std::max(speech.start - settings.attack_secs, 0.0);
    // With default settings, speech from 1 to 3 in a 10-second track gives 0.8 at 0.75, 0.15 at 1
    // and 3, and 0.8 at 3.4. An attack clamped to 0 needs no key, as the list already opens with
    // one there.
    if (attack_start > 0.0) keys.push_back({attack_start, base});
    keys.push_back({duck_start, duck});
    if (duck_end > duck_start) keys.push_back({duck_end, duck});
    if (release_end > duck_end) keys.push_back({release_end, base});
  }
  if (total > keys.back().time) keys.push_back({total, base});

  // Neighbouring fades can overlap: speech ending at 2 releases until 2.4, while speech starting
  // at 2.5 begins its attack at 2.25.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const model::VolumeKeyframe& a, const model::VolumeKeyframe& b) {
                     return a.time < b.time;
                   });

  std::vector<model::VolumeKeyframe> collapsed;
  for (const model::VolumeKeyframe& key : keys) {
    if (!collapsed.empty() && std::abs(key.time - collapsed.back().time) < kCollapseSecs) {
      // The lower gain wins, so speech starting at 0 replaces the opening base volume with the
      // ducked one.
      collapsed.back().gain = std::min(collapsed.back().gain, key.gain);
      continue;
    }
    collapsed.push_back(key);
  }
  return collapsed;
}

}  // namespace orvane::media
