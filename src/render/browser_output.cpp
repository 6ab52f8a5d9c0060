#include "render/browser_output.h"

#include <algorithm>

#include "base/process.h"
#include "base/yuv420p.h"
#include "browser/placeholder_composition.h"
#include "render/ffmpeg_args.h"
#include "render/frame_pipeline.h"
#include "render/still_writer.h"
#include "render/video_writer.h"

namespace orvane::render {

using model::RenderError;

std::expected<const composition::Composition*, composition::RegistryError> resolve_composition(
    const composition::CompositionRegistry& registry, const std::string& name,
    RenderBackend backend, std::unique_ptr<composition::Composition>& placeholder) {
  auto found = registry.get_composition(name);
  if (found || backend != RenderBackend::Browser) return found;
  placeholder = std::make_unique<browser::PlaceholderComposition>(name);
  return placeholder.get();
}

std::expected<std::unique_ptr<browser::WebBackend>, std::string> start_browser_backend(
    const RenderConfig& config, const nlohmann::json& props, const model::TimeEventSchedule& events,
    const browser::EnvLookup& env) {
  std::optional<std::string> worker_script = env("ORVANE_BROWSER_WORKER");
  if (!worker_script) return std::unexpected(std::string("Browser backend requires ORVANE_BROWSER_WORKER"));
  const std::string url = browser::default_worker_url(env("ORVANE_BROWSER_URL"));
  const std::size_t workers = std::max<std::size_t>(
      config.concurrency ? *config.concurrency
                         : browser::default_browser_concurrency(browser::parse_env_u64(
                               browser::env_text(env, "ORVANE_BROWSER_CONCURRENCY"))),
      1);
  const std::string program = browser::default_node_program(env("ORVANE_BROWSER_NODE"));

  auto backend = browser::WebBackend::create(program, *worker_script, url, workers, env);
  if (!backend) return std::unexpected("Browser backend init failed: " + model::message(backend.error()));
  const std::uint64_t budget =
      browser::parse_env_u64(browser::env_text(env, "ORVANE_FRAME_CACHE_BYTES")).value_or(0);
  (*backend)->with_frame_cache_bytes(budget > 0 ? budget : browser::kDefaultFrameCacheBytes);
  if (!browser::transport_is_base64(browser::env_text(env, "ORVANE_BROWSER_TRANSPORT")))
    (*backend)->with_file_transport();
  (*backend)->set_composition(browser::default_browser_composition(config.composition));
  (*backend)->set_props(props);
  std::vector<browser::WebTimeEvent> time_events;
  for (const model::TimeEvent& event : events.events()) time_events.push_back({event.id, event.frame});
  (*backend)->set_time_events(std::move(time_events));
  return std::move(*backend);
}

std::expected<void, RenderError> write_browser_video_output(browser::WebBackend& backend,
                                                            const RenderOptions& options) {
  // 1, 2. The temporary output and the working copy that names it.
  auto temporary = create_temporary_output(options.output);
  if (!temporary) return std::unexpected(temporary.error());
  RenderOptions work = clone_render_options(options);
  work.output = temporary->path();
  // 3-5.
  auto size = scaled_output_size(work.width, work.height, work.scale);
  if (!size) return std::unexpected(size.error());
  const Clock::time_point start = Clock::now();
  const browser::BrowserStats before = backend.stats();
  // 6.
  auto resolved_audio = validate_render_options(work);
  if (!resolved_audio) return std::unexpected(resolved_audio.error());
  if (auto stop = stop_requested(work.callbacks, start)) return std::unexpected(*stop);
  for (std::size_t i = 0; i < work.audio_tracks.size(); ++i)
    work.audio_tracks[i].src = (*resolved_audio)[i];

  // 7-9. The worker count only has to be positive: the backend has its own
  // pool, and one frame at a time is in flight here.
  auto encoder = start_ffmpeg(work, work.concurrency ? *work.concurrency : default_worker_count());
  if (!encoder) return std::unexpected(encoder.error());

  // 10. The frames, in order, in FFmpeg's input format (yuv420p for the
  // codecs that encode it, as native frames are).
  const InputPixelFormat format = input_pixel_format(work.codec);
  std::vector<std::uint8_t> yuv;  // one buffer for every frame of the render
  if (format == InputPixelFormat::Yuv420p) {
    try {
      yuv.resize(base::yuv420p_byte_count(size->width, size->height));
    } catch (const std::bad_alloc&) {
      return std::unexpected(
          abandon_ffmpeg(*encoder, RenderError::image_encode("failed to allocate a yuv420p frame")));
    }
  }
  {
    const base::ScopedSigpipeBlock no_sigpipe;  // FFmpeg quitting early is an error, not a kill
    const RenderCallbacks& callbacks = work.callbacks;
    for (std::uint32_t i = 0; i < work.frame_count; ++i) {
      const std::uint32_t frame = work.frame_start + i * work.frame_step;
      if (auto stop = stop_requested(callbacks, start))
        return std::unexpected(abandon_ffmpeg(*encoder, *stop));
      auto answered = browser::request_browser_frame(backend, work.fps, work.width, work.height, frame);
      if (!answered) return std::unexpected(abandon_ffmpeg(*encoder, std::move(answered.error())));
      if (auto stop = stop_requested(callbacks, start))
        return std::unexpected(abandon_ffmpeg(*encoder, *stop));
      // The shared frame is read in place unless it must be resized.
      const model::RgbaImage& image = *answered->image;
      std::span<const std::uint8_t> rgba = image.bytes();
      std::vector<std::uint8_t> fitted;
      if (image.width() != size->width || image.height() != size->height) {
        auto resized = fit_rendered_frame(rgba, image.width(), image.height(), size->width, size->height);
        if (!resized) return std::unexpected(abandon_ffmpeg(*encoder, std::move(resized.error())));
        fitted = std::move(*resized);
        rgba = fitted;
      }
      std::span<const std::uint8_t> bytes = rgba;
      switch (format) {
        case InputPixelFormat::Rgba:
          break;
        case InputPixelFormat::Yuv420p:
          base::rgba_to_yuv420p(rgba, size->width, size->height, yuv);
          bytes = yuv;
          break;
      }
      if (int error = base::write_all(encoder->input.get(), std::as_bytes(bytes)))
        return std::unexpected(abandon_ffmpeg(*encoder, pipe_write_error(error)));
      if (callbacks.on_progress && *callbacks.on_progress)
        (*callbacks.on_progress)(model::ProgressEvent{i + 1, work.frame_count, frame});
      if (callbacks.on_encode && *callbacks.on_encode) (*callbacks.on_encode)(i + 1, work.frame_count);
    }
  }
  // 11.
  encoder->input.reset();
  auto outcome = wait_for_ffmpeg(encoder->child, encoder->drainer, work.callbacks, start);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->status.success()) return std::unexpected(ffmpeg_status_error(*outcome));
  // 12.
  const browser::BrowserStats after = backend.stats();
  auto growth = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
  emit_render_event(work.callbacks.on_event,
                    RenderEvent{.backend = "browser",
                                .elapsed_ms = elapsed_ms_since(start),
                                .fps = work.fps,
                                .frames = work.frame_count,
                                .width = size->width,
                                .height = size->height,
                                .cache_hits = growth(before.cache_hits, after.cache_hits),
                                .cache_misses = growth(before.cache_misses, after.cache_misses),
                                .browser_request_ms =
                                    static_cast<double>(growth(before.elapsed_ns, after.elapsed_ns)) /
                                    1000000.0});
  // 13.
  return replace_target(*temporary, options.output);
}

std::expected<void, RenderError> render_browser_video(browser::WebBackend& backend,
                                                      const RenderOptions& options,
                                                      nlohmann::json props) {
  backend.set_props(std::move(props));
  if (options.concurrency) return write_browser_video_output(backend, options);
  RenderOptions copy = clone_render_options(options);
  copy.concurrency = backend.worker_count();
  return write_browser_video_output(backend, copy);
}

std::expected<void, RenderError> write_browser_still_image(
    browser::WebBackend& backend, std::uint32_t width, std::uint32_t height, double fps,
    const std::string& output, double scale, OutputCodec format, const RenderCallbacks& callbacks,
    std::uint32_t frame) {
  const FrameDrawer request = [&backend, width, height, fps](std::uint32_t number)
      -> std::expected<model::RgbaImage, RenderError> {
    auto answered = browser::request_browser_frame(backend, fps, width, height, number);
    if (!answered) return std::unexpected(std::move(answered.error()));
    return model::RgbaImage(*answered->image);
  };
  return write_still_image(request, width, height, output, scale, format, callbacks, frame);
}

}  // namespace orvane::render
