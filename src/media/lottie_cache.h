// Lottie animations of one render (rlottie): each file read and parsed once
// per canonical path, each rendered frame kept in a frame cache of 512 MiB.
// One per native renderer; frame workers call render_lottie_frame()
// concurrently.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/strict_json.h"
#include "media/asset_sandbox.h"
#include "media/frame_cache.h"
#include "model/render_error.h"
#include "model/scene_node.h"

namespace orvane::media {

inline constexpr std::uint64_t kLottieFrameCacheBytes = 536870912;  // 512 MiB
// A rendered canvas may not have more pixels than drawing accepts for a box
// (4096 x 4096); a larger request fails instead of allocating without bound.
inline constexpr std::uint64_t kLottieMaxCanvasPixels = 16777216;

// The shapes the renderer builds for repeaters, nested repeaters multiplying
// (a repeater of 100 copies around one of 100 makes 10,100): the renderer
// builds every copy up front, so 10,000,000 copies in a file of 738 bytes took
// gigabytes. More than this fails as MediaAsset before the renderer sees it.
inline constexpr double kLottieMaxRepeaterCopies = 100000;

struct LottieEntry;

class LottieCache {
 public:
  LottieCache();
  ~LottieCache();
  LottieCache(const LottieCache&) = delete;
  LottieCache& operator=(const LottieCache&) = delete;

  // The animation at `time_secs` (already multiplied by the node's speed)
  // mapped by `mode`, rendered whole-frame at the largest scale that fits
  // width x height while keeping the animation's aspect ratio, as straight
  // alpha. `Once` past the end gives a 1x1 transparent image. Errors are
  // ImageAsset ("failed to read Lottie file: {}", "failed to parse Lottie
  // JSON: {}", "Lottie render error: {}", ...), MediaAsset for too many
  // repeater copies, or the sandbox's SecurityViolation.
  [[nodiscard]] std::expected<SharedImage, model::RenderError> render_frame(
      std::string_view source, std::uint32_t width, std::uint32_t height, double time_secs,
      model::LoopMode mode, const AssetRoots& roots);

  [[nodiscard]] FrameCache& frames() { return frames_; }

 private:
  std::expected<std::shared_ptr<const LottieEntry>, model::RenderError> entry_for(
      const std::string& canonical);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const LottieEntry>> animations_;
  FrameCache frames_{kLottieFrameCacheBytes};
};

// The shapes the repeaters of an animation object make (see
// kLottieMaxRepeaterCopies): within a shape list a repeater copies everything
// before it, repeaters in groups multiply with those around them, and a
// precomposition counts once for every layer that shows it. A copy count is
// the largest value of the repeater's "c" over its keyframes. Exposed for its
// tables of cases.
[[nodiscard]] double lottie_repeater_copies(const base::JsonValue& animation);

// The frame number (in the animation's own frames, ip..op) shown at `time_secs`
// for an animation of `duration_frames` at `fps` starting at `in_point`; nothing
// for `Once` at or past the end. Exposed for its tables of cases.
[[nodiscard]] std::optional<float> lottie_frame_number(double time_secs, model::LoopMode mode,
                                                       float in_point, float out_point,
                                                       float duration_frames, float fps);

}  // namespace orvane::media
