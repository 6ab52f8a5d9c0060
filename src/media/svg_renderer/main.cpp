// The SVG renderer program: renders one SVG document with librsvg through cairo
// for the image cache, in a process of its own, so that a document built to run
// for minutes or to take gigabytes (a filter over a huge region) ends with its
// process instead of holding up or exhausting the render. The conversation is
// described in media/svg_renderer_protocol.h.
//
//   orvane-svg-render MEMORY_BYTES CPU_SECONDS
//
// It limits itself first: its address space to what its libraries already map
// plus MEMORY_BYTES (an allocation beyond fails, or ends the process), its CPU
// time to CPU_SECONDS (SIGXCPU ends it). It also ends when its parent does.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/svg_renderer_protocol.h"

namespace {

using namespace orvane::media;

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

int fail(std::string_view reason) {
  const char tag = svg_protocol::kError;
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

void limit_self(std::uint64_t memory_bytes, std::uint64_t cpu_seconds) {
  // One malloc arena: each further thread's arena reserves 64 MiB of address
  // space it may never use, which would count against the limit. And one
  // worker thread for librsvg's parallel filters, so that CPU time runs no
  // faster than the clock.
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
  if (cpu_seconds > 0) {
    const rlimit cpu{cpu_seconds, cpu_seconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(1);  // the parent ended before the line above
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MEMORY_BYTES CPU_SECONDS\n", argv[0]);
    return 2;
  }
  limit_self(number_argument(argv[1]), number_argument(argv[2]));

  std::uint64_t length = 0;
  if (!read_exact(&length, sizeof length) || length > (std::uint64_t{1} << 32)) return 1;
  std::vector<std::uint8_t> document;
  try {
    document.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return fail("SVG document of " + std::to_string(length) + " bytes does not fit in memory");
  }
  if (!read_exact(document.data(), document.size())) return 1;

  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
      rsvg_handle_new_from_data(document.data(), document.size(), &error), &g_object_unref);
  if (!handle) return fail("invalid SVG: " + g_error_text(error));
  double width = 0.0;
  double height = 0.0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
    // Percentage sizes cannot be resolved without a viewport: use the viewBox.
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width_length{}, height_length{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_width, &width_length, &has_height,
                                         &height_length, &has_viewbox, &viewbox);
    width = has_viewbox ? viewbox.width : 100.0;
    height = has_viewbox ? viewbox.height : 100.0;
  }
  const char size_tag = svg_protocol::kSize;
  if (!write_exact(&size_tag, 1) || !write_exact(&width, sizeof width) ||
      !write_exact(&height, sizeof height)) {
    return 1;
  }

  svg_protocol::RenderRequest request;
  if (!read_exact(&request, sizeof request) || request.width == 0 || request.height == 0) return 0;
  const auto w = static_cast<int>(request.width);
  const auto h = static_cast<int>(request.height);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), &cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail("SVG of " + std::to_string(w) + "x" + std::to_string(h) +
                " pixels cannot be rendered: " +
                cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
  cairo_scale(cr.get(), request.scale_x, request.scale_y);
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
    return fail("invalid SVG: " + g_error_text(error));
  }
  cairo_surface_flush(surface.get());

  const char pixels_tag = svg_protocol::kPixels;
  if (!write_exact(&pixels_tag, 1)) return 1;
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) {
    if (!write_exact(data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(w) * 4)) {
      return 1;
    }
  }
  return 0;
}
