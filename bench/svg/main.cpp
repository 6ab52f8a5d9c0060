// SVG images in one run on this machine, on 320x240 frames drawn in parallel as a
// render draws them (one renderer, a pool of SVG renderer programs):
//  1. 100 small SVG icons (24x24, each a document of its own) under a scale that
//     changes every frame, against the same icons at a fixed scale: frames/s of
//     each and their ratio;
//  2. the CPU time, parent and program together, of one small icon rendered at a
//     new size once a program runs (per request, over 200 requests), and of a
//     request that starts its own program;
//  3. a 400x400 document in a group scaled 50 (its edge in the middle of the
//     frame) against the same at scale 1: time of a frame, peak memory of the
//     engine and of the renderer program, and the edge's ramp (pixels neither
//     transparent nor opaque across the edge's row);
//  4. a document needing about 3 s of CPU, rendered in each of three renders
//     (three processes) sharing one core: each render's outcome and time;
//  5. ("limit") for each kind of filter step, a document whose count is at the
//     counted limit (media/svg_filter_work.h): the program's CPU time and peak
//     memory, the slowest of which the CPU-time backstop must stay far above;
//  6. ("zoom-sweep") 30 outline icons under each of six ordinary filters, zoomed
//     1, 2, 5, 10, 20 and 40 times about their centre into 1920 x 1080: every
//     frame's outcome, the program's CPU for it, and how much of the middle of
//     what was rendered (at most 800 x 600) matches the document drawn whole at
//     the scale it was rendered at (pixels within 12 levels, premultiplied).
// Each case 3 and 4 runs in a process of its own (this program with a case
// argument), so that its peak memory is its own.
//
//   orvane_bench_svg [case]   (default: all but limit and zoom-sweep, which take minutes)
//   orvane_bench_svg zoom-sweep [filter]   (one filter of svg_icons.h by name)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "base/process.h"
#include "media/image_cache.h"
#include "media/media_caches.h"
#include "media/svg_filter_work.h"
#include "media/svg_helper_pool.h"
#include "render/native_backend.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

#include "../../tests/media/image_fixtures.h"
#include "../../tests/media/svg_icons.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 320, kHeight = 240;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "bench failed: %s\n", text.c_str());
  std::exit(1);
}

std::string svg_uri(const std::string& svg) {
  return "data:image/svg+xml;base64," + media::testing::base64(svg);
}

std::unique_ptr<scene::NativeRenderer> new_renderer() {
  auto renderer = render::make_native_backend(media::kDefaultImageCacheBytes, std::nullopt);
  if (!renderer) fail("renderer");
  return std::move(*renderer);
}

// Draws frames 0..count-1 of `scene_at` in parallel, as the frame pipeline does.
template <typename SceneAt>
double frames_per_second(scene::NativeRenderer& renderer, std::uint32_t count, SceneAt scene_at) {
  const model::VideoConfig config{30.0, kWidth, kHeight, count};
  const auto start = Clock::now();
  std::atomic<bool> failed{false};
  tbb::parallel_for(std::uint32_t{0}, count, [&](std::uint32_t frame) {
    const std::vector<model::SceneNode> nodes = scene_at(frame);
    if (!scene::rasterize_scene(renderer, nodes, config)) failed = true;
  });
  if (failed) fail("a frame failed");
  return count / seconds_since(start);
}

// CPU seconds (user + system) of a process from /proc/{pid}/stat.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's running renderer programs.
std::vector<pid_t> renderer_children() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(orvane-svg-rend)") == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z') found.push_back(std::stoi(line));
  }
  return found;
}

// Peak resident memory in MiB of a running process.
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---------------------------------------------------------------------------
// 1. Icons under an animated scale

std::string icon(int i) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", (i * 37) % 256, (i * 91) % 256, (i * 53) % 256);
  return "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'>"
         "<circle cx='12' cy='12' r='10' fill='" + std::string(colour) +
         "'/><path d='M7 12l3 3 7-7' stroke='white' stroke-width='2' fill='none'/></svg>";
}

void icons_case() {
  std::vector<std::string> uris;
  for (int i = 0; i < 100; ++i) uris.push_back(svg_uri(icon(i)));
  const auto scene_at = [&](float scale) {
    model::Group group{};
    for (int i = 0; i < 100; ++i) {
      group.children.push_back(model::Image{uris[i], float(i % 10) * 32.0f, float(i / 10) * 24.0f, 24, 20,
                                            1, model::ImageFit::Contain});
    }
    group.scale_x = group.scale_y = scale;
    return std::vector<model::SceneNode>{group};
  };
  constexpr std::uint32_t kFrames = 60;
  auto fixed_renderer = new_renderer();
  const double fixed = frames_per_second(*fixed_renderer, kFrames, [&](std::uint32_t) { return scene_at(0.9f); });
  auto animated_renderer = new_renderer();
  const double animated = frames_per_second(*animated_renderer, kFrames, [&](std::uint32_t frame) {
    return scene_at(0.5f + 0.01f * float(frame));
  });
  std::printf("icons: fixed scale %.2f frames/s, animated scale %.2f frames/s, ratio %.3f\n", fixed,
              animated, animated / fixed);
}

// ---------------------------------------------------------------------------
// 2. CPU of a small request

void request_cpu_case() {
  const std::string uri = svg_uri(icon(1));
  constexpr int kRequests = 200;
  for (const bool pooled : {true, false}) {
    media::SvgHelperPool pool;
    media::ImageCache cache;
    const auto load = [&](std::uint32_t side) {
      const scene::ImageRequest request{model::ImageFit::Fill, {side, side}, 1.0, nullptr,
                                        pooled ? &pool : nullptr};
      if (!media::load_image(cache, uri, std::nullopt, request)) fail("icon");
    };
    load(10);  // starts the program of the pool
    const int requests = pooled ? kRequests : 20;
    const auto children = renderer_children();
    const double child_before = children.empty() ? 0.0 : process_cpu_seconds(children.front());
    const double before = thread_cpu_seconds();
    rusage reaped_before{};
    getrusage(RUSAGE_CHILDREN, &reaped_before);
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) load(11 + std::uint32_t(i));
    const double wall = seconds_since(start);
    rusage reaped{};
    getrusage(RUSAGE_CHILDREN, &reaped);
    const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double reaped_cpu = seconds(reaped.ru_utime) + seconds(reaped.ru_stime) -
                              seconds(reaped_before.ru_utime) - seconds(reaped_before.ru_stime);
    const double child_cpu = children.empty() ? 0.0 : process_cpu_seconds(children.front()) - child_before;
    const double cpu = thread_cpu_seconds() - before + child_cpu + reaped_cpu;
    std::printf("small icon request, %s: %.2f ms CPU, %.2f ms wall each (%d requests)\n",
                pooled ? "running program" : "program per request", cpu * 1000.0 / requests,
                wall * 1000.0 / requests, requests);
  }
}

// ---------------------------------------------------------------------------
// 3. A zoomed document

void zoom_case(float scale) {
  // A black left half: its edge at x = 201.33 of 400, between pixels at either scale.
  const std::string uri = svg_uri(
      "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'>"
      "<rect width='201.33' height='400'/></svg>");
  auto renderer = new_renderer();
  model::Group group{};
  group.children = {model::Image{uri, 0, 0, 400, 400, 1, model::ImageFit::Fill}};
  group.scale_x = group.scale_y = scale;
  // The edge at the middle of the frame, the document's middle row on the frame's.
  group.translate_x = kWidth / 2.0f - 201.33f * scale;
  group.translate_y = kHeight / 2.0f - 200.0f * scale;
  const std::vector<model::SceneNode> nodes = {group};
  const model::VideoConfig config{30.0, kWidth, kHeight, 1};
  const auto start = Clock::now();
  auto frame = scene::rasterize_scene(*renderer, nodes, config);
  const double time = seconds_since(start);
  if (!frame) fail(model::message(frame.error()));
  int ramp = 0;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    const std::uint8_t alpha = frame->row(kHeight / 2)[x * 4 + 3];
    ramp += alpha != 0 && alpha != 255;
  }
  const auto children = renderer_children();
  const double program = children.empty() ? 0.0 : peak_mib(children.front());
  std::printf("zoom %g: %.3f s, engine peak %.1f MiB, program peak %.1f MiB, edge ramp %d px\n", scale,
              time, peak_mib(::getpid()), program, ramp);
}

// ---------------------------------------------------------------------------
// 4. Three renders on one core

// A turbulence whose rendering takes about 3 s of CPU here.
constexpr const char* kSlowDocument =
    "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>"
    "<filter id='f' x='0' y='0' width='1' height='1'>"
    "<feTurbulence baseFrequency='0.01' numOctaves='43'/></filter>"
    "<rect width='1000' height='1000' filter='url(#f)'/></svg>";

void slow_case() {
  auto renderer = new_renderer();
  const std::vector<model::SceneNode> nodes = {
      model::Image{svg_uri(kSlowDocument), 0, 0, 1000, 1000, 1, model::ImageFit::Fill}};
  const model::VideoConfig config{30.0, 1000, 1000, 1};
  const auto start = Clock::now();
  const double cpu_before = thread_cpu_seconds();
  auto frame = scene::rasterize_scene(*renderer, nodes, config);
  const auto children = renderer_children();
  const double program_cpu = children.empty() ? 0.0 : process_cpu_seconds(children.front());
  std::printf("  slow document: %s after %.2f s (program CPU %.2f s, engine CPU %.2f s)\n",
              frame ? "rendered" : model::message(frame.error()).c_str(), seconds_since(start),
              program_cpu, thread_cpu_seconds() - cpu_before);
}

// ---------------------------------------------------------------------------
// 5. Documents at the counted limit

void limit_case() {
  struct Kind {
    const char* name;
    std::string steps;
    double weight;  // the step's units a pixel at scale 1 (svg_filter_reach.cpp primitive_work())
  };
  const std::vector<Kind> kinds = {
      {"blur 1 (a kernel)", "<feGaussianBlur stdDeviation='1'/>", 20},
      {"blur 1.9 (a kernel)", "<feGaussianBlur stdDeviation='1.9'/>", 20},
      {"blur 40 (boxes)", "<feGaussianBlur stdDeviation='40'/>", 20},
      {"offset", "<feOffset dx='3' dy='2'/>", 4},
      {"flood", "<feFlood flood-color='teal'/>", 4},
      {"merge", "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge>", 16},
      {"composite", "<feComposite in2='SourceAlpha' operator='arithmetic' k1='1' k2='1' k3='1'/>", 16},
      {"blend", "<feBlend in2='SourceGraphic' mode='multiply'/>", 16},
      {"colour matrix", "<feColorMatrix type='hueRotate' values='40'/>", 8},
      {"component transfer", "<feComponentTransfer><feFuncR type='gamma' exponent='2'/><feFuncG type='gamma' exponent='2'/>"
                             "<feFuncB type='gamma' exponent='2'/><feFuncA type='gamma' exponent='2'/></feComponentTransfer>", 12},
      {"morphology 1", "<feMorphology operator='dilate' radius='1'/>", 9 + 4 + 4 * 1},
      {"morphology 4", "<feMorphology operator='dilate' radius='4'/>", 9 + 16 + 64},
      {"morphology 16", "<feMorphology operator='erode' radius='16'/>", 9 + media::kSvgMorphologyCells},
      {"morphology 100", "<feMorphology operator='dilate' radius='100'/>", 9 + media::kSvgMorphologyCells},
      {"convolution 3", "<feConvolveMatrix order='3' kernelMatrix='1 1 1 1 1 1 1 1 1'/>", 12 + 9},
      {"convolution 9", "<feConvolveMatrix order='9' kernelMatrix='" + [] {
         std::string ones;
         for (int i = 0; i < 81; ++i) ones += "1 ";
         return ones;
       }() + "'/>", 12 + 81},
      {"turbulence 1", "<feTurbulence baseFrequency='0.01' numOctaves='1'/>", 20 + 8},
      {"turbulence 43", "<feTurbulence baseFrequency='0.01' numOctaves='43'/>", 20 + 8 * 43},
      {"turbulence 400", "<feTurbulence baseFrequency='0.01' numOctaves='400'/>", 20 + 8 * 400},
      {"diffuse light", "<feDiffuseLighting surfaceScale='3'><feDistantLight azimuth='45' elevation='30'/></feDiffuseLighting>", 16},
      {"specular light", "<feSpecularLighting specularExponent='20'><fePointLight x='50' y='50' z='80'/></feSpecularLighting>", 16},
      {"displacement", "<feDisplacementMap in2='SourceGraphic' scale='10' xChannelSelector='R' yChannelSelector='A'/>", 128},
      {"drop shadow", "<feDropShadow dx='3' dy='3' stdDeviation='2'/>", 36},
  };
  std::printf("%-22s %8s %10s %9s %9s\n", "kind", "side", "units", "CPU s", "peak MiB");
  double slowest = 0.0;
  for (const Kind& kind : kinds) {
    // One filtered element filling a square document: its count at its own size
    // is side^2 x (target + filter base + step), just within the limit.
    const double per_pixel = media::kSvgTargetWork + 8.0 + kind.weight;
    const auto side = static_cast<std::uint32_t>(std::sqrt(double(media::kSvgWorkLimit) / per_pixel));
    const std::string n = std::to_string(side);
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + n + "' height='" + n +
                            "'><filter id='f' x='0' y='0' width='1' height='1'>" + kind.steps +
                            "</filter><rect width='" + n + "' height='" + n +
                            "' fill='teal' fill-opacity='0.6' filter='url(#f)'/></svg>";
    media::SvgHelperPool pool;
    media::ImageCache cache;
    const scene::ImageRequest request{model::ImageFit::Fill, {side, side}, 1.0, nullptr, &pool};
    auto image = media::load_image(cache, svg_uri(svg), std::nullopt, request);
    const auto children = renderer_children();
    const double cpu = children.empty() ? 0.0 : process_cpu_seconds(children.front());
    const double peak = children.empty() ? 0.0 : peak_mib(children.front());
    if (!image) {
      std::printf("%-22s failed: %s\n", kind.name, model::message(image.error()).c_str());
      continue;
    }
    const bool whole = image->raster->width() == side;
    std::printf("%-22s %8u %10.0f %9.2f %9.1f%s\n", kind.name, side, per_pixel * side * side, cpu, peak,
                whole ? "" : " (reduced)");
    slowest = std::max(slowest, cpu);
  }
  std::printf("slowest within the counted limit: %.2f s of CPU (the backstop is %lld s)\n", slowest,
              static_cast<long long>(media::SvgLimits{}.cpu_time.count() / 1000));
}

// ---------------------------------------------------------------------------
// 6. Zoomed filtered icons

// The request of a box of `side` pixels whose middle is on the middle of a frame.
scene::ImageRequest centred(std::uint32_t side, scene::PixelSize frame, media::SvgHelperPool* pool) {
  scene::ImageRequest request{model::ImageFit::Fill, {side, side}, 1.0, nullptr, pool};
  request.full_box = {side, side};
  const std::int64_t x = std::int64_t{side} / 2 - frame.width / 2, y = std::int64_t{side} / 2 - frame.height / 2;
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  request.visible = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                     static_cast<std::uint32_t>(std::min<std::int64_t>(side, x + frame.width) - left),
                     static_cast<std::uint32_t>(std::min<std::int64_t>(side, y + frame.height) - top)};
  return request;
}

void zoom_sweep_case(const std::string& only) {
  const scene::PixelSize frame{1920, 1080};
  media::SvgLimits uncounted;
  uncounted.work = std::uint64_t{1} << 50;
  uncounted.cpu_time = std::chrono::minutes(10);
  int frames = 0, failed = 0, reduced = 0;
  double worst_cpu = 0.0, worst_match = 1.0, total_cpu = 0.0;
  for (const media::testing::IconFilter& filter : media::testing::kIconFilters) {
    if (!only.empty() && filter.name != only) continue;
    int filter_failed = 0;
    double filter_cpu = 0.0, filter_match = 1.0;
    for (std::size_t icon = 0; icon < media::testing::kOutlineIcons.size(); ++icon) {
      const std::string svg = media::testing::filtered_icon(media::testing::kOutlineIcons[icon], filter);
      media::SvgHelperPool pool;
      for (const std::uint32_t zoom : {1u, 2u, 5u, 10u, 20u, 40u}) {
        ++frames;
        const std::uint32_t side = 300 * zoom;
        media::ImageCache cache;
        const auto children_before = renderer_children();
        const double before = children_before.empty() ? 0.0 : process_cpu_seconds(children_before.front());
        auto image = media::load_image(cache, svg_uri(svg), std::nullopt, centred(side, frame, &pool));
        const auto children = renderer_children();
        const double cpu = children.empty() ? 0.0 : process_cpu_seconds(children.front()) - before;
        filter_cpu = std::max(filter_cpu, cpu);
        total_cpu += cpu;
        if (!image) {
          ++failed;
          ++filter_failed;
          std::printf("  %s, icon %zu at %ux: %s\n", std::string(filter.name).c_str(), icon, zoom,
                      model::message(image.error()).c_str());
          continue;
        }
        const scene::PixelSize full = image->window ? image->window->full
                                                    : scene::PixelSize{image->raster->width(), image->raster->height()};
        const scene::PixelRect window = image->window ? image->window->window
                                                      : scene::PixelRect{0, 0, full.width, full.height};
        reduced += full.width < side;
        if (icon == 0) {
          std::printf("  %s, icon 0 at %ux: drawn at %u of %u px, %.2f s of CPU\n", std::string(filter.name).c_str(),
                      zoom, full.width, side, cpu);
        }
        // The middle of the window at most 800 x 600, against the document drawn whole over
        // it and a margin of 6.5 grid units (more than the filters reach: a drop shadow's 6),
        // within the renderer's pixel cap.
        const std::uint32_t cw = std::min(window.width, 800u), ch = std::min(window.height, 600u);
        const std::uint32_t cx = (window.width - cw) / 2, cy = (window.height - ch) / 2;
        std::vector<std::uint8_t> bytes(std::size_t{cw} * ch * 4);
        for (std::uint32_t y = 0; y < ch; ++y) {
          const std::uint8_t* row = image->raster->row(cy + y).data() + std::size_t{cx} * 4;
          std::copy(row, row + std::size_t{cw} * 4, bytes.begin() + std::ptrdiff_t(std::size_t{y} * cw * 4));
        }
        const auto middle = model::RgbaImage::from_bytes(cw, ch, std::move(bytes));
        const auto margin = static_cast<std::uint32_t>(std::ceil(6.5 * full.width / 36.0));
        media::ImageCache reference_cache;
        const std::uint32_t rw = cw + 2 * margin, rh = ch + 2 * margin;
        auto whole = media::load_image(
            reference_cache,
            svg_uri(media::testing::window_as_document(svg, full.width, window.x + cx, window.y + cy, cw, ch, margin)),
            std::nullopt, scene::ImageRequest{model::ImageFit::Fill, {rw, rh}, 1.0, nullptr, &pool}, uncounted);
        if (!middle || !whole || whole->raster->width() != rw) {
          std::printf("  reference of %s, icon %zu at %ux failed\n", std::string(filter.name).c_str(), icon, zoom);
          continue;
        }
        const std::uint64_t near = media::testing::pixels_near(*middle, *whole->raster, margin, 12);
        const double match = double(near) / (double(cw) * ch);
        filter_match = std::min(filter_match, match);
      }
    }
    std::printf("%-12s failed %d of %zu, most CPU a frame %.2f s, least matching %.4f\n",
                std::string(filter.name).c_str(), filter_failed, media::testing::kOutlineIcons.size() * 6,
                filter_cpu, filter_match);
    worst_cpu = std::max(worst_cpu, filter_cpu);
    worst_match = std::min(worst_match, filter_match);
  }
  std::printf("%d frames: %d failed, %d rendered reduced; program CPU %.1f s in all, at most %.2f s a frame; "
              "least matching frame %.4f of pixels within 12 levels\n",
              frames, failed, reduced, total_cpu, worst_cpu, worst_match);
}

// Runs this program with `argument` in `count` processes at once, on core 0
// alone when `one_core`.
void run_children(const char* self, const char* argument, int count, bool one_core) {
  std::vector<pid_t> pids;
  std::fflush(stdout);  // or the children would print it again
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (one_core) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        sched_setaffinity(0, sizeof set, &set);
      }
      execl(self, self, argument, static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string which = argc > 1 ? argv[1] : "all";
  if (which == "zoom1") return zoom_case(1.0f), 0;
  if (which == "zoom50") return zoom_case(50.0f), 0;
  if (which == "slow") return slow_case(), 0;
  if (which == "limit") return limit_case(), 0;
  if (which == "zoom-sweep") return zoom_sweep_case(argc > 2 ? argv[2] : ""), 0;
  if (which == "all" || which == "icons") icons_case();
  if (which == "all" || which == "request") request_cpu_case();
  if (which == "all" || which == "zoom") {
    run_children(argv[0], "zoom1", 1, false);
    run_children(argv[0], "zoom50", 1, false);
  }
  if (which == "all" || which == "shared") {
    std::printf("a slow document alone:\n");
    run_children(argv[0], "slow", 1, true);
    std::printf("three renders of it sharing core 0:\n");
    run_children(argv[0], "slow", 3, true);
  }
  return 0;
}
