/*
 * Joins a render to the browser backend in three steps: find a composition for the name, start and
 * configure the backend, and wrap it as a frame source. Settings go to the backend before it is
 * handed out, so the first frame request already sees the composition, props and time events. The
 * frame source owns nothing of the backend: its callbacks hold a reference and copy each answered
 * frame into a buffer of their own.
 */
#include "render/browser_output.h"

#include <algorithm>

#include "browser/placeholder_composition.h"
#include "scene/pixmap.h"

namespace orvane::render {

using model::RenderError;

std::expected<const composition::Composition*, composition::RegistryError> resolve_composition(
    const composition::CompositionRegistry& registry, const std::string& name,
    RenderBackend backend, std::unique_ptr<composition::Composition>& placeholder) {
  auto found = registry.get_composition(name);
  // A registered composition wins on the browser backend too; `placeholder` is then left
  // untouched.
  if (found || backend != RenderBackend::Browser) return found;
  placeholder = std::make_unique<browser::PlaceholderComposition>(name);
  return placeholder.get();
}

std::expected<std::unique_ptr<browser::WebBackend>, std::string> start_browser_backend(
    const RenderConfig& config, const nlohmann::json& props, const model::TimeEventSchedule& events,
    const browser::EnvLookup& env, browser::CancelFlag cancel) {
  // Checked first, so a missing script ends the start before the backend is created.
  std::optional<std::string> worker_script = env("ORVANE_BROWSER_WORKER");
  if (!worker_script) return std::unexpected(std::string("Browser backend requires ORVANE_BROWSER_WORKER"));
  const std::string url = browser::default_worker_url(env("ORVANE_BROWSER_URL"));
  // The lower bound of 1 covers both sources, the request's count and the environment's.
  const std::size_t workers = std::max<std::size_t>(
      config.concurrency ? *config.concurrency
                         : browser::default_browser_concurrency(browser::parse_env_u64(
                               browser::env_text(env, "ORVANE_BROWSER_CONCURRENCY"))),
      1);
  const std::string program = browser::default_node_program(env("ORVANE_BROWSER_NODE"));

  // The file transport unless the environment asks for base64.
  const browser::RequestTransport transport =
      browser::transport_is_base64(browser::env_text(env, "ORVANE_BROWSER_TRANSPORT"))
          ? browser::RequestTransport::FromEnvironment
          : browser::RequestTransport::File;
  auto backend =
      browser::WebBackend::create(program, *worker_script, url, workers, env, {}, std::move(cancel), transport);
  if (!backend) {
    // A cancelled start keeps its plain text, without the prefix that would make it read as a
    // failed one.
    if (backend.error().kind == RenderError::Kind::Cancelled) return std::unexpected(model::message(backend.error()));
    return std::unexpected("Browser backend init failed: " + model::message(backend.error()));
  }
  // An unset or unparsable value becomes 0 here, so the single test below picks the default for
  // those and for an explicit 0.
  const std::uint64_t budget =
      browser::parse_env_u64(browser::env_text(env, "ORVANE_FRAME_CACHE_BYTES")).value_or(0);
  (*backend)->with_frame_cache_bytes(budget > 0 ? budget : browser::kDefaultFrameCacheBytes);
  (*backend)->set_composition(browser::default_browser_composition(config.composition));
  (*backend)->set_props(props);
  std::vector<browser::WebTimeEvent> time_events;
  for (const model::TimeEvent& event : events.events()) time_events.push_back({event.id, event.frame});
  (*backend)->set_time_events(std::move(time_events));
  return std::move(*backend);
}

FrameSource browser_frame_source(browser::WebBackend& backend, double fps, std::uint32_t width,
                                 std::uint32_t height) {
  FrameSource source;
  source.draw = [&backend, fps, width, height](
                    std::uint32_t frame) -> std::expected<model::RgbaImage, RenderError> {
    auto answered = backend.request_frame(fps, width, height, frame);
    if (!answered) return std::unexpected(std::move(answered.error()));
    // The backend's frame is shared with its cache: the writer gets a copy, in a
    // pooled buffer (the previous frame's, once the writer has handed it back).
    const model::RgbaImage& image = *answered->image;
    // A failed allocation becomes this frame's error instead of an exception.
    auto copy = scene::try_allocate(image.bytes().size());
    if (!copy) return std::unexpected(RenderError::image_encode("failed to allocate a browser frame"));
    std::ranges::copy(image.bytes(), copy->begin());
    auto taken = model::RgbaImage::from_bytes(image.width(), image.height(), std::move(*copy));
    if (!taken) return std::unexpected(RenderError::image_encode(model::message(taken.error())));
    return std::move(*taken);
  };
  // The draw callback is not meant for parallel calls; the worker count below describes the
  // backend's pool, not the threads calling draw.
  source.flight = FrameFlight::kOneAtATime;
  source.workers = backend.worker_count();
  source.backend = SourceBackend::kBrowser;
  // The counters are read when the callback runs, not when the source is built, so they include
  // the frames requested up to then.
  source.stats = [&backend] {
    const browser::BrowserStats stats = backend.stats();
    return FrameSourceStats{stats.cache_hits, stats.cache_misses, stats.elapsed_ns};
  };
  return source;
}

}  // namespace orvane::render
