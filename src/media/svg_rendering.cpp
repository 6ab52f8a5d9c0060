#include "media/svg_rendering.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/number_text.h"
#include "base/resample.h"
#include "media/image_decoding.h"
#include "media/svg_renderer_protocol.h"
#include "scene/raster_image.h"

namespace orvane::media {
namespace {

using Failed = std::unexpected<SvgFailure>;

// A document wider than this could not be rendered at its own size: four bytes
// a pixel must fit a signed 32-bit row length.
constexpr std::uint64_t kMaxDocumentWidth = 536870911;
// The environment variable that names the renderer program instead.
constexpr const char* kRendererVariable = "ORVANE_SVG_RENDERER";

// One side of the document's size: as a 32-bit float rounded half away from
// zero, saturated to 32 bits, at least 1 (negative and NaN sizes give 1).
std::uint64_t document_side(double value) {
  const float f = static_cast<float>(value);
  if (!(f > 0.0f)) return 1;
  const double rounded = std::round(static_cast<double>(f));
  if (rounded >= 4294967295.0) return 4294967295u;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(rounded), 1);
}

// cairo's ARGB32 (a native-endian 32-bit word per pixel, premultiplied) as
// premultiplied RGBA, in place.
void argb32_to_rgba(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::uint32_t argb = 0;
    std::memcpy(&argb, pixels.data() + i, 4);
    pixels[i + 0] = static_cast<std::uint8_t>(argb >> 16);
    pixels[i + 1] = static_cast<std::uint8_t>(argb >> 8);
    pixels[i + 2] = static_cast<std::uint8_t>(argb);
    pixels[i + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
}

// The window of `target` grown by target.grow on every side within the full
// rendering (a window past the full rendering's edge keeps its own extent), as the
// renderer program draws it.
scene::PixelRect grown_window(const SvgTarget& target) {
  const scene::PixelRect& w = target.window;
  const std::uint64_t left = w.x - std::min<std::uint64_t>(target.grow, w.x);
  const std::uint64_t top = w.y - std::min<std::uint64_t>(target.grow, w.y);
  const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{w.x} + w.width + target.grow,
                                                      std::max<std::uint64_t>(target.full.width, std::uint64_t{w.x} + w.width));
  const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{w.y} + w.height + target.grow,
                                                       std::max<std::uint64_t>(target.full.height, std::uint64_t{w.y} + w.height));
  return {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(right - left),
          static_cast<std::uint32_t>(bottom - top)};
}

// Whether the window of `target` grown by target.grow is the full rendering.
bool covers_full_rendering(const SvgTarget& target) {
  const scene::PixelRect g = grown_window(target);
  return g.x == 0 && g.y == 0 && std::uint64_t{g.width} >= target.full.width &&
         std::uint64_t{g.height} >= target.full.height;
}

// How a request draws what its target asks for. A rendering the SVG library
// stops on (a fault of its own, which hangs on where the pixel grid falls) is
// drawn otherwise, each way at most once, in this order: a window cut from the
// full rendering drawn whole; then the full rendering drawn one pixel larger
// each way, and then 8 times as large each way, resampled to the asked size.
// Two sizes, because neither alone draws every size: of the 118 sizes up to
// 40 x 30 that the library stopped on for one document, it stopped on 78 again
// one pixel larger and on 4 again 8 times as large, and on none both ways.
enum class Drawn : std::uint8_t { Asked, Whole, Larger, Enlarged };

// The full rendering's size `drawn` draws `full` at.
std::uint64_t drawn_side(std::uint32_t side, Drawn drawn) {
  if (drawn == Drawn::Larger) return std::uint64_t{side} + 1;
  if (drawn == Drawn::Enlarged) return std::uint64_t{side} * 8;
  return side;
}

// What one request on one program gave: the rendering, or the failure (after
// which the program may still run: see render_svg()).
using Attempt = std::expected<RenderedSvg, SvgHelper::Failure>;

Attempt refuse(std::string text) { return std::unexpected(SvgHelper::Failure{SvgFailure::failed(std::move(text))}); }

// One request on `helper`: the document (sent unless the program holds it),
// its size, the target, the window's pixels.
// `drawn` says how (see Drawn); `asked` is set to the target once it is known.
Attempt request(SvgHelper& helper, const SvgDocument& document,
                const std::function<SvgTarget(const SvgDocumentInfo&)>& target_for, const SvgLimits& limits,
                const std::atomic<bool>* cancel, Drawn drawn, std::optional<SvgTarget>& asked) {
  std::optional<std::span<const std::uint8_t>> bytes;
  if (!helper.holds(document.key)) {
    bytes = document.bytes();
    if (!bytes) return std::unexpected(SvgHelper::Failure{SvgFailure::unreadable()});
  }
  auto size = helper.open(document.key, bytes, limits, cancel);
  if (!size) {
    size.error().library_fault = false;  // reading it is no matter of size
    return std::unexpected(std::move(size.error()));
  }
  const std::uint64_t width = document_side(size->width);
  const std::uint64_t height = document_side(size->height);
  if (width > kMaxDocumentWidth) {
    if (auto ended = helper.render({}, {}, cancel); !ended) return std::unexpected(std::move(ended.error()));
    return refuse("SVG has invalid or zero dimensions");
  }
  const scene::PixelSize own{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  const SvgDocumentInfo info{own, size->reach, size->work};
  const SvgTarget target = target_for(info);
  asked = target;
  const scene::PixelRect& window = target.window;
  if (window.width == 0 || window.height == 0) {
    // Nothing of the document is wanted: it has been read, which is all.
    if (auto ended = helper.render({}, {}, cancel); !ended) return std::unexpected(std::move(ended.error()));
    return RenderedSvg{model::RgbaImage{}, info, target};
  }

  if (const double work = svg_target_work(info, target); info.work.known && work > double(limits.work)) {
    if (auto ended = helper.render({}, {}, cancel); !ended) return std::unexpected(std::move(ended.error()));
    const scene::PixelRect grown = grown_window(target);
    return refuse("SVG rendering of " + std::to_string(grown.width) + "x" + std::to_string(grown.height) +
                  " pixels needs " + base::fixed(std::ceil(work), 0) + " pixel steps, more than its limit of " +
                  std::to_string(limits.work));
  }
  // What the program draws: the target, or the full rendering at another size,
  // resampled to the target's below.
  const bool resized = drawn == Drawn::Larger || drawn == Drawn::Enlarged;
  const std::uint64_t drawn_width = drawn_side(target.full.width, drawn);
  const std::uint64_t drawn_height = drawn_side(target.full.height, drawn);
  if (resized) {
    // Within the pixel cap and the counted limit, like any rendering.
    const auto side = [](std::uint64_t n) {
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
    };
    const SvgTarget whole{{side(drawn_width), side(drawn_height)}, {0, 0, side(drawn_width), side(drawn_height)}};
    if (drawn_width * drawn_height > scene::kMaxRasterPixels ||
        (info.work.known && svg_target_work(info, whole) > double(limits.work))) {
      if (auto ended = helper.render({}, {}, cancel); !ended) return std::unexpected(std::move(ended.error()));
      return refuse("SVG rendering of " + std::to_string(drawn_width) + "x" + std::to_string(drawn_height) +
                    " pixels is past its limits");
    }
  }
  const scene::PixelRect drawn_window =
      resized ? scene::PixelRect{0, 0, static_cast<std::uint32_t>(drawn_width), static_cast<std::uint32_t>(drawn_height)}
              : window;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> resampled;
  try {
    pixels.resize(std::size_t{drawn_window.width} * drawn_window.height * 4);
    if (resized) resampled.resize(std::size_t{window.width} * window.height * 4);
  } catch (const std::bad_alloc&) {
    if (auto ended = helper.render({}, {}, cancel); !ended) return std::unexpected(std::move(ended.error()));
    return refuse("SVG of " + std::to_string(drawn_window.width) + "x" + std::to_string(drawn_window.height) +
                  " pixels cannot be rendered: out of memory");
  }
  // The document's pixel grid stretched onto the full rendering's.
  const svg_protocol::RenderRequest render{
      static_cast<std::uint32_t>(drawn_width),
      static_cast<std::uint32_t>(drawn_height),
      double(drawn_width) / double(own.width),
      double(drawn_height) / double(own.height),
      drawn_window.x,
      drawn_window.y,
      drawn_window.width,
      drawn_window.height,
      drawn == Drawn::Whole ? std::max(target.full.width, target.full.height) : resized ? 0 : target.grow};
  if (auto got = helper.render(render, std::as_writable_bytes(std::span(pixels)), cancel); !got) {
    return std::unexpected(std::move(got.error()));
  }
  argb32_to_rgba(pixels);
  if (resized) {
    // Resampled premultiplied, so that no colour of a transparent pixel bleeds.
    const base::ResampleWindow to{target.full.width, target.full.height, window.x, window.y, window.width,
                                  window.height};
    base::resample_rgba(pixels, drawn_window.width, drawn_window.height, to, base::ResampleFilter::kLanczos3,
                        resampled);
    pixels = std::move(resampled);
  }
  unpremultiply_rgba(pixels);
  auto image = model::RgbaImage::from_bytes(window.width, window.height, std::move(pixels));
  if (!image) return refuse("failed to construct RGBA image from SVG");
  return RenderedSvg{std::move(*image), info, target};
}

}  // namespace

double svg_target_work(const SvgDocumentInfo& document, const SvgTarget& target) {
  const scene::PixelRect grown = grown_window(target);
  const double scale = std::max(double(target.full.width) / double(document.size.width),
                                double(target.full.height) / double(document.size.height));
  return svg_work_count(document.work, scale, std::uint64_t{grown.width} * grown.height,
                        std::uint64_t{target.full.width} * target.full.height);
}

const std::expected<std::string, std::string>& svg_renderer_path() {
  static const std::expected<std::string, std::string> path =
      []() -> std::expected<std::string, std::string> {
    if (const char* named = std::getenv(kRendererVariable)) {
      if (named[0] != '/') {
        return std::unexpected(std::string(kRendererVariable) + " must be an absolute path, got \"" +
                               named + "\"");
      }
      return std::string(named);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&svg_renderer_path), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
      return std::unexpected(std::string("SVG renderer not found: the module's own location is unknown"));
    }
    std::error_code error;
    const std::filesystem::path beside = std::filesystem::absolute(
        std::filesystem::path(info.dli_fname).parent_path() / svg_protocol::kProgramName, error);
    if (error) return std::unexpected("SVG renderer not found: " + error.message());
    return beside.string();
  }();
  return path;
}

std::expected<RenderedSvg, SvgFailure> render_svg(
    const SvgDocument& document, const std::function<SvgTarget(const SvgDocumentInfo&)>& target_for,
    const SvgLimits& limits, const std::atomic<bool>* cancel, SvgHelperPool* pool) {
  if (cancel && cancel->load(std::memory_order_relaxed)) return Failed(SvgFailure::cancelled());
  std::unique_ptr<SvgHelper> helper = pool ? pool->take(document.key, limits.memory_bytes) : nullptr;
  // The SVG library's first fault, reported when no other way draws the target.
  std::optional<SvgFailure> library_fault;
  Drawn drawn = Drawn::Asked;
  for (;;) {
    if (!helper) {
      auto started = SvgHelper::start(limits.memory_bytes);
      if (!started) return Failed(std::move(started.error()));
      helper = std::move(*started);
    }
    const bool fresh = !helper->served();
    std::optional<SvgTarget> asked;
    Attempt attempt = request(*helper, document, target_for, limits, cancel, drawn, asked);
    // A program that still runs is as good as before: it answered in full, or
    // it was sent nothing (the document could not be read), or its request was
    // ended after a refusal of our own (a document too wide, a window whose
    // pixels could not be had). It serves the next rendering. After any other
    // failure it has ended.
    if (pool && helper->running()) pool->give_back(std::move(helper));
    helper.reset();
    if (attempt) return std::move(*attempt);
    SvgFailure& failure = attempt.error().failure;
    const bool fault = attempt.error().library_fault;
    if (drawn == Drawn::Asked && fault) {
      library_fault = failure;
      drawn = !asked || covers_full_rendering(*asked) ? Drawn::Larger : Drawn::Whole;
      continue;
    }
    if (drawn != Drawn::Asked) {
      if (failure.kind != SvgFailure::Kind::Failed) return Failed(std::move(failure));
      // The whole rendering is drawn at other sizes only where the library
      // stopped on it too: it failed otherwise (by the memory limit, say).
      if (drawn == Drawn::Enlarged || (drawn == Drawn::Whole && !fault)) return Failed(std::move(*library_fault));
      drawn = drawn == Drawn::Whole ? Drawn::Larger : Drawn::Enlarged;
      continue;
    }
    if (fresh || !attempt.error().may_depend_on_history) return Failed(std::move(failure));
  }
}

}  // namespace orvane::media
