// Margins that short-video platforms cover with their own interface, and the
// classic action-safe and title-safe margins, scaled to a frame size.
//
// Used by the module function get_safe_area_insets and the script function
// safe_area_insets. All arithmetic is in 32-bit floats.
#pragma once

#include <string_view>

namespace orvane::animation {

struct SafeAreaInsets {
  float top = 0.0f;
  float bottom = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
};

// `platform` is lower-cased (full Unicode case mapping, no trimming) and
// matched exactly: "reels"/"instagram", "shorts"/"youtube", "action" (5 % of
// each dimension), "title" (10 %); any other name gets the TikTok margins. The
// platform margins are designed for a 1080 x 1920 frame and scale with
// width / 1080 and height / 1920. Negative or NaN insets become 0.
SafeAreaInsets safe_area_insets(std::string_view platform, float width, float height);

}  // namespace orvane::animation
