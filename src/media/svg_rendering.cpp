#include "media/svg_rendering.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/process.h"
#include "media/image_decoding.h"
#include "media/svg_renderer_protocol.h"

namespace orvane::media {
namespace {

using Clock = std::chrono::steady_clock;
using Failed = std::unexpected<SvgFailure>;

// How often a wait looks at the cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
// A document wider than this could not be rendered at its own size: four bytes
// a pixel must fit a signed 32-bit row length.
constexpr std::uint64_t kMaxDocumentWidth = 536870911;
// The longest error message a child may send.
constexpr std::uint32_t kMaxMessage = 65536;

Failed fail(std::string reason) { return Failed(SvgFailure{std::move(reason)}); }

// One side of the document's size: as a 32-bit float rounded half away from
// zero, saturated to 32 bits, at least 1 (negative and NaN sizes give 1).
std::uint64_t document_side(double value) {
  const float f = static_cast<float>(value);
  if (!(f > 0.0f)) return 1;
  const double rounded = std::round(static_cast<double>(f));
  if (rounded >= 4294967295.0) return 4294967295u;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(rounded), 1);
}

enum class Wait { Done, Ended, TimedOut, Cancelled, Failed };

// Reads exactly out.size() bytes from `fd` (non-blocking) before `deadline`,
// looking at `cancel` between waits.
Wait read_exact(int fd, std::span<std::byte> out, Clock::time_point deadline,
                const std::atomic<bool>* cancel) {
  while (!out.empty()) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return Wait::Cancelled;
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n > 0) {
      out = out.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Wait::Ended;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Wait::Failed;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wait::TimedOut;
    const auto wait = std::min<Clock::duration>(left, kCancelPoll);
    pollfd ready{fd, POLLIN, 0};
    // Rounded up, so that a wait never ends just before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    if (::poll(&ready, 1, static_cast<int>(ms)) < 0 && errno != EINTR) return Wait::Failed;
  }
  return Wait::Done;
}

template <typename T>
Wait read_value(int fd, T& value, Clock::time_point deadline, const std::atomic<bool>* cancel) {
  return read_exact(fd, std::as_writable_bytes(std::span(&value, 1)), deadline, cancel);
}

// One rendering process and the limits it runs under.
class Renderer {
 public:
  Renderer(const SvgLimits& limits, const std::atomic<bool>* cancel)
      : limits_(limits), cancel_(cancel), deadline_(Clock::now() + limits.time) {}

  std::expected<void, SvgFailure> start() {
    const auto cpu_seconds =
        std::chrono::ceil<std::chrono::seconds>(limits_.time).count() + 1;
    const std::vector<std::string> argv = {svg_renderer_path(),
                                           std::to_string(limits_.memory_bytes),
                                           std::to_string(cpu_seconds)};
    auto child = base::ChildProcess::spawn(
        argv, {.in = base::Stdio::Pipe, .out = base::Stdio::Pipe, .err = base::Stdio::Null});
    if (!child) {
      return fail("SVG renderer " + argv[0] + " could not be started: " +
                  base::os_error_text(child.error()));
    }
    child_ = std::move(*child);
    int error = base::set_nonblocking(child_.stdin_pipe().get());
    if (error == 0) error = base::set_nonblocking(child_.stdout_pipe().get());
    if (error != 0) return fail("SVG renderer could not be started: " + base::os_error_text(error));
    return {};
  }

  std::expected<void, SvgFailure> send(std::span<const std::byte> bytes) {
    const base::ScopedSigpipeBlock no_sigpipe;
    const base::WriteResult written = base::write_all_until(child_.stdin_pipe().get(), bytes, deadline_);
    if (written.kind == base::WriteResult::Kind::TimedOut) return timed_out();
    // A child that stopped reading has ended or is ending: its outcome says why.
    if (!written.written()) return ended();
    return {};
  }

  // Reads `value`, or what became of the child.
  template <typename T>
  std::expected<void, SvgFailure> receive(T& value) {
    return outcome(read_value(child_.stdout_pipe().get(), value, deadline_, cancel_));
  }
  std::expected<void, SvgFailure> receive_bytes(std::span<std::byte> bytes) {
    return outcome(read_exact(child_.stdout_pipe().get(), bytes, deadline_, cancel_));
  }

  // The tag of the next message; a kError message becomes the failure it holds.
  std::expected<void, SvgFailure> expect(char wanted) {
    char tag = 0;
    if (auto got = receive(tag); !got) return got;
    if (tag == wanted) return {};
    std::uint32_t length = 0;
    if (tag != svg_protocol::kError) return fail("SVG renderer sent an unexpected reply");
    if (auto got = receive(length); !got) return got;
    std::string text(std::min(length, kMaxMessage), '\0');
    if (auto got = receive_bytes(std::as_writable_bytes(std::span(text))); !got) return got;
    child_.kill_and_wait();
    return fail(std::move(text));
  }

  void stop() { child_.kill_and_wait(); }

 private:
  std::expected<void, SvgFailure> outcome(Wait wait) {
    switch (wait) {
      case Wait::Done: return {};
      case Wait::TimedOut: return timed_out();
      case Wait::Cancelled:
        child_.kill_and_wait();
        return Failed(SvgFailure{{}, true});
      case Wait::Ended:
      case Wait::Failed: return ended();
    }
    std::unreachable();
  }

  Failed timed_out() {
    child_.kill_and_wait();
    return fail("SVG rendering took longer than " + std::to_string(limits_.time.count()) + " ms");
  }

  // The child stopped talking: how it ended. Waiting for it is bounded by the
  // deadline like everything else.
  Failed ended() {
    for (;;) {
      auto status = child_.try_wait();
      if (!status) break;
      if (*status) {
        const auto signal = (*status)->signal();
        if (signal == SIGXCPU || signal == SIGKILL) return timed_out();
        if (signal) {
          return fail("SVG rendering ended by signal " + std::to_string(*signal) +
                      "; it may need more than its memory limit of " +
                      std::to_string(limits_.memory_bytes) + " bytes");
        }
        break;
      }
      if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
        child_.kill_and_wait();
        return Failed(SvgFailure{{}, true});
      }
      if (Clock::now() >= deadline_) return timed_out();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    child_.kill_and_wait();
    return fail("SVG renderer ended without a result");
  }

  SvgLimits limits_;
  const std::atomic<bool>* cancel_;
  Clock::time_point deadline_;
  base::ChildProcess child_;
};

}  // namespace

const std::string& svg_renderer_path() {
  static const std::string path = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&svg_renderer_path), &info) != 0 && info.dli_fname &&
        info.dli_fname[0] != '\0') {
      std::error_code error;
      const std::filesystem::path beside =
          std::filesystem::path(info.dli_fname).parent_path() / svg_protocol::kProgramName;
      if (::access(beside.c_str(), X_OK) == 0) return std::filesystem::absolute(beside, error).string();
    }
    return std::string(ORVANE_SVG_RENDERER_BUILD_PATH);
  }();
  return path;
}

std::expected<RenderedSvg, SvgFailure> render_svg(
    std::span<const std::uint8_t> document,
    const std::function<scene::PixelSize(scene::PixelSize)>& size_for, const SvgLimits& limits,
    const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) return Failed(SvgFailure{{}, true});
  Renderer renderer(limits, cancel);
  if (auto started = renderer.start(); !started) return Failed(std::move(started.error()));

  const std::uint64_t length = document.size();
  if (auto sent = renderer.send(std::as_bytes(std::span(&length, 1))); !sent) return Failed(sent.error());
  if (auto sent = renderer.send(std::as_bytes(document)); !sent) return Failed(sent.error());

  double doc_width = 0.0, doc_height = 0.0;
  if (auto got = renderer.expect(svg_protocol::kSize); !got) return Failed(got.error());
  if (auto got = renderer.receive(doc_width); !got) return Failed(got.error());
  if (auto got = renderer.receive(doc_height); !got) return Failed(got.error());
  const std::uint64_t width = document_side(doc_width);
  const std::uint64_t height = document_side(doc_height);
  if (width > kMaxDocumentWidth) {
    renderer.stop();
    return fail("SVG has invalid or zero dimensions");
  }
  const scene::PixelSize own{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  const scene::PixelSize size = size_for(own);

  std::vector<std::uint8_t> pixels;
  try {
    pixels.resize(std::size_t{size.width} * size.height * 4);
  } catch (const std::bad_alloc&) {
    renderer.stop();
    return fail("SVG of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                " pixels cannot be rendered: out of memory");
  }
  // The document's pixel grid stretched onto the rendering's.
  const svg_protocol::RenderRequest request{size.width, size.height,
                                            double(size.width) / double(own.width),
                                            double(size.height) / double(own.height)};
  if (auto sent = renderer.send(std::as_bytes(std::span(&request, 1))); !sent) return Failed(sent.error());
  if (auto got = renderer.expect(svg_protocol::kPixels); !got) return Failed(got.error());
  if (auto got = renderer.receive_bytes(std::as_writable_bytes(std::span(pixels))); !got) {
    return Failed(got.error());
  }
  renderer.stop();

  // cairo's ARGB32 is a native-endian 32-bit word per pixel, premultiplied.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::uint32_t argb = 0;
    std::memcpy(&argb, pixels.data() + i, 4);
    pixels[i + 0] = static_cast<std::uint8_t>(argb >> 16);
    pixels[i + 1] = static_cast<std::uint8_t>(argb >> 8);
    pixels[i + 2] = static_cast<std::uint8_t>(argb);
    pixels[i + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  unpremultiply_rgba(pixels);
  auto image = model::RgbaImage::from_bytes(size.width, size.height, std::move(pixels));
  if (!image) return fail("failed to construct RGBA image from SVG");
  return RenderedSvg{std::move(*image), own};
}

}  // namespace orvane::media
