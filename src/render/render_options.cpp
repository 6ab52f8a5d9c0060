#include "render/render_options.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <utility>

#include "base/number_text.h"
#include "media/asset_sandbox.h"

namespace orvane::render {

using model::RenderError;

std::optional<RenderError> stop_requested(const RenderCallbacks& callbacks,
                                          Clock::time_point start) {
  if (callbacks.cancel && callbacks.cancel->load()) return RenderError::cancelled();
  if (callbacks.timeout) {
    auto now = Clock::now();
    auto elapsed = now > start ? now - start : Clock::duration::zero();
    if (elapsed >= *callbacks.timeout) return RenderError::timeout();
  }
  return std::nullopt;
}

double elapsed_ms_since(Clock::time_point start) {
  auto now = Clock::now();
  auto elapsed = now > start ? now - start : Clock::duration::zero();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  double seconds = static_cast<double>(ns / 1000000000) +
                   static_cast<double>(ns % 1000000000) / 1000000000.0;
  return seconds * 1000.0;
}

RenderOptions RenderOptions::make(std::uint32_t width, std::uint32_t height,
                                  std::uint32_t frame_count, std::string output, double fps) {
  RenderOptions o;
  o.output = std::move(output);
  o.width = width;
  o.height = height;
  o.frame_count = frame_count;
  o.fps = fps;
  return o;
}

RenderOptions clone_render_options(const RenderOptions& options) {
  // The members are values and shared handles: a member-wise copy is exactly
  // the deep copy with shared callbacks.
  return options;
}

RenderOptions RenderOptions::with_quality(std::uint32_t new_crf, std::string new_preset) && {
  crf = new_crf;
  preset = std::move(new_preset);
  return std::move(*this);
}

RenderOptions RenderOptions::with_audio_tracks(std::vector<model::AudioTrack> tracks) && {
  audio_tracks = std::move(tracks);
  return std::move(*this);
}

RenderOptions RenderOptions::with_callbacks(RenderCallbacks new_callbacks) && {
  callbacks = std::move(new_callbacks);
  return std::move(*this);
}

RenderOptions RenderOptions::with_asset_roots(std::optional<std::vector<std::string>> roots) && {
  asset_roots = std::move(roots);
  return std::move(*this);
}

std::expected<OutputSize, RenderError> scaled_output_size(std::uint32_t width,
                                                          std::uint32_t height, double scale) {
  if (!std::isfinite(scale) || !(scale > 0.0))
    return std::unexpected(RenderError::init("render scale must be finite and positive"));
  const double w = std::round(static_cast<double>(width) * scale);
  const double h = std::round(static_cast<double>(height) * scale);
  constexpr double kMax = 4294967295.0;
  if (!(w >= 1.0 && w <= kMax && h >= 1.0 && h <= kMax))
    return std::unexpected(
        RenderError::init("render scale produces dimensions outside the supported range"));
  return OutputSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

void emit_render_event(const std::shared_ptr<const EventObserver>& on_event,
                       const RenderEvent& event) {
  if (on_event && *on_event) (*on_event)(event);
}

std::expected<std::vector<std::string>, RenderError> validate_render_options(
    const RenderOptions& o) {
  auto size = scaled_output_size(o.width, o.height, o.scale);
  if (!size) return std::unexpected(size.error());
  if (!std::isfinite(o.fps) || !(o.fps > 0.0))
    return std::unexpected(RenderError::init("render FPS must be finite and positive"));
  if (o.frame_count < 1)
    return std::unexpected(RenderError::init("render duration must contain at least one frame"));
  if (o.frame_step < 1)
    return std::unexpected(RenderError::init("render frame step must be greater than zero"));
  const std::uint64_t last = std::uint64_t{o.frame_start} +
                             std::uint64_t{o.frame_count - 1} * std::uint64_t{o.frame_step};
  if (last > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(RenderError::init("render frame range overflows u32"));
  if (o.codec == VideoCodec::Gif) {
    if (!o.audio_tracks.empty())
      return std::unexpected(RenderError::scene("GIF output does not support audio tracks"));
  } else {
    if (size->width % 2 != 0 || size->height % 2 != 0)
      return std::unexpected(RenderError::init("video render width and height must be even"));
    std::optional<std::uint32_t> max;
    if (o.codec == VideoCodec::H264 || o.codec == VideoCodec::H265) max = 51;
    if (o.codec == VideoCodec::Vp9 || o.codec == VideoCodec::Av1) max = 63;
    if (max && o.crf > *max)
      return std::unexpected(RenderError::init(
          "CRF " + std::to_string(o.crf) + " exceeds the " + std::string(codec_name(o.codec)) +
          " maximum of " + std::to_string(*max)));
  }
  return validate_audio_tracks(o.audio_tracks, o.asset_roots);
}

std::expected<std::vector<std::string>, RenderError> validate_audio_tracks(
    const std::vector<model::AudioTrack>& tracks,
    const std::optional<std::vector<std::string>>& asset_roots) {
  std::vector<std::string> resolved;
  resolved.reserve(tracks.size());
  for (const model::AudioTrack& t : tracks) {
    auto path = media::resolve_asset_path(asset_roots, t.src);
    if (!path) return std::unexpected(path.error());
    auto fail = [&t](const char* reason) {
      return std::unexpected(RenderError::media_asset(t.src, reason));
    };
    auto in = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    // -0.0 >= 0.0 holds, so negative zero passes.
    if (!std::isfinite(t.start_from) || !(t.start_from >= 0.0))
      return fail("start_from must be finite and non-negative");
    if (!std::isfinite(t.timeline_start) || !(t.timeline_start >= 0.0))
      return fail("timeline_start must be finite and non-negative");
    if (t.duration && (!std::isfinite(*t.duration) || !(*t.duration > 0.0)))
      return fail("duration must be finite and positive");
    if (!in(t.volume, 0.0, 1.0)) return fail("volume must be between 0.0 and 1.0");
    if (!in(t.playback_rate, 0.5, 2.0)) return fail("playback_rate must be between 0.5 and 2.0");
    for (const model::VolumeKeyframe& k : t.volume_keyframes) {
      if (!std::isfinite(k.time) || !(k.time >= 0.0))
        return fail("volume keyframe time must be finite and non-negative");
      if (!in(k.gain, 0.0, 1.0)) return fail("volume keyframe gain must be between 0.0 and 1.0");
    }
    resolved.push_back(std::move(*path));
  }
  return resolved;
}

namespace {

std::optional<std::string> banner_line(const char* label, std::uint32_t c, std::uint32_t t) {
  if (c != t && c % 30 != 0) return std::nullopt;
  const double percent =
      t == 0 ? 100.0 : static_cast<double>(c) * 100.0 / static_cast<double>(t);
  return std::string("[*] [Orvane ") + label + "] " + std::to_string(c) + " / " +
         std::to_string(t) + " frames (" + base::fixed(percent, 1) + "%)...\n";
}

// One write(2) per line so that lines never interleave; a failed or short
// write is not retried beyond interruptions.
void write_stderr(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> progress_line(std::uint32_t completed, std::uint32_t total) {
  return banner_line("Progress", completed, total);
}

std::optional<std::string> encode_line(std::uint32_t completed, std::uint32_t total) {
  return banner_line("Encoding", completed, total);
}

ProgressObserver render_progress_banner(std::shared_ptr<const ProgressObserver> inner) {
  return [inner = std::move(inner)](const model::ProgressEvent& event) {
    if (inner && *inner) (*inner)(event);
    if (auto line = progress_line(event.completed_frames, event.total_frames)) write_stderr(*line);
  };
}

EncodeObserver encode_progress_banner(std::shared_ptr<const EncodeObserver> inner) {
  return [inner = std::move(inner)](std::uint32_t completed, std::uint32_t total) {
    if (inner && *inner) (*inner)(completed, total);
    if (auto line = encode_line(completed, total)) write_stderr(*line);
  };
}

}  // namespace orvane::render
