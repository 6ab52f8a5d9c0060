// The render pipeline's side of the browser backend: building the backend of
// a render from the environment, the composition that stands for a name only
// the workers know, and the frame source whose frames come from the workers
// instead of the native rasterizer.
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
#include "render/frame_source.h"
#include "render/render_config.h"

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
// time events. The error is the failure's whole text; a start stopped by
// `cancel` (the render's cancel flag, may be null, kept by the backend for its
// waits) is "Render cancelled".
[[nodiscard]] std::expected<std::unique_ptr<browser::WebBackend>, std::string> start_browser_backend(
    const RenderConfig& config, const nlohmann::json& props, const model::TimeEventSchedule& events,
    const browser::EnvLookup& env = browser::process_environment(),
    browser::CancelFlag cancel = nullptr);

// The frames of the render's composition as the workers draw them: each
// frame requested at the unscaled `width` x `height` (the writers fit it to
// the output size from the size it comes in), one at a time, since the
// parallelism lies in the backend's workers; the default worker count is the
// backend's; the render event is labelled "browser" and reports the frame
// cache's hits and misses and the worker request time. The backend must
// outlive the source.
[[nodiscard]] FrameSource browser_frame_source(browser::WebBackend& backend, double fps,
                                               std::uint32_t width, std::uint32_t height);

}  // namespace orvane::render
