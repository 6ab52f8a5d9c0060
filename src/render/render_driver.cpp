#include "render/render_driver.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include <nlohmann/json.hpp>

#include "base/decimal_text.h"
#include "base/os_error.h"
#include "base/owned_names.h"
#include "base/strict_json.h"
#include "base/temporary_file.h"
#include "base/unique_fd.h"
#include "base/utf8_text.h"
#include "media/image_cache.h"
#include "render/audio_collection.h"
#include "render/browser_output.h"
#include "render/first_frame_slot.h"
#include "render/native_backend.h"
#include "render/still_writer.h"
#include "render/video_writer.h"
#include "script/rhai_composition.h"

namespace orvane::render {
namespace {

RenderFailure failure(std::string text) { return RenderFailure{std::move(text)}; }

// "{:#}" of a RenderError: its message, then its cause.
RenderFailure failure(const model::RenderError& error) {
  std::string text = model::message(error);
  if (auto cause = model::source_message(error)) text += ": " + *cause;
  return RenderFailure{std::move(text)};
}

std::optional<std::string> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// Thrown by the parse callback of read_props; caught there.
struct PropsTooDeep {};

// The props text; a text longer than kMaxPropsBytes is not read beyond the
// limit (empty optional). Errors are errno values.
std::expected<std::optional<std::string>, int> read_props_text(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(errno);
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kMaxPropsBytes)
    return std::nullopt;
  // Read in pieces up to one byte past the limit: a file that grows, or one
  // that is not a regular file, is held to the limit too.
  std::string text;
  if (S_ISREG(status.st_mode)) text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  while (text.size() <= kMaxPropsBytes) {
    const std::size_t want = std::min(sizeof buffer, kMaxPropsBytes + 1 - text.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::expected<nlohmann::json, RenderFailure> read_props(const RenderConfig& config) {
  if (!config.props_path) return nlohmann::json::object();
  const std::string& path = *config.props_path;
  const std::string shown = base::lossy_text(path);
  auto read = read_props_text(path);
  if (!read) return std::unexpected(failure(base::os_error_text(read.error())));
  if (!*read) {
    return std::unexpected(failure("Invalid props JSON in " + shown +
                                   ": props text is longer than the limit of " +
                                   std::to_string(kMaxPropsBytes) + " bytes"));
  }
  const std::string& text = **read;
  if (base::first_invalid_utf8(text))
    return std::unexpected(failure("stream did not contain valid UTF-8"));
  try {
    // The parser itself keeps its own stack, but copying, comparing and
    // writing a value recurse: deep nesting is refused here, as the strict
    // reader refuses it, before it can exhaust the stack.
    return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      if ((event == nlohmann::json::parse_event_t::object_start ||
           event == nlohmann::json::parse_event_t::array_start) &&
          static_cast<std::size_t>(depth) >= base::kJsonMaxDepth)
        throw PropsTooDeep{};
      return true;
    });
  } catch (const PropsTooDeep&) {
    return std::unexpected(failure("Invalid props JSON in " + shown +
                                   ": arrays and objects nest deeper than " +
                                   std::to_string(base::kJsonMaxDepth) + " levels"));
  } catch (const nlohmann::json::exception& e) {
    // A syntax error (parse_error) or a number outside the double range
    // (out_of_range, "number overflow parsing '1e400'"). what() starts with
    // "[json.exception.<kind>.N] "; the rest names the fault and, for syntax
    // errors, the line and column.
    std::string reason = e.what();
    if (auto bracket = reason.find("] "); reason.starts_with("[json.") && bracket != std::string::npos)
      reason = reason.substr(bracket + 2);
    return std::unexpected(failure("Invalid props JSON in " + shown + ": " + reason));
  }
}

}  // namespace

std::optional<std::uint64_t> image_cache_bytes() {
  const char* raw = std::getenv("ORVANE_IMAGE_CACHE_BYTES");
  if (!raw) return std::nullopt;
  const std::optional<std::uint64_t> value = base::read_unsigned_decimal(raw);
  if (value == 0) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> resolve_asset_roots(const RenderConfig& config) {
  if (config.permissive) return std::nullopt;
  if (!config.sandbox_roots.empty()) {
    std::vector<std::string> roots;
    for (const std::string& root : config.sandbox_roots)
      if (auto c = canonical(root)) roots.push_back(std::move(*c));
    return roots;
  }
  if (!config.script) return std::nullopt;
  const std::string& script = *config.script;
  const std::size_t slash = script.rfind('/');
  std::string parent = slash == std::string::npos ? "" : slash == 0 ? "/" : script.substr(0, slash);
  if (parent.empty()) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::vector<std::string>{};
    parent = cwd;
  }
  if (auto c = canonical(parent)) return std::vector<std::string>{std::move(*c)};
  return std::vector<std::string>{};
}

std::string summary_line(const RenderConfig& config, std::uint32_t frame_end,
                         std::uint32_t frames, double elapsed_ms) {
  nlohmann::json summary = nlohmann::json::object();  // keys come out sorted
  summary["backend"] = std::string(backend_summary_name(config.backend));
  summary["codec"] = codec_summary_name(config.codec);
  summary["elapsed_ms"] = elapsed_ms;
  summary["frame_end"] = frame_end;
  summary["frame_start"] = config.frame_start;
  summary["frames"] = frames;
  summary["ok"] = true;
  summary["output"] = base::lossy_text(config.output);
  return summary.dump();
}

namespace {

std::expected<void, RenderFailure> run_render_steps(model::TimeEventSchedule events,
                                                    RenderCallbacks callbacks, const RenderConfig& config,
                                                    const composition::CompositionRegistry& registry) {
  // The start time, then the request checked.
  const Clock::time_point start = Clock::now();
  auto range = validate_render_config(config);
  if (!range) return std::unexpected(failure(message(range.error())));
  // The props and the video configuration.
  auto props = read_props(config);
  if (!props) return std::unexpected(props.error());
  const model::VideoConfig video{config.fps, config.width, config.height, config.duration};

  // The composition: a compiled scene script, owned here, or a registered one
  // (on the browser backend, a name only the workers know).
  std::unique_ptr<script::RhaiComposition> scripted;
  std::unique_ptr<composition::Composition> placeholder;
  const composition::Composition* source = nullptr;
  if (config.script) {
    auto loaded = script::load_rhai_composition(*config.script, callbacks.cancel);
    if (!loaded) return std::unexpected(failure(composition::message(loaded.error())));
    scripted = std::move(*loaded);
    source = scripted.get();
  } else {
    auto resolved = resolve_composition(registry, *config.composition, config.backend, placeholder);
    if (!resolved) return std::unexpected(failure(composition::message(resolved.error())));
    source = *resolved;
  }

  // The frame renderer, and frame 0, always drawn first whatever the range.
  auto renderer = source->build_with_events(*props, video, events);
  if (!renderer) return std::unexpected(failure(composition::message(renderer.error())));
  const composition::FrameRenderer& frames = **renderer;
  // A cancel seen here wins over what it made fail (a script it stopped).
  auto cancelled = [&callbacks] { return callbacks.cancel && callbacks.cancel->load(); };
  auto frame0 = frames.render_frame(0);
  if (cancelled()) return std::unexpected(failure(model::RenderError::cancelled()));
  if (!frame0) return std::unexpected(failure(composition::message(frame0.error())));

  // The audio tracks.
  auto supplied = frames.audio_tracks();
  if (!supplied) return std::unexpected(failure(composition::message(supplied.error())));
  std::vector<model::AudioTrack> tracks;
  if (*supplied) {
    tracks = std::move(**supplied);
  } else if (config.backend == RenderBackend::Browser || config.codec == OutputCodec::Gif ||
             is_still(config.codec)) {
    tracks = collect_scene_audio_tracks(*frame0);
  } else {
    // Up to the last frame written: later frames cannot add sound to the output.
    const std::uint64_t last = std::uint64_t{config.frame_start} +
                               std::uint64_t{range->frame_count - 1} * config.frame_step;
    const auto scanned = static_cast<std::uint32_t>(std::min<std::uint64_t>(last + 1, config.duration));
    auto clips = collect_audio_clips(frames, *frame0, scanned, config.fps, callbacks.cancel.get());
    if (!clips) return std::unexpected(failure(composition::message(clips.error())));
    tracks = std::move(*clips);
  }
  audio_tracks_from_files(tracks, config.audio_files);
  // The audio pass may have been cut short by a cancel, and no backend (no
  // worker process) is started for a cancelled render.
  if (cancelled()) return std::unexpected(failure(model::RenderError::cancelled()));

  // Frame 0 kept for the writer that draws it; the sandbox.
  auto slot = std::make_shared<FirstFrameSlot>(std::move(*frame0));
  const std::optional<std::vector<std::string>> roots = resolve_asset_roots(config);

  // The backend and the frame source, chosen once: the native rasterizer or
  // the browser workers.
  std::unique_ptr<scene::NativeRenderer> native;
  std::unique_ptr<browser::WebBackend> browser;
  FrameSource frame_source;
  switch (config.backend) {
    case RenderBackend::Native: {
      auto made = make_native_backend(image_cache_bytes().value_or(media::kDefaultImageCacheBytes), roots);
      if (!made) return std::unexpected(failure(made.error()));
      native = std::move(*made);
      frame_source = native_frame_source(*native, frames, slot, video, callbacks.cancel.get());
      break;
    }
    case RenderBackend::Browser: {
      auto started = start_browser_backend(config, *props, events, browser::process_environment(),
                                           callbacks.cancel);
      if (!started) return std::unexpected(failure(started.error()));
      browser = std::move(*started);
      frame_source = browser_frame_source(*browser, config.fps, config.width, config.height);
      break;
    }
    case RenderBackend::Gpu:
      return std::unexpected(failure(
          "The GPU backend is not compiled into this build; rebuild with GPU support enabled to "
          "use it, or choose the native backend"));
  }

  // Stills.
  std::expected<void, model::RenderError> written;
  if (is_still(config.codec)) {
    written = write_still_image(frame_source.draw, config.width, config.height, config.output,
                                config.scale, config.codec, callbacks, config.frame_start);
  } else {
    // Videos.
    RenderOptions options =
        RenderOptions::make(config.width, config.height, range->frame_count, config.output,
                            config.fps)
            .with_quality(config.crf, config.preset)
            .with_audio_tracks(tracks)
            .with_callbacks(callbacks)
            .with_asset_roots(roots);
    options.scale = config.scale;
    options.concurrency = std::max<std::size_t>(config.concurrency.value_or(frame_source.workers), 1);
    options.frame_start = config.frame_start;
    options.frame_step = config.frame_step;
    options.codec = to_video_codec(config.codec);
    options.hw_accel = config.hw_accel;
    written = write_video_output(options, std::move(frame_source));
  }
  frame_source = FrameSource{};
  if (!written) return std::unexpected(failure(written.error()));

  // Release the renderer or the workers first, so the time includes their
  // teardown.
  native.reset();
  browser.reset();
  if (std::getenv("ORVANE_JSON")) {
    const std::string line =
        summary_line(config, range->frame_end, range->frame_count, elapsed_ms_since(start)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace

std::expected<void, RenderFailure> run_render(model::TimeEventSchedule events,
                                              RenderCallbacks callbacks, const RenderConfig& config,
                                              const composition::CompositionRegistry& registry) {
  // Running out of memory where no writer or frame job reports it (the props,
  // frame 0, the audio tracks, the backend) is the render's error too; what
  // the render held is released on the way out.
  // What a render killed outright left in the temporary folder (link
  // folders, props files) goes first; the target's folder is swept where the
  // temporary output is made.
  base::sweep_dead_owners_now_and_then(base::system_temp_dir());
  try {
    return run_render_steps(std::move(events), std::move(callbacks), config, registry);
  } catch (const std::bad_alloc&) {
    return std::unexpected(failure(std::string(kOutOfMemoryText)));
  }
}

}  // namespace orvane::render
