// What the output writers are given and how they report back: the options of
// a video writer, the observer bundle with the shared cancel flag and time-out,
// the render event, the progress lines on standard error, and the checks every
// video writer runs before it starts FFmpeg. Built by the render driver; read
// by the writers and the FFmpeg argument builder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/audio_track.h"
#include "model/progress_event.h"
#include "model/render_error.h"
#include "render/render_config.h"

namespace orvane::render {

// Sent once by a video writer after FFmpeg exited with status 0.
struct RenderEvent {
  std::string backend;  // "native" or "browser"
  double elapsed_ms = 0.0;
  double fps = 0.0;
  std::uint32_t frames = 0;
  std::uint32_t width = 0;  // output (scaled) size
  std::uint32_t height = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  double browser_request_ms = 0.0;
};

using ProgressObserver = std::function<void(const model::ProgressEvent&)>;
using EncodeObserver = std::function<void(std::uint32_t completed, std::uint32_t total)>;
using EventObserver = std::function<void(const RenderEvent&)>;

// Copies share the callables and the cancel flag (shared handles), so a cancel
// set through any copy is seen by all, and a callable holding a resource that
// must not be copied freely (a Python object) is never copied.
struct RenderCallbacks {
  std::shared_ptr<const ProgressObserver> on_progress;
  std::shared_ptr<const EncodeObserver> on_encode;
  std::shared_ptr<const EventObserver> on_event;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Bounds one writer call, measured from the writer's start instant.
  std::optional<std::chrono::nanoseconds> timeout;
};

using Clock = std::chrono::steady_clock;

// The check of every check point: the cancel flag first, then the time-out.
// nullopt when the render may go on, else Cancelled or Timeout.
std::optional<model::RenderError> stop_requested(const RenderCallbacks& callbacks,
                                                 Clock::time_point start);

// Milliseconds since `start` as a float: (seconds + nanoseconds / 1e9) * 1000.
double elapsed_ms_since(Clock::time_point start);

struct RenderOptions {
  std::string output;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0.0;
  std::uint32_t frame_count = 0;
  std::uint32_t frame_start = 0;
  std::uint32_t frame_step = 1;
  double scale = 1.0;
  VideoCodec codec = VideoCodec::H264;
  HwAccel hw_accel = HwAccel::Auto;
  std::uint32_t crf = 18;
  std::string preset = "fast";
  std::vector<model::AudioTrack> audio_tracks;
  std::optional<std::vector<std::string>> asset_roots;  // absent: any existing path
  std::optional<std::size_t> concurrency;               // absent: available parallelism
  RenderCallbacks callbacks;

  static RenderOptions make(std::uint32_t width, std::uint32_t height, std::uint32_t frame_count,
                            std::string output, double fps);
  RenderOptions with_quality(std::uint32_t crf, std::string preset) &&;
  RenderOptions with_audio_tracks(std::vector<model::AudioTrack> tracks) &&;
  RenderOptions with_callbacks(RenderCallbacks callbacks) &&;
  RenderOptions with_asset_roots(std::optional<std::vector<std::string>> roots) &&;
};

// A copy that owns its own texts and lists (output, preset, audio tracks,
// asset roots) and shares the callbacks and the cancel flag with `options`, so
// a cancel set through either is seen by both. The time-out is copied.
[[nodiscard]] RenderOptions clone_render_options(const RenderOptions& options);

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// width x scale by height x scale, each rounded half away from zero. Init
// "render scale must be finite and positive" or "render scale produces
// dimensions outside the supported range" (a side outside 1..4294967295).
[[nodiscard]] std::expected<OutputSize, model::RenderError> scaled_output_size(
    std::uint32_t width, std::uint32_t height, double scale);

// Calls on_event with the event when it is set.
void emit_render_event(const std::shared_ptr<const EventObserver>& on_event,
                       const RenderEvent& event);

// The checks before FFmpeg starts, in order; the first failure is returned.
// Audio tracks are checked last with validate_audio_tracks(), whose resolved
// source paths are returned.
[[nodiscard]] std::expected<std::vector<std::string>, model::RenderError> validate_render_options(
    const RenderOptions& options);

// Each track in order: its source resolved in the sandbox (the error returned
// unchanged), then start_from, timeline_start, duration, volume,
// playback_rate and the volume keyframes ("Media asset error for {src}: ...").
// On success returns the resolved (canonical, absolute) source path of each
// track, which is what FFmpeg is given.
[[nodiscard]] std::expected<std::vector<std::string>, model::RenderError> validate_audio_tracks(
    const std::vector<model::AudioTrack>& tracks,
    const std::optional<std::vector<std::string>>& asset_roots);

// The line for completed c of total t when it is due (c == t or c a multiple
// of 30), else nullopt: "[*] [Orvane Progress] 30 / 45 frames (66.7%)...\n".
std::optional<std::string> progress_line(std::uint32_t completed, std::uint32_t total);
std::optional<std::string> encode_line(std::uint32_t completed, std::uint32_t total);

// Observers printing those lines to standard error, each line in one write,
// after calling `inner` (when given) with the same arguments. A line that
// cannot be written is dropped: progress text is not worth failing a render.
ProgressObserver render_progress_banner(std::shared_ptr<const ProgressObserver> inner = nullptr);
EncodeObserver encode_progress_banner(std::shared_ptr<const EncodeObserver> inner = nullptr);

}  // namespace orvane::render
