/*
 * Checks the volume curve that ducking_keyframes builds from speech intervals, a track length and
 * settings: the base volume outside speech and a lower one during it, joined by fades. The table
 * runs with default settings, so its numbers pin those defaults too. The second test passes its
 * own settings and expects different fade times and volumes.
 */
#include "media/ducking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::media {
namespace {

using Keys = std::vector<model::VolumeKeyframe>;

TEST(Ducking, BuildsKeyframes) {
  struct Case {
    const char* name;
    std::vector<SpeechInterval> intervals;
    double total;
    Keys expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Speech from 2 to 4 leaves 0.8 at 1.75, a quarter second early, reaches 0.15 at 2, and is back
  // at 0.8 at 4.4, which is 0.40 after the end. With a gap of 0.5 the next fade starts at 2.25,
  // before the last one ends at 2.4, and both points stay in time order.
  const Case kCases[] = {
      {"no interval", {}, 10, {{0, 0.8}, {10, 0.8}}},
      {"zero duration", {{2, 4}}, 0, {}},
      {"negative duration", {}, -1, {}},
      {"one interval", {{2, 4}}, 10,
       {{0, 0.8}, {1.75, 0.8}, {2, 0.15}, {4, 0.15}, {4.0 + 0.40, 0.8}, {10, 0.8}}},
      {"gap of 0.3 is bridged", {{1, 2}, {2.3, 3}}, 10,
       {{0, 0.8}, {0.75, 0.8}, {1, 0.15}, {3, 0.15}, {3.0 + 0.40, 0.8}, {10, 0.8}}},
      {"gap of 0.5 interleaves the fades", {{1, 2}, {2.5, 3}}, 10,
       {{0, 0.8}, {0.75, 0.8}, {1, 0.15}, {2, 0.15}, {2.25, 0.8}, {2.0 + 0.40, 0.8},
        {2.5, 0.15}, {3, 0.15}, {3.0 + 0.40, 0.8}, {10, 0.8}}},
      {"unsorted input", {{2.5, 3}, {1, 2}}, 10,
       {{0, 0.8}, {0.75, 0.8}, {1, 0.15}, {2, 0.15}, {2.25, 0.8}, {2.0 + 0.40, 0.8},
        {2.5, 0.15}, {3, 0.15}, {3.0 + 0.40, 0.8}, {10, 0.8}}},
      {"speech from 0 collapses to the lower volume", {{0, 1}}, 10,
       {{0, 0.15}, {1, 0.15}, {1.4, 0.8}, {10, 0.8}}},
      {"reversed interval is reordered", {{5, 3}}, 10,
       {{0, 0.8}, {2.75, 0.8}, {3, 0.15}, {5, 0.15}, {5.4, 0.8}, {10, 0.8}}},
      {"negative start and empty intervals dropped", {{-1, 2}, {4, 4}}, 10, {{0, 0.8}, {10, 0.8}}},
      {"NaN side takes the other value", {{nan, 2}}, 10, {{0, 0.8}, {10, 0.8}}},
      // Speech after the end of the track is clipped away, and speech running
      // past it stops there: no keyframe lies beyond the track.
      {"speech after the end", {{12, 13}}, 10, {{0, 0.8}, {10, 0.8}}},
      {"speech across the end", {{8, 13}}, 10, {{0, 0.8}, {7.75, 0.8}, {8, 0.15}, {10, 0.15}}},
      {"release cut at the end", {{9, 9.8}}, 10,
       {{0, 0.8}, {8.75, 0.8}, {9, 0.15}, {9.8, 0.15}, {10, 0.8}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ducking_keyframes(c.intervals, c.total, DuckingSettings{}), c.expected);
  }
}

TEST(Ducking, UsesTheGivenSettings) {
  const DuckingSettings settings{.base_volume = 1.0, .duck_volume = 0.5, .attack_secs = 1.0,
                                 .release_secs = 2.0, .hold_threshold_secs = 0.0};
  const std::vector<SpeechInterval> speech{{3, 4}, {4, 5}};  // touching: merged at threshold 0
  // The merged speech is 3 to 5, so the fades run from 3 - 1 = 2 and until 5 + 2 = 7.
  EXPECT_EQ(ducking_keyframes(speech, 20, settings),
            (Keys{{0, 1.0}, {2, 1.0}, {3, 0.5}, {5, 0.5}, {7, 1.0}, {20, 1.0}}));
}

}  // namespace
}  // namespace orvane::media
