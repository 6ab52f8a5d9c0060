#include "animation/safe_area.h"

#include <algorithm>
#include <string>

#include "base/case_mapping.h"

namespace orvane::animation {
namespace {

// Margins in pixels of the 1080 x 1920 reference frame.
struct PlatformMargins {
  float top;
  float bottom;
  float left;
  float right;
};

constexpr PlatformMargins kTikTok{120.0f, 340.0f, 40.0f, 120.0f};
constexpr PlatformMargins kReels{140.0f, 360.0f, 40.0f, 120.0f};
constexpr PlatformMargins kShorts{120.0f, 380.0f, 40.0f, 140.0f};
constexpr float kReferenceWidth = 1080.0f;
constexpr float kReferenceHeight = 1920.0f;

// max(v, 0) with a NaN v giving 0.
float non_negative(float v) { return std::max(0.0f, v); }

}  // namespace

SafeAreaInsets safe_area_insets(std::string_view platform, float width, float height) {
  // Lower-casing shrinks a character to no less than a third of its UTF-8
  // length, so a name this long cannot match a table entry (at most 9 bytes).
  const std::string name = platform.size() <= 64 ? base::unicode_lower(platform) : std::string();
  SafeAreaInsets insets;
  if (name == "action" || name == "title") {
    const float fraction = name == "action" ? 0.05f : 0.1f;
    insets = {fraction * height, fraction * height, fraction * width, fraction * width};
  } else {
    PlatformMargins margins = kTikTok;
    if (name == "reels" || name == "instagram") margins = kReels;
    if (name == "shorts" || name == "youtube") margins = kShorts;
    const float sx = width / kReferenceWidth;
    const float sy = height / kReferenceHeight;
    insets = {margins.top * sy, margins.bottom * sy, margins.left * sx, margins.right * sx};
  }
  return {non_negative(insets.top), non_negative(insets.bottom), non_negative(insets.left),
          non_negative(insets.right)};
}

}  // namespace orvane::animation
