// Where a render's frames come from: the native rasterizer or the browser
// workers. The render driver chooses one source per render; the still and
// video writers draw through it and know nothing else of the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "model/render_error.h"
#include "model/rgba_image.h"

namespace orvane::render {

// Draws one composition frame (absolute frame number) at the render's drawing
// size: premultiplied RGBA. A source drawn in parallel has it called from
// several pool threads at once.
using FrameDrawer = std::function<std::expected<model::RgbaImage, model::RenderError>(std::uint32_t)>;

// How a video's frames are drawn.
enum class FrameFlight {
  // Up to the worker count at once, on a pool built for the render.
  kParallel,
  // One at a time on the calling thread, the next only after the previous one
  // was written and reported: for a source with its own parallelism (the
  // browser workers and their frame cache).
  kOneAtATime,
};

// Which backend draws a source's frames.
enum class SourceBackend : std::uint8_t { kNative, kBrowser };

// The RenderEvent's backend label: "native" or "browser".
constexpr std::string_view source_backend_name(SourceBackend backend) {
  return backend == SourceBackend::kBrowser ? "browser" : "native";
}

// Counters of a source whose growth over a render its RenderEvent reports.
struct FrameSourceStats {
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  std::uint64_t request_ns = 0;  // time spent producing frames
};

struct FrameSource {
  FrameDrawer draw;
  FrameFlight flight = FrameFlight::kParallel;
  // The worker count of a render that asks for none.
  std::size_t workers = 1;
  SourceBackend backend = SourceBackend::kNative;
  // Read once before the frames and once after FFmpeg has finished; absent:
  // the event reports zeros.
  std::function<FrameSourceStats()> stats;
};

}  // namespace orvane::render
