// Lottie animations of one render (rlottie): each file read and parsed once
// per canonical path, each rendered frame kept in a frame cache of 512 MiB.
// One per native renderer; frame workers call render_lottie_frame()
// concurrently.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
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

// What the renderer (rlottie) builds up front for an animation is bounded
// before it sees the file: it ends the process when an allocation fails (it is
// built without exceptions, so no caller can catch its std::bad_alloc), and a
// few hundred bytes asked it for gigabytes. Both bounds fail as MediaAsset.
// The copies repeaters make, nested repeaters multiplying (a repeater of 100
// copies around one of 100 makes 10,100; 10,000,000 copies in 580 bytes took
// gigabytes):
inline constexpr double kLottieMaxRepeaterCopies = 100000;
// The layers and shape items built, repeaters and precompositions shown by
// several layers multiplying (17 KB of precompositions each shown ten times,
// seven deep, asked for 10,000,000 layers); a few hundred bytes each.
inline constexpr double kLottieMaxObjects = 200000;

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
  // JSON: {}", "Lottie render error: {}", ...), MediaAsset for an animation
  // over kLottieMaxRepeaterCopies or kLottieMaxObjects, or the sandbox's
  // SecurityViolation.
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

// What the renderer builds for an animation object: within a shape list a
// repeater copies everything before it, repeaters in groups multiply with
// those around them, and a precomposition counts once for every layer that
// shows it. A copy count is the largest value of the repeater's "c" over its
// keyframes. Exposed for its tables of cases.
struct LottieBuildCount {
  double copies = 0;   // made by repeaters (kLottieMaxRepeaterCopies)
  double objects = 0;  // layers and shape items, copies included (kLottieMaxObjects)
  friend bool operator==(const LottieBuildCount&, const LottieBuildCount&) = default;
};
[[nodiscard]] LottieBuildCount lottie_build_count(const base::JsonValue& animation);

// The frame number (in the animation's own frames, ip..op) shown at `time_secs`
// for an animation of `duration_frames` at `fps` starting at `in_point`; nothing
// for `Once` at or past the end. Exposed for its tables of cases.
[[nodiscard]] std::optional<float> lottie_frame_number(double time_secs, model::LoopMode mode,
                                                       float in_point, float out_point,
                                                       float duration_frames, float fps);

}  // namespace orvane::media
