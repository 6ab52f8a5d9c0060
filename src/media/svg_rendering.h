// SVG documents rendered to straight-alpha RGBA at a size chosen from the
// document's own, by the SVG renderer program (svg_renderer/main.cpp) within a
// limit counted before drawing (svg_filter_work.h: a rendering that would pass it
// is drawn at a smaller scale, one that passes it at every scale is refused), and
// under a CPU-time backstop per document, a memory limit and the render's cancel
// flag: a document built to run for minutes or to take gigabytes ends with an
// error instead of holding up or exhausting the render.
//
// Safe on any thread. The programs come from the render's pool
// (svg_helper_pool.h) when there is one, else each call runs one of its own.
// The parent never loads the SVG library, so no lock it holds in one thread can
// be inherited half-taken by a child: the child is started by posix_spawn and
// execs a program that is single-threaded until it renders.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text_digest.h"
#include "media/svg_helper_pool.h"
#include "model/rgba_image.h"
#include "scene/media_services.h"

namespace orvane::media {

// What is rendered of a document: its full rendering's size (the document
// stretched to it) and the window of that rendering wanted, within it, drawn over
// the window grown by `grow` pixels on every side (within the rendering) so that
// what the document's filters bring in from around the window is there. An empty
// window renders nothing: the document is only read.
struct SvgTarget {
  scene::PixelSize full;
  scene::PixelRect window;
  std::uint32_t grow = 0;
  friend bool operator==(const SvgTarget&, const SvgTarget&) = default;
};

// What a document is: its own size in pixels, each side of its intrinsic size (or
// of its viewBox when the size is relative, or 100) as a 32-bit float rounded
// half away from zero, at least 1; and how far its filters carry a pixel
// (svg_filter_reach.h): a window is rendered grown by that much, and a document
// whose reach is unbounded is rendered whole.
struct SvgDocumentInfo {
  scene::PixelSize size;
  SvgFilterReach reach;
  SvgFilterWork work;
  friend bool operator==(const SvgDocumentInfo&, const SvgDocumentInfo&) = default;
};

// The units of work (svg_filter_work.h) of rendering `target` of `document`: its
// window grown by target.grow within the full rendering, at the full rendering's
// larger scale. Infinite when the work is unknown: such a document is not counted,
// only held to the CPU-time backstop.
[[nodiscard]] double svg_target_work(const SvgDocumentInfo& document, const SvgTarget& target);

// The window's pixels (none for an empty window), what the document is, and what
// was rendered.
struct RenderedSvg {
  model::RgbaImage image;
  SvgDocumentInfo document;
  SvgTarget target;
};

// A document to render: `key` names it (the digest of the cache's source text);
// `bytes` gives its bytes when a program must be sent them, or nullopt when they
// cannot be had (the render then fails with `unreadable`, and the reader keeps
// its error).
struct SvgDocument {
  base::TextDigest key;
  std::function<std::optional<std::span<const std::uint8_t>>()> bytes;
};

// Renders `document`. Once its size is known, `target_for` picks the rendering
// (both sides of the full size and of the window at least 1, the window within
// the full size). Checked before rendering: a document wider than 536870911
// pixels fails with "SVG has invalid or zero dimensions", and a target whose known work
// (svg_target_work()) passes limits.work with "SVG rendering of {w}x{h} pixels needs {n}
// pixel steps, more than its limit of {limit}" ({w}x{h} the window grown by the filters'
// reach). The CPU-time backstop gives "SVG rendering took more than 20 s of CPU time"
// (duration_text() of the limit), the answer backstop "SVG rendering did not answer
// within 60 s", a signal the engine did not send what SvgHelper::signal_failure() reads
// from the program's standard error (the SVG library's fault, a failed allocation, or
// "SVG rendering ended by signal {}"). `cancel` (may be null) is read at least
// every base::kStopPollInterval while waiting, and ends the program.
//
// A rendering on which the SVG library stopped on a fault of its own (which
// hangs on where the pixel grid falls) is drawn otherwise, each on a fresh
// program, until one draws it: a window (a target short of the full rendering)
// cut from the full rendering drawn whole; then the full rendering drawn one
// pixel larger each way, and then 8 times as large each way, each resampled
// (Lanczos-3) to the asked size and cut. A size past the pixel cap
// (scene::kMaxRasterPixels) or whose work passes limits.work is not drawn. When
// none draws it, the first failure is reported.
//
// With `pool`, a program is taken from it (preferably one holding the document,
// which is then not sent again) or started, and given back after a request it
// answered in full, or after a failure that left it running (the document could
// not be read, or was refused here before it was rendered). A request that fails by the memory limit or such a signal
// on a program that served earlier requests is tried once more on a fresh
// program, so what renders does not depend on what was rendered before.
[[nodiscard]] std::expected<RenderedSvg, SvgFailure> render_svg(
    const SvgDocument& document, const std::function<SvgTarget(const SvgDocumentInfo&)>& target_for,
    const SvgLimits& limits, const std::atomic<bool>* cancel, SvgHelperPool* pool);

// Where the renderer program is: the path in the environment variable
// ORVANE_SVG_RENDERER when it is set (the test programs name theirs so), which
// must be absolute, else beside the loaded object that holds this library (the
// Python module). Decided once per process; the error is the reason of an
// image-asset error ("ORVANE_SVG_RENDERER must be an absolute path, got
// \"{value}\""). Whether a program is there is seen when it is started: "SVG
// renderer not found: {path} is missing or not executable (keep
// orvane-svg-render beside _orvane.abi3.so)".
[[nodiscard]] const std::expected<std::string, std::string>& svg_renderer_path();

}  // namespace orvane::media
