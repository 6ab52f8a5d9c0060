// The SVG renderer program: renders SVG documents with librsvg through cairo
// for the image cache, in a process of its own, so that a document built to run
// for minutes or to take gigabytes (a filter over a huge region) ends with its
// process instead of holding up or exhausting the render. One program serves a
// render's requests one after another; the conversation is described in
// media/svg_renderer_protocol.h.
//
//   orvane-svg-render MEMORY_BYTES
//
// Descriptor 3, when open, becomes its standard error (the parent's memory file,
// read once the program has ended, for what ended it); it is emptied at each
// request.
//
// It limits itself first: its address space to what its libraries already map
// plus MEMORY_BYTES (an allocation beyond fails, or ends the process). Each
// request then gets its own budget of CPU time, counted by a timer on the
// process's CPU clock (SIGXCPU ends it): a backstop far above what the
// renderings take that the engine has counted and kept within its counted limit
// (svg_filter_work.h), which decides what renders whatever the load. It also
// ends when its parent does.
#include <cairo.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "media/svg_drop_shadow.h"
#include "media/svg_filter_reach.h"
#include "media/svg_renderer_protocol.h"

namespace {

using namespace orvane::media;

// The memory limit this program was started with, for its messages.
std::uint64_t g_memory_limit = 0;

// What an allocation the memory limit refused says.
std::string over_limit(const std::string& what) {
  return what + " needs more memory than its limit of " + std::to_string(g_memory_limit) + " bytes";
}

bool read_exact(void* out, std::size_t size) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exact(const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int fail(std::string_view reason, char tag = svg_protocol::kError) {
  const auto length = static_cast<std::uint32_t>(reason.size());
  (void)(write_exact(&tag, 1) && write_exact(&length, sizeof length) &&
         write_exact(reason.data(), reason.size()));
  return 1;
}

std::string g_error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::uint64_t number_argument(const char* text) {
  std::uint64_t value = 0;
  const std::string_view view(text);
  const auto [end, code] = std::from_chars(view.data(), view.data() + view.size(), value);
  return code == std::errc{} && end == view.data() + view.size() ? value : 0;
}

// The bytes of address space mapped now: what the program and its libraries
// take before any rendering.
std::uint64_t mapped_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? std::uint64_t{pages} * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Whether the standard error is the parent's memory file, which each request
// empties.
bool g_own_standard_error = false;

// Makes descriptor 3, when open, the standard error, written at its end however
// often it is emptied; and has a fault of the SVG library say only its message
// there: a backtrace is of no use to the parent, and takes memory that a program
// at its limit may not have.
void take_standard_error() {
  constexpr int kPassed = 3;
  if (::fcntl(kPassed, F_GETFD) != -1 && ::dup2(kPassed, STDERR_FILENO) == STDERR_FILENO) {
    ::close(kPassed);
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    g_own_standard_error = flags != -1 && ::fcntl(STDERR_FILENO, F_SETFL, flags | O_APPEND) == 0;
  }
  setenv("RUST_BACKTRACE", "0", 1);
}

// Empties the standard error for the next request.
void clear_standard_error() {
  if (g_own_standard_error) (void)::ftruncate(STDERR_FILENO, 0);
}

void limit_self(std::uint64_t memory_bytes) {
  // One malloc arena: each further thread's arena reserves 64 MiB of address
  // space it may never use, which would count against the limit. And one
  // worker thread for librsvg's parallel filters, so that the CPU time of a
  // request runs no faster than the clock.
  mallopt(M_ARENA_MAX, 1);
  setenv("RAYON_NUM_THREADS", "1", 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's shadow memory reserves terabytes of address space: under one,
  // only the time is limited.)
  if (memory_bytes > 0) {
    const std::uint64_t limit = mapped_bytes() + memory_bytes;
    const rlimit space{limit, limit};
    setrlimit(RLIMIT_AS, &space);
  }
#endif
  // SIGXCPU (the CPU limit) and the signals of a failed allocation dump core by
  // default: no core file of up to the memory limit in the render's folder.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(1);  // the parent ended before the line above
}

// The CPU-time budget of one request: a timer on the process's CPU clock whose
// expiry raises SIGXCPU, which ends the process (its default action).
class CpuBudget {
 public:
  CpuBudget() {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    // An ignored signal stays ignored across exec: the limit must not depend on
    // what the process that started this one ignores.
    ok_ = std::signal(SIGXCPU, SIG_DFL) != SIG_ERR &&
          timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer_) == 0;
  }
  // Counts `ms` milliseconds of CPU time from now (0: no limit).
  void arm(std::uint32_t ms) { set(ms); }
  void disarm() { set(0); }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  void set(std::uint32_t ms) {
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    timer_settime(timer_, 0, &spec, nullptr);
  }
  timer_t timer_{};
  bool ok_ = false;
};

using Handle = std::unique_ptr<RsvgHandle, decltype(&g_object_unref)>;

// A parsed document, its size in pixels, and how far its filters carry a pixel.
struct Document {
  Handle handle{nullptr, &g_object_unref};
  double width = 0.0;
  double height = 0.0;
  SvgFilterReach reach;
  SvgFilterWork work;
  // Its bytes, kept when a window of it is rendered from them placed in a
  // document of the window's own size (svg_in_window(), framed()).
  std::vector<std::uint8_t> bytes;
};

// Whether a window of `document` is rendered from a document of the window's own
// size: one whose filters reach somewhere, whose surfaces the SVG library sizes
// by the root's viewport, and that has no style sheet (whose selectors could
// tell the placed root from the original).
bool framed(const Document& document) {
  return !document.bytes.empty();
}

bool may_be_framed(const Document& document, std::span<const std::uint8_t> bytes) {
  const auto holds = [&](std::string_view word) {
    return std::search(bytes.begin(), bytes.end(), word.begin(), word.end(), [](std::uint8_t a, char b) {
             return orvane::base::ascii_lower(static_cast<char>(a)) == b;
           }) != bytes.end();
  };
  return document.reach.bounded && (document.reach.document_pixels > 0.0 || document.reach.pixels > 0.0) &&
         !holds("<style") && !holds(":style");
}

// Reads and parses a document of `length` bytes; 0 when answered with an
// error (the program then exits), -1 when the input ended, 1 when parsed.
int read_document(std::uint64_t length, Document& out) {
  out = Document{};
  if (length > (std::uint64_t{1} << 32)) return -1;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    fail(over_limit("SVG document of " + std::to_string(length) + " bytes"), svg_protocol::kOutOfMemory);
    return 0;
  }
  if (!read_exact(bytes.data(), bytes.size())) return -1;
  // The library is given the document with its drop shadows written as their
  // steps (svg_drop_shadow.h); the reach is read from it as written.
  std::vector<std::uint8_t> drawn;
  try {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto expanded = svg_drop_shadows_expanded(text)) drawn.assign(expanded->begin(), expanded->end());
  } catch (const std::bad_alloc&) {
    fail(over_limit("SVG document of " + std::to_string(length) + " bytes"), svg_protocol::kOutOfMemory);
    return 0;
  }
  const std::span<const std::uint8_t> given = drawn.empty() ? std::span<const std::uint8_t>(bytes) : drawn;

  GError* error = nullptr;
  out.handle.reset(rsvg_handle_new_from_data(given.data(), given.size(), &error));
  if (!out.handle) {
    fail("invalid SVG: " + g_error_text(error));
    return 0;
  }
  if (!rsvg_handle_get_intrinsic_size_in_pixels(out.handle.get(), &out.width, &out.height)) {
    // Percentage sizes cannot be resolved without a viewport: use the viewBox.
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width_length{}, height_length{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(out.handle.get(), &has_width, &width_length, &has_height,
                                         &height_length, &has_viewbox, &viewbox);
    out.width = has_viewbox ? viewbox.width : 100.0;
    out.height = has_viewbox ? viewbox.height : 100.0;
  }
  out.reach = svg_filter_reach(bytes, out.width, out.height, &out.work);
  if (may_be_framed(out, given)) out.bytes = std::move(drawn.empty() ? bytes : drawn);
  out.work.on_whole_rendering = !framed(out);
  return 1;
}

// Renders the window `request` asks for, over the window grown by request.grow
// pixels on every side within the full rendering (what the document's filters
// bring in from around it), and sends the window; false when the program must
// end (an error was sent, or the output failed). The CPU budget ends with the
// drawing, before the pixels are sent: once the parent has the whole answer it
// may hand this program the next request, which a late SIGXCPU must not end.
bool render_window(const Document& document, const svg_protocol::RenderRequest& request,
                   CpuBudget& budget) {
  const std::uint64_t left = request.x - std::min<std::uint64_t>(request.grow, request.x);
  const std::uint64_t top = request.y - std::min<std::uint64_t>(request.grow, request.y);
  const std::uint64_t right =
      std::min<std::uint64_t>(std::uint64_t{request.x} + request.width + request.grow,
                              std::max<std::uint64_t>(request.full_width, std::uint64_t{request.x} + request.width));
  const std::uint64_t bottom =
      std::min<std::uint64_t>(std::uint64_t{request.y} + request.height + request.grow,
                              std::max<std::uint64_t>(request.full_height, std::uint64_t{request.y} + request.height));
  const std::uint64_t gw = right - left, gh = bottom - top;
  const std::string size_text = std::to_string(gw) + "x" + std::to_string(gh) + " pixels";
  if (gw > INT32_MAX || gh > INT32_MAX) {
    fail("SVG of " + size_text + " cannot be rendered: " + cairo_status_to_string(CAIRO_STATUS_INVALID_SIZE));
    return false;
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(gw), static_cast<int>(gh)),
      &cairo_surface_destroy);
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    if (status == CAIRO_STATUS_NO_MEMORY) {
      fail(over_limit("SVG rendering of " + size_text), svg_protocol::kOutOfMemory);
    } else {
      fail("SVG of " + size_text + " cannot be rendered: " + cairo_status_to_string(status));
    }
    return false;
  }
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
  // A filtered document's window is drawn from the document placed in one of the
  // grown window's size, so that its filters' surfaces are that size too; any
  // other (or one that cannot be so placed) from the document itself, with the
  // grown window's corner at the origin: whole pixels, so that its pixels are
  // those of the full rendering.
  Handle window_handle{nullptr, &g_object_unref};
  const bool whole = left == 0 && top == 0 && gw == request.full_width && gh == request.full_height;
  if (framed(document) && !whole) {
    if (const auto placed = svg_in_window(document.bytes, document.width, document.height, request.scale_x,
                                          request.scale_y, left, top, gw, gh)) {
      window_handle.reset(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(placed->data()),
                                                    placed->size(), nullptr));
    }
  }
  RsvgRectangle viewport{0.0, 0.0, document.width, document.height};
  if (window_handle) {
    viewport = {0.0, 0.0, double(gw), double(gh)};
  } else {
    cairo_surface_set_device_offset(surface.get(), -double(left), -double(top));
    cairo_scale(cr.get(), request.scale_x, request.scale_y);
  }
  RsvgHandle* handle = window_handle ? window_handle.get() : document.handle.get();
  // An empty viewport draws nothing, and the library is not handed one.
  const bool draws = viewport.width > 0.0 && viewport.height > 0.0 && std::isfinite(viewport.width) &&
                     std::isfinite(viewport.height);
  GError* error = nullptr;
  if (draws && !rsvg_handle_render_document(handle, cr.get(), &viewport, &error)) {
    // The document was read: what fails now is the drawing, most often an
    // allocation the memory limit refused.
    const std::string reason = g_error_text(error);
    const std::string_view text(reason);
    const bool memory = text.find("NoMemory") != std::string_view::npos ||
                        text.find("out of memory") != std::string_view::npos ||
                        text.find("Out of memory") != std::string_view::npos;
    if (memory) {
      fail(over_limit("SVG rendering of " + size_text), svg_protocol::kOutOfMemory);
    } else {
      fail("SVG rendering failed: " + reason);
    }
    return false;
  }
  cairo_surface_flush(surface.get());
  budget.disarm();

  const char pixels_tag = svg_protocol::kPixels;
  if (!write_exact(&pixels_tag, 1)) return false;
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  const std::size_t column = static_cast<std::size_t>(request.x - left) * 4;
  for (std::uint64_t y = request.y - top; y < request.y - top + request.height; ++y) {
    if (!write_exact(data + y * stride + column, std::size_t{request.width} * 4)) return false;
  }
  return true;
}

// The work of a document's filters, as its size answer ends.
bool send_work(const SvgFilterWork& work) {
  const double parts[] = {work.known ? work.constant : std::numeric_limits<double>::infinity(), work.linear,
                          work.quadratic, work.morphologies, work.on_whole_rendering ? 1.0 : 0.0};
  return write_exact(parts, sizeof parts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MEMORY_BYTES\n", argv[0]);
    return 2;
  }
  g_memory_limit = number_argument(argv[1]);
  take_standard_error();
  limit_self(g_memory_limit);
  CpuBudget budget;
  if (!budget.ok()) return fail("SVG renderer could not start its CPU-time limit");

  Document document;
  for (;;) {
    svg_protocol::DocumentRequest request;
    if (!read_exact(&request, sizeof request)) return 0;  // the render has ended
    clear_standard_error();
    budget.arm(request.cpu_ms);
    if (request.kind == svg_protocol::kDocument) {
      const int read = read_document(request.length, document);
      if (read <= 0) return 1;
    } else if (request.kind != svg_protocol::kSameDocument || !document.handle) {
      return 1;
    }
    const char size_tag = svg_protocol::kSize;
    const double reach = document.reach.bounded ? document.reach.document_pixels
                                                : std::numeric_limits<double>::infinity();
    if (!write_exact(&size_tag, 1) || !write_exact(&document.width, sizeof document.width) ||
        !write_exact(&document.height, sizeof document.height) || !write_exact(&reach, sizeof reach) ||
        !write_exact(&document.reach.pixels, sizeof document.reach.pixels) || !send_work(document.work)) {
      return 1;
    }
    svg_protocol::RenderRequest render;
    if (!read_exact(&render, sizeof render)) return 0;
    if (render.width > 0 && render.height > 0 && !render_window(document, render, budget)) return 1;
    budget.disarm();
  }
}
