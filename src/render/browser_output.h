// The render pipeline's side of the browser backend: building the backend of
// a render from the environment, the composition that stands for a name only
// the workers know, and the still and video writers whose frames come from
// the workers instead of the native rasterizer.
//
// Everything runs on the render's calling thread; frames are requested one at
// a time, in frame order (the parallelism lies in the backend's worker pool).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/backend_settings.h"
#include "browser/web_backend.h"
#include "composition/registry.h"
#include "model/render_error.h"
#include "model/time_event.h"
#include "render/render_config.h"
#include "render/render_options.h"

namespace orvane::render {

// The composition registered under `name`; on the browser backend a name the
// registry does not hold gets a name-only placeholder (kept alive by
// `placeholder`), on any other backend the registry's error.
[[nodiscard]] std::expected<const composition::Composition*, composition::RegistryError>
resolve_composition(const composition::CompositionRegistry& registry, const std::string& name,
                    RenderBackend backend, std::unique_ptr<composition::Composition>& placeholder);

// The backend of one browser render, from the environment and the request:
// ORVANE_BROWSER_WORKER (required: "Browser backend requires
// ORVANE_BROWSER_WORKER"), _URL, _CONCURRENCY (the request's concurrency
// wins; 0 means 1), _NODE; the workers started ("Browser backend init failed:
// {}" around the start's error); the frame-cache budget
// (ORVANE_FRAME_CACHE_BYTES, 536870912 when unset, invalid or 0); the file
// transport unless ORVANE_BROWSER_TRANSPORT asks for base64; the composition
// name (the request's, else "BrowserComposition"), the props and the render's
// time events. The error is the failure's whole text.
[[nodiscard]] std::expected<std::unique_ptr<browser::WebBackend>, std::string> start_browser_backend(
    const RenderConfig& config, const nlohmann::json& props, const model::TimeEventSchedule& events,
    const browser::EnvLookup& env = browser::process_environment());

// The browser twin of write_video_output(): the same temporary output, FFmpeg
// child, wait and atomic replacement; each frame of the options' range is
// requested at the unscaled size, fitted from its own size to the output size
// and written. Reports the render event labelled "browser" with the frame
// cache's hits and misses and the worker request time of this render.
[[nodiscard]] std::expected<void, model::RenderError> write_browser_video_output(
    browser::WebBackend& backend, const RenderOptions& options);

// The browser video entry: sets the props on the backend, then writes the
// video; without a concurrency in the options, a copy whose concurrency is the
// backend's worker count is written.
[[nodiscard]] std::expected<void, model::RenderError> render_browser_video(
    browser::WebBackend& backend, const RenderOptions& options, nlohmann::json props);

// Requests `frame` once and writes it as a still image of the scaled size.
[[nodiscard]] std::expected<void, model::RenderError> write_browser_still_image(
    browser::WebBackend& backend, std::uint32_t width, std::uint32_t height, double fps,
    const std::string& output, double scale, OutputCodec format, const RenderCallbacks& callbacks,
    std::uint32_t frame);

}  // namespace orvane::render
