// The render driver: carries one RenderConfig to a finished output file.
// Validates the request, reads the props, obtains the composition and its
// frame renderer, asks it once for frame 0, collects the audio tracks, decides
// the asset roots, builds the renderer and hands everything to the still or
// video writer; after success prints the JSON summary when ORVANE_JSON is set.
// Called by render_native on the calling thread with the interpreter unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "composition/registry.h"
#include "model/time_event.h"
#include "render/render_config.h"
#include "render/render_options.h"

namespace orvane::render {

// The driver's failure: its message with the chain of causes already joined
// (each cause after ": "), as "Render failed: {}" shows it.
struct RenderFailure {
  std::string text;
  friend bool operator==(const RenderFailure&, const RenderFailure&) = default;
};

// Props files longer than this are refused ("Invalid props JSON in {}: props
// text is longer than the limit of 67108864 bytes") before they are read in
// whole or parsed: parsing holds the text and a value tree several times its
// size, on top of the copies the caller made (a 200 MiB props text peaked at
// 1.4 GiB).
inline constexpr std::size_t kMaxPropsBytes = 64u << 20;

// An allocation that fails anywhere in the render fails it: the frame's or
// the writer's out_of_memory_error(), or elsewhere the text kOutOfMemoryText
// (render/frame_pipeline.h); no std::bad_alloc leaves.
[[nodiscard]] std::expected<void, RenderFailure> run_render(
    model::TimeEventSchedule events, RenderCallbacks callbacks, const RenderConfig& config,
    const composition::CompositionRegistry& registry);

// Absent (no sandbox) when permissive; the canonical sandbox roots when given
// (roots that cannot be made canonical dropped); else none for a composition
// ID; else the script's directory (the working directory for a bare name).
std::optional<std::vector<std::string>> resolve_asset_roots(const RenderConfig& config);

// ORVANE_IMAGE_CACHE_BYTES: decimal digits with one optional leading "+";
// anything else, an overflow or 0 gives nullopt.
std::optional<std::uint64_t> image_cache_bytes();

// The compact one-line summary (without the newline), keys in byte order.
std::string summary_line(const RenderConfig& config, std::uint32_t frame_end,
                         std::uint32_t frames, double elapsed_ms);

}  // namespace orvane::render
