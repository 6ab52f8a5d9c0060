// SVG documents rendered to straight-alpha RGBA at a size chosen from the
// document's own, each in a process of its own (the program of
// svg_renderer/main.cpp) under a time limit, a memory limit and the render's
// cancel flag: a document built to run for minutes or to take gigabytes ends
// with an error instead of holding up or exhausting the render.
//
// Safe on any thread; each call runs its own process. The parent never loads
// the SVG library, so no lock it holds in one thread can be inherited half-taken
// by a child: the child is started by posix_spawn and execs a program that is
// single-threaded until it renders.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "model/rgba_image.h"
#include "scene/media_services.h"

namespace orvane::media {

struct SvgLimits {
  // Wall-clock time for the whole rendering, parsing included, from the start
  // of the process; its CPU time is limited to this rounded up to a second,
  // plus one.
  std::chrono::milliseconds time{5000};
  // Memory the rendering may map beyond what the program's libraries take.
  std::uint64_t memory_bytes = 536870912;  // the raster decoders' limit
};

// The rendering and the document's own size in pixels: each side of its
// intrinsic size (or of its viewBox when the size is relative, or 100) as a
// 32-bit float rounded half away from zero, at least 1.
struct RenderedSvg {
  model::RgbaImage image;
  scene::PixelSize document;
};

// What a failed rendering says: `reason` is the reason of an image-asset error
// ("invalid SVG: {}", "SVG has invalid or zero dimensions", "SVG rendering took
// longer than {} ms", ...); a cancelled rendering sets `cancelled` instead.
struct SvgFailure {
  std::string reason;
  bool cancelled = false;
  friend bool operator==(const SvgFailure&, const SvgFailure&) = default;
};

// Renders `document` (its bytes). Once the document's size is known,
// `size_for` picks the size of the rendering (both sides at least 1); the
// document is stretched to it. Checked before rendering: a document wider than
// 536870911 pixels fails with "SVG has invalid or zero dimensions". The time
// limit gives "SVG rendering took longer than {} ms"; a process ended by its
// memory limit "SVG rendering ended by signal {}; it may need more than its
// memory limit of {} bytes";
// `cancel` (may be null) is read every 50 ms while waiting, and ends the
// process.
[[nodiscard]] std::expected<RenderedSvg, SvgFailure> render_svg(
    std::span<const std::uint8_t> document,
    const std::function<scene::PixelSize(scene::PixelSize)>& size_for, const SvgLimits& limits,
    const std::atomic<bool>* cancel);

// Where the renderer program is: beside the loaded object that holds this
// library (the Python module) when it is there, else at its build path. Found
// once per process.
[[nodiscard]] const std::string& svg_renderer_path();

}  // namespace orvane::media
