// SVG documents rendered at the size they are shown at, in a process of their own
// under the time and memory limits and the cancel flag.
#include "media/svg_rendering.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "base/source_text.h"
#include "base/text_digest.h"
#include "image_fixtures.h"
#include "media/image_cache.h"
#include "media/media_caches.h"
#include "media/svg_helper_pool.h"
#include "media_fixtures.h"
#include "svg_bombs.h"
#include "svg_icons.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"
#include "scene/pixmap.h"

namespace orvane::media {
namespace {

using model::ImageFit;
using model::RenderError;
using scene::ImageRequest;
using scene::PixelSize;

// A black left half on a transparent 10 x 10 canvas: one straight vertical edge.
constexpr std::string_view kHalf =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
    "<rect width='5' height='10'/></svg>";

// A circle and a diagonal across the middle of a 100 x 100 document; the same blurred;
// the same under a mask of a soft-edged circle.
constexpr std::string_view kShapes =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
    "<circle cx='50' cy='50' r='37.3' fill='teal'/><path d='M3 97L97 3' stroke='red' stroke-width='3.3'/></svg>";
constexpr std::string_view kBlurred =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
    "<filter id='b'><feGaussianBlur stdDeviation='6'/></filter><g filter='url(#b)'>"
    "<circle cx='50' cy='50' r='37.3' fill='teal'/><path d='M3 97L97 3' stroke='red' stroke-width='3.3'/></g></svg>";
constexpr std::string_view kMasked =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
    "<radialGradient id='g'><stop offset='0.5' stop-color='white'/><stop offset='1' stop-color='black'/>"
    "</radialGradient><mask id='m'><rect width='100' height='100' fill='url(#g)'/></mask>"
    "<g mask='url(#m)'><rect width='100' height='100' fill='navy'/></g></svg>";

// A filter whose reach has no bound: a tile repeats a region of any size.
constexpr std::string_view kTiled =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
    "<filter id='t'><feOffset dx='0' dy='0' width='10' height='10' result='r'/><feTile in='r'/></filter>"
    "<g filter='url(#t)'><circle cx='50' cy='50' r='37.3' fill='teal'/></g></svg>";

std::string svg_uri(std::string_view svg) { return "data:image/svg+xml;base64," + testing::base64(svg); }

TEST(SvgImages, RenderedAtTheSizeTheyAreShownAt) {
  // A 4 x 2 document.
  const std::string uri = svg_uri(
      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'><rect width='4' height='2' "
      "fill='red'/></svg>");
  struct Case {
    const char* name;
    ImageRequest request;
    PixelSize rendered;
  };
  const Case kCases[] = {
      {"own size for an empty box", {ImageFit::Fill, {0, 0}, 1.0}, {4, 2}},
      {"fill: the box", {ImageFit::Fill, {30, 50}, 1.0}, {30, 50}},
      {"contain: the fitted size", {ImageFit::Contain, {100, 100}, 1.0}, {100, 50}},
      {"scale-down of a larger box: own size", {ImageFit::ScaleDown, {100, 100}, 1.0}, {4, 2}},
      {"scale-down of a smaller box: contain", {ImageFit::ScaleDown, {2, 2}, 1.0}, {2, 1}},
      {"none: the document's size at the shown scale", {ImageFit::None, {10, 10}, 3.0}, {12, 6}},
      {"cover: the covering size", {ImageFit::Cover, {10, 10}, 1.0}, {20, 10}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageCache cache;
    auto image = load_image(cache, uri, std::nullopt, c.request);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    EXPECT_EQ(image->document, (PixelSize{4, 2}));
    EXPECT_EQ(image->raster->width(), c.rendered.width);
    EXPECT_EQ(image->raster->height(), c.rendered.height);
    EXPECT_EQ(image->raster->row(0)[0], 255);  // red everywhere, not a stretched corner
    EXPECT_EQ(image->raster->row(c.rendered.height - 1)[(c.rendered.width - 1) * 4 + 3], 255);
  }
}

// Each size is rendered once; the document's own size is remembered, so a second
// request of a size finds its entry without starting the renderer again.
TEST(SvgImages, OneRenderingPerSize) {
  const std::string uri = svg_uri(kHalf);
  ImageCache cache;
  const ImageRequest small{ImageFit::Fill, {20, 20}, 1.0};
  const ImageRequest large{ImageFit::Fill, {40, 40}, 1.0};
  auto a = load_image(cache, uri, std::nullopt, small);
  auto b = load_image(cache, uri, std::nullopt, large);
  auto c = load_image(cache, uri, std::nullopt, small);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->raster, c->raster);
  EXPECT_NE(a->raster, b->raster);
  EXPECT_EQ(cache.bytes_total(), (20u * 20 + 40 * 40) * 4);
  // A cancel flag already set is not read on a hit.
  const std::atomic<bool> cancelled{true};
  ImageRequest hit = large;
  hit.cancel = &cancelled;
  auto again = load_image(cache, uri, std::nullopt, hit);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->raster, b->raster);
}

// A document of any size renders (at its own size it would need 800 MB) within the
// cache's budget, so that it is kept; the pixel limit is applied alike (the sizes are
// tested in the scene's tests).
TEST(SvgImages, RenderingsStayWithinTheBudget) {
  const std::string uri = svg_uri("<svg xmlns='http://www.w3.org/2000/svg' width='20000' height='10000'/>");
  ImageCache cache(4000);
  auto image = load_image(cache, uri, std::nullopt);
  ASSERT_TRUE(image.has_value()) << model::message(image.error());
  EXPECT_EQ(image->document, (PixelSize{20000, 10000}));
  EXPECT_EQ(image->raster->width(), 44u);  // 44 x 22 x 4 bytes within 4000
  EXPECT_EQ(image->raster->height(), 22u);
}

// Bombs from hostile input: a turbulence of 1000 octaves over 8000 x 8000 runs for
// minutes, a blur of 2000 over 11000 x 11000 takes gigabytes. Each ends with its
// process, here at a CPU-time limit made small, or at the answer backstop.
TEST(SvgImages, RunawayDocumentsEndAtTheLimits) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string_view svg;
    SvgLimits limits;
    std::string reason;
  };
  const Case kCases[] = {
      {"turbulence", kTurbulenceBomb, {milliseconds(300)}, "SVG rendering took more than 300 ms of CPU time"},
      {"blur", kBlurBomb, {milliseconds(300)}, "SVG rendering took more than 300 ms of CPU time"},
      {"whole seconds", kTurbulenceBomb, {milliseconds(1000)}, "SVG rendering took more than 1 s of CPU time"},
      {"backstop", kTurbulenceBomb, {milliseconds(5000), 536870912, milliseconds(200)},
       "SVG rendering did not answer within 200 ms"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageCache cache;
    const std::string uri = svg_uri(c.svg);
    EXPECT_EQ(load_image(cache, uri, std::nullopt, {}, c.limits),
              std::unexpected(RenderError::image_asset(base::source_in_message(uri), c.reason)));
  }
}

TEST(SvgImages, DurationsInMessages) {
  using std::chrono::milliseconds;
  EXPECT_EQ(duration_text(milliseconds(5000)), "5 s");
  EXPECT_EQ(duration_text(milliseconds(60000)), "60 s");
  EXPECT_EQ(duration_text(milliseconds(1500)), "1500 ms");
  EXPECT_EQ(duration_text(milliseconds(300)), "300 ms");
}

// The IDs of this process's running SVG renderer programs.
std::vector<pid_t> renderer_children() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, so read after the last ')'.
    const std::size_t close = line.rfind(')');
    const std::size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z' &&
        line.substr(open + 1, close - open - 1) == "orvane-svg-rend") {
      found.push_back(static_cast<pid_t>(std::stoi(line.substr(0, open))));
    }
  }
  return found;
}

// A signal the engine did not send names itself; a kill by the system is never a
// time-out. Those a failed allocation ends a program with carry the memory note.
TEST(SvgImages, ForeignSignalsAreNamed) {
  struct Case {
    int signal;
    std::string reason;
  };
  const Case kCases[] = {
      {SIGKILL, "SVG rendering ended by signal 9; it may need more than its memory limit of 536870912 bytes"},
      {SIGSEGV, "SVG rendering ended by signal 11; it may need more than its memory limit of 536870912 bytes"},
      {SIGTERM, "SVG rendering ended by signal 15"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal);
    ImageCache cache;
    const std::string uri = svg_uri(kTurbulenceBomb);
    std::thread killer([&] {
      for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto children = renderer_children();
        if (!children.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ::kill(children.front(), c.signal);
          return;
        }
      }
    });
    const auto result = load_image(cache, uri, std::nullopt);
    killer.join();
    EXPECT_EQ(result, std::unexpected(RenderError::image_asset(base::source_in_message(uri), c.reason)));
  }
}

// One program serves every request of a render, for any document and size, and is
// ended with the pool.
TEST(SvgImages, OneProgramServesTheRender) {
  const std::string a = svg_uri(kHalf);
  const std::string b = svg_uri(
      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'><rect width='4' height='2' fill='red'/></svg>");
  {
    SvgHelperPool pool;
    ImageCache cache;
    for (const std::uint32_t side : {10u, 20u, 30u}) {
      for (const std::string* uri : {&a, &b, &a}) {
        const ImageRequest request{ImageFit::Fill, {side, side}, 1.0, nullptr, &pool};
        auto image = load_image(cache, *uri, std::nullopt, request);
        ASSERT_TRUE(image.has_value()) << model::message(image.error());
        EXPECT_EQ(image->raster->width(), side);
        // A shows its black left half, B is red everywhere.
        EXPECT_EQ(image->raster->row(side / 2)[0], uri == &b ? 255 : 0);
        EXPECT_EQ(image->raster->row(side / 2)[(side - 1) * 4 + 3], uri == &b ? 255 : 0);
      }
    }
    EXPECT_EQ(pool.idle(), 1u);
    EXPECT_EQ(renderer_children().size(), 1u);
  }
  EXPECT_TRUE(renderer_children().empty());
}

// A program that served earlier requests and then died (here killed while idle) is
// replaced, and the request is tried again on a fresh one; a fresh program's failure
// is reported.
TEST(SvgImages, AFailureOfAUsedProgramIsTriedAgainOnAFreshOne) {
  SvgHelperPool pool;
  ImageCache cache;
  const std::string uri = svg_uri(kHalf);
  const ImageRequest first{ImageFit::Fill, {10, 10}, 1.0, nullptr, &pool};
  ASSERT_TRUE(load_image(cache, uri, std::nullopt, first).has_value());
  const auto used = renderer_children();
  ASSERT_EQ(used.size(), 1u);
  ::kill(used.front(), SIGKILL);
  const ImageRequest second{ImageFit::Fill, {20, 20}, 1.0, nullptr, &pool};
  auto again = load_image(cache, uri, std::nullopt, second);
  ASSERT_TRUE(again.has_value()) << model::message(again.error());
  EXPECT_EQ(again->raster->width(), 20u);
  const auto fresh = renderer_children();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh.front(), used.front());
}

TEST(SvgImages, MemoryLimitEndsTheRendering) {
  // 4096 x 4096 pixels take 64 MiB, more than a limit of 16 MiB.
  const std::string uri = svg_uri("<svg xmlns='http://www.w3.org/2000/svg' width='4096' height='4096'/>");
  ImageCache cache;
  const SvgLimits limits{std::chrono::milliseconds(5000), 16 << 20};
  EXPECT_EQ(load_image(cache, uri, std::nullopt, {}, limits),
            std::unexpected(RenderError::image_asset(
                base::source_in_message(uri),
                "SVG rendering of 4096x4096 pixels needs more memory than its limit of 16777216 bytes")));
}

// A document whose bytes alone exceed the memory limit is refused as such, also
// when it is far larger than a pipe holds: the program answers before it has
// read the document, and that answer is what the caller gets.
TEST(SvgImages, ADocumentOverTheMemoryLimitIsNamed) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>" +
                          std::string(24 << 20, ' ') + "</svg>";
  const std::string uri = "data:image/svg+xml," + svg;
  ImageCache cache(std::size_t{1} << 30);
  const SvgLimits limits{std::chrono::milliseconds(5000), 16 << 20};
  EXPECT_EQ(load_image(cache, uri, std::nullopt, {}, limits),
            std::unexpected(RenderError::image_asset(
                base::source_in_message(uri),
                "SVG document of " + std::to_string(svg.size()) +
                    " bytes needs more memory than its limit of 16777216 bytes")));
}

TEST(SvgImages, CancelStopsTheRendering) {
  SvgHelperPool pool;
  ImageCache cache;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const ImageRequest request{ImageFit::Fill, {0, 0}, 1.0, &cancel, &pool};
  const auto result = load_image(cache, svg_uri(kTurbulenceBomb), std::nullopt, request);
  canceller.join();
  EXPECT_EQ(result, std::unexpected(RenderError::cancelled()));
  // The program was ended, not kept.
  EXPECT_EQ(pool.idle(), 0u);
  EXPECT_TRUE(renderer_children().empty());
}

// A straight edge of a 10 x 10 document shown at 300 x 300, straight or through a
// group scaled by 10, has no soft ramp (enlarged from 10 x 10 it had 39 pixels).
TEST(SvgImages, EnlargedEdgesStaySharp) {
  const std::string uri = svg_uri(kHalf);
  struct Case {
    const char* name;
    model::SceneNode node;
  };
  model::Group scaled{};
  scaled.children = {model::Image{uri, 0, 0, 30, 30, 1, ImageFit::Fill}};
  scaled.scale_x = scaled.scale_y = 10;
  // Shown 5000 x 5000, over the pixel limit: only the part on the frame is rendered,
  // the edge (x = 5 of 10) at the frame's x = 150.
  model::Group zoomed{};
  zoomed.children = {model::Image{uri, 0, 0, 10, 10, 1, ImageFit::Fill}};
  zoomed.scale_x = zoomed.scale_y = 500;
  zoomed.translate_x = 150 - 2500;
  zoomed.translate_y = -2000;
  const Case kCases[] = {
      {"box of 300", model::Image{uri, 0, 0, 300, 300, 1, ImageFit::Fill}},
      {"group scaled by 10", scaled},
      {"group scaled by 500, mostly off the frame", zoomed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto renderer = scene::new_native_renderer(make_media_caches());
    const model::VideoConfig config{30.0, 300, 300, 1};
    auto frame = scene::rasterize_scene(renderer, std::span(&c.node, 1), config);
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    int ramp = 0;
    for (std::uint32_t x = 0; x < 300; ++x) {
      const std::uint8_t alpha = frame->row(150)[x * 4 + 3];
      ramp += alpha != 0 && alpha != 255;
    }
    EXPECT_LE(ramp, 1);
    EXPECT_EQ(frame->row(150)[149 * 4 + 3], 255);
    EXPECT_EQ(frame->row(150)[150 * 4 + 3], 0);
  }
}

// A turbulence over 300 x 300 pixels: a rendering of a few hundred milliseconds.
constexpr std::string_view kSlow =
    "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
    "<filter id='f' x='0' y='0' width='1' height='1'>"
    "<feTurbulence baseFrequency='0.01' numOctaves='12'/></filter>"
    "<rect width='300' height='300' filter='url(#f)'/></svg>";

// Frames on several threads that want the same rendering at once share one: the
// others wait for it (here, one rendering is asked of the pool, one program serves
// them all, and every result is the same raster), for a document first seen as for
// one whose size is known.
TEST(SvgImages, OneRenderingPerKeyAtATime) {
  const std::string uri = svg_uri(kSlow);
  SvgHelperPool pool;
  ImageCache cache;
  std::uint64_t renderings = 0;
  for (const std::uint32_t side : {300u, 200u}) {
    SCOPED_TRACE(side);
    const ImageRequest request{ImageFit::Fill, {side, side}, 1.0, nullptr, &pool};
    std::vector<std::expected<scene::LoadedImage, RenderError>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = load_image(cache, uri, std::nullopt, request); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : results) {
      ASSERT_TRUE(result.has_value()) << model::message(result.error());
      EXPECT_EQ(result->raster, results.front()->raster);
    }
    EXPECT_EQ(pool.idle(), 1u);
    EXPECT_EQ(pool.renderings(), ++renderings);
  }
}

// Frames waiting for a rendering that fails take its failure instead of rendering the
// document again, one after another, each up to the CPU-time limit: the document is
// rendered once, for a document first seen as for one whose size is known (the
// turbulence renders at 10 x 10 pixels, not at 1000 x 1000 within the limit).
TEST(SvgImages, WaitersTakeTheFailureOfTheRenderingTheyWaitedFor) {
  const std::string uri = svg_uri(kTurbulenceBomb);
  const SvgLimits limits{std::chrono::milliseconds(300)};
  const auto expected = std::unexpected(RenderError::image_asset(
      base::source_in_message(uri), "SVG rendering took more than 300 ms of CPU time"));
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known);
    SvgHelperPool pool;
    ImageCache cache;
    if (known) {
      const ImageRequest small{ImageFit::Fill, {10, 10}, 1.0, nullptr, &pool};
      ASSERT_TRUE(load_image(cache, uri, std::nullopt, small, limits).has_value());
    }
    const std::uint64_t before = pool.renderings();
    const ImageRequest request{ImageFit::Fill, {1000, 1000}, 1.0, nullptr, &pool};
    std::vector<std::expected<scene::LoadedImage, RenderError>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = load_image(cache, uri, std::nullopt, request, limits); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
    EXPECT_EQ(pool.renderings() - before, 1u);
    // Failures are not kept: a later request renders again.
    EXPECT_EQ(load_image(cache, uri, std::nullopt, request, limits), expected);
    EXPECT_EQ(pool.renderings() - before, 2u);
  }
}

// A frame waiting for another's rendering still stops when its render is cancelled;
// the rendering goes on for the other.
TEST(SvgImages, CancelEndsAWaitForAnotherRendering) {
  const std::string uri = svg_uri(kSlow);
  ImageCache cache;
  std::expected<scene::LoadedImage, RenderError> first = std::unexpected(RenderError::cancelled());
  std::thread renderer([&] { first = load_image(cache, uri, std::nullopt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::atomic<bool> cancelled{true};
  const ImageRequest waiting{ImageFit::Fill, {0, 0}, 1.0, &cancelled};
  EXPECT_EQ(load_image(cache, uri, std::nullopt, waiting), std::unexpected(RenderError::cancelled()));
  renderer.join();
  EXPECT_TRUE(first.has_value());
}

// A document partly off the frame is rendered over the part that shows (and 4 pixels
// around it), filters and masks too (drawn over the window grown by what the filters
// reach, which is not sent), unless its filters' reach cannot be bounded (a tile
// repeats a region of any size): it is then rendered whole.
TEST(SvgImages, OnlyTheVisiblePartIsRendered) {
  struct Case {
    const char* name;
    std::string_view svg;
    std::optional<scene::RenderedWindow> window;
  };
  const Case kCases[] = {
      {"shapes", kShapes, scene::RenderedWindow{{100, 100}, {46, 0, 54, 100}}},
      {"blur", kBlurred, scene::RenderedWindow{{100, 100}, {46, 0, 54, 100}}},
      {"mask", kMasked, scene::RenderedWindow{{100, 100}, {46, 0, 54, 100}}},
      {"tile", kTiled, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageCache cache;
    ImageRequest request{ImageFit::Fill, {100, 100}, 1.0};
    // The box's right half on the pixmap.
    request.full_box = {100, 100};
    request.visible = {50, 0, 50, 100};
    auto image = load_image(cache, svg_uri(c.svg), std::nullopt, request);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    EXPECT_EQ(image->window, c.window);
    const PixelSize rendered = c.window ? PixelSize{c.window->window.width, c.window->window.height}
                                        : PixelSize{100, 100};
    EXPECT_EQ(image->raster->width(), rendered.width);
    EXPECT_EQ(image->raster->height(), rendered.height);
    // The same request finds its entry.
    auto again = load_image(cache, svg_uri(c.svg), std::nullopt, request);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->raster, image->raster);
  }
}

// What shows of a document half off the frame is what shows of it wholly on the
// frame, for every fit (each places the full rendering in the box differently). A
// window has the whole rendering's pixels but where cairo's rasterizer cuts a shape
// at the window's edge and rounds the cut outline's anti-aliasing a little
// differently: a few levels, at edge pixels only. A blur, drawn over the window grown
// by its reach, rounds its passes from the window's corner: a level or two.
TEST(SvgImages, AHalfOffFrameDocumentShowsTheWholeRenderingsPixels) {
  struct Case {
    std::string_view svg;
    ImageFit fit;
    int tolerance;
    float box_height = 70;
  };
  const Case kCases[] = {
      {kShapes, ImageFit::Fill, 8},    {kShapes, ImageFit::Contain, 8}, {kShapes, ImageFit::Cover, 8},
      {kShapes, ImageFit::None, 8},    {kBlurred, ImageFit::Fill, 8},   {kBlurred, ImageFit::Cover, 8},
      {kMasked, ImageFit::Fill, 8},
      // The rendering and the box differ by an odd number of pixels: 29 across for
      // Contain (71 in 100), 29 down for Cover and None (100 in 71), whose halves
      // round toward zero as drawing a whole rendering places it.
      {kShapes, ImageFit::Contain, 8, 71}, {kShapes, ImageFit::Cover, 8, 71},
      {kShapes, ImageFit::None, 8, 71},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.svg);
    SCOPED_TRACE(static_cast<int>(c.fit));
    SCOPED_TRACE(c.box_height);
    const std::string uri = svg_uri(c.svg);
    // A box of 100 x 70 for a 100 x 100 document: contained, covered and shown at its
    // own size, the rendering does not fill the box or overflows it.
    const model::SceneNode half_off = model::Image{uri, -50, 0, 100, c.box_height, 1, c.fit};
    const model::SceneNode whole = model::Image{uri, 0, 0, 100, c.box_height, 1, c.fit};
    const model::VideoConfig config{30.0, 100, 100, 1};
    auto renderer = scene::new_native_renderer(make_media_caches());
    auto a = scene::rasterize_scene(renderer, std::span(&half_off, 1), config);
    auto b = scene::rasterize_scene(renderer, std::span(&whole, 1), config);
    ASSERT_TRUE(a && b);
    int largest = 0, differing = 0;
    for (std::uint32_t y = 0; y < 100; ++y) {
      for (std::uint32_t i = 0; i < 200; ++i) {
        const int difference = std::abs(int{a->row(y)[i]} - int{b->row(y)[200 + i]});
        largest = std::max(largest, difference);
        differing += difference != 0;
      }
    }
    EXPECT_LE(largest, c.tolerance);
    EXPECT_LE(differing, 40);  // of 20000 bytes
    EXPECT_NE(b->row(35)[50 * 4 + 3], 0);  // something shows where the halves meet
  }
}

// A visible part larger than the pixel cap (here a cache budget of 3000 pixels) is
// still rendered over the window only, of the full rendering reduced to fit the cap,
// and enlarged back: it is at least as close to the rendering without a cap as the
// document rendered whole at the cap and enlarged, and near that.
TEST(SvgImages, AWindowOverTheCapIsRenderedReduced) {
  constexpr std::uint64_t kCapPixels = 3000;
  {
    ImageCache cache(kCapPixels * 4);
    ImageRequest request{ImageFit::Fill, {100, 100}, 1.0};
    request.full_box = {100, 100};
    request.visible = {50, 0, 50, 100};  // a window of 54 x 100 pixels at the full scale
    auto image = load_image(cache, svg_uri(kShapes), std::nullopt, request);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    ASSERT_TRUE(image->window.has_value());
    const scene::RenderedWindow& window = *image->window;
    EXPECT_LT(window.full.width, 100u);
    EXPECT_LT(window.full.height, 100u);
    EXPECT_GT(window.window.x, 0u);  // the left of the document is not rendered
    EXPECT_EQ(image->raster->width(), window.window.width);
    EXPECT_EQ(image->raster->height(), window.window.height);
    EXPECT_LE(std::uint64_t{window.window.width} * window.window.height, kCapPixels);
    // Its key is its own: the same request finds it, the uncapped window is another.
    auto again = load_image(cache, svg_uri(kShapes), std::nullopt, request);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->raster, image->raster);
  }
  for (const ImageFit fit : {ImageFit::Fill, ImageFit::Contain, ImageFit::Cover, ImageFit::None}) {
    SCOPED_TRACE(static_cast<int>(fit));
    const std::string uri = svg_uri(kShapes);
    const model::SceneNode half_off = model::Image{uri, -50, 0, 100, 80, 1, fit};
    const model::SceneNode whole = model::Image{uri, 0, 0, 100, 80, 1, fit};
    const auto render = [](const model::SceneNode& node, std::uint32_t width, std::uint64_t cap) {
      auto media = make_media_caches();
      if (cap != 0) media->reset_image_cache(cap * 4);
      auto renderer = scene::new_native_renderer(std::move(media));
      return scene::rasterize_scene(renderer, std::span(&node, 1), model::VideoConfig{30.0, width, 100, 1});
    };
    auto windowed = render(half_off, 100, kCapPixels);
    auto capped = render(whole, 200, kCapPixels);
    auto uncapped = render(whole, 200, 0);
    ASSERT_TRUE(windowed && capped && uncapped);
    // Summed differences over the 50 x 100 pixels that show of the document.
    long windowed_error = 0, capped_error = 0, between = 0;
    for (std::uint32_t y = 0; y < 100; ++y) {
      for (std::uint32_t i = 0; i < 200; ++i) {
        const int truth = uncapped->row(y)[200 + i];
        windowed_error += std::abs(int{windowed->row(y)[i]} - truth);
        capped_error += std::abs(int{capped->row(y)[200 + i]} - truth);
        between += std::abs(int{windowed->row(y)[i]} - int{capped->row(y)[200 + i]});
      }
    }
    EXPECT_LT(windowed_error, capped_error);
    EXPECT_LE(between, 20000 * 2);  // a mean of 2 levels a byte
    EXPECT_NE(windowed->row(40)[0 * 4 + 3], 0);  // something shows
  }
}

// An SVG in a group scaled by 3 is the same SVG drawn 3 times as large at 3 times the
// position, to the byte.
TEST(SvgImages, GroupScaledEqualsDrawnAtTheShownSize) {
  const std::string uri = svg_uri(
      "<svg xmlns='http://www.w3.org/2000/svg' width='7' height='5'><circle cx='3' cy='2.5' r='2' "
      "fill='teal'/></svg>");
  // (None shows the document at its own size times the group's scale, which no
  // unscaled box gives.)
  for (const ImageFit fit : {ImageFit::Fill, ImageFit::Contain, ImageFit::Cover}) {
    SCOPED_TRACE(static_cast<int>(fit));
    model::Group group{};
    group.children = {model::Image{uri, 5, 4, 20, 10, 1, fit}};
    group.scale_x = group.scale_y = 3;
    const model::SceneNode scaled = group;
    const model::SceneNode direct = model::Image{uri, 15, 12, 60, 30, 1, fit};
    const model::VideoConfig config{30.0, 90, 60, 1};
    auto renderer = scene::new_native_renderer(make_media_caches());
    auto a = scene::rasterize_scene(renderer, std::span(&scaled, 1), config);
    auto b = scene::rasterize_scene(renderer, std::span(&direct, 1), config);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::ranges::equal(a->bytes(), b->bytes()));
    EXPECT_NE(a->row(27)[45 * 4 + 3], 0);  // something was drawn
  }
}

// The pool hands a rendering the program that already holds its document, which is
// then not sent again, whichever order the programs went back to the pool in.
TEST(SvgImages, ThePoolHandsOutTheProgramHoldingTheDocument) {
  const std::string a(kHalf);
  const std::string b(kShapes);
  const auto own_size = [](const SvgDocumentInfo& info) {
    return SvgTarget{info.size, {0, 0, info.size.width, info.size.height}};
  };
  // Renders `svg` from the pool; counts in `sent` the times its bytes were asked for.
  const auto render = [&](const std::string& svg, SvgHelperPool& pool, int& sent) {
    const SvgDocument document{base::text_digest(svg), [&]() -> std::optional<std::span<const std::uint8_t>> {
                                 ++sent;
                                 return std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
                               }};
    return render_svg(document, own_size, SvgLimits{}, nullptr, &pool);
  };
  const std::uint64_t memory = SvgLimits{}.memory_bytes;
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first);
    SvgHelperPool pool;
    int sent = 0;
    // Two programs, one holding each document: A's is kept out of the pool while B
    // is rendered, so that B starts a program of its own.
    ASSERT_TRUE(render(a, pool, sent).has_value());
    auto holding_a = pool.take(base::text_digest(a), memory);
    ASSERT_TRUE(holding_a);
    ASSERT_TRUE(render(b, pool, sent).has_value());
    auto holding_b = pool.take(base::text_digest(b), memory);
    ASSERT_TRUE(holding_b);
    ASSERT_EQ(sent, 2);
    if (a_first) {
      pool.give_back(std::move(holding_a));
      pool.give_back(std::move(holding_b));
    } else {
      pool.give_back(std::move(holding_b));
      pool.give_back(std::move(holding_a));
    }
    for (const std::string* svg : {&a, &b, &a}) {
      auto rendered = render(*svg, pool, sent);
      ASSERT_TRUE(rendered.has_value()) << rendered.error().reason;
      EXPECT_EQ(rendered->image.width(), svg == &a ? 10u : 100u);
    }
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(pool.idle(), 2u);
  }
}

// A document refused here before it is rendered (too wide to render) leaves its
// program running: the pool keeps it, and the next rendering uses it.
TEST(SvgImages, ARefusedDocumentLeavesItsProgramInThePool) {
  SvgHelperPool pool;
  ImageCache cache;
  const ImageRequest request{ImageFit::Fill, {0, 0}, 1.0, nullptr, &pool};
  const std::string wide = svg_uri("<svg xmlns='http://www.w3.org/2000/svg' width='600000000' height='1'/>");
  EXPECT_EQ(load_image(cache, wide, std::nullopt, request),
            std::unexpected(RenderError::image_asset(base::source_in_message(wide),
                                                     "SVG has invalid or zero dimensions")));
  EXPECT_EQ(pool.idle(), 1u);
  const auto used = renderer_children();
  ASSERT_EQ(used.size(), 1u);
  ASSERT_TRUE(load_image(cache, svg_uri(kHalf), std::nullopt, request).has_value());
  EXPECT_EQ(renderer_children(), used);
}

// The CPU-time limit is the program's own: a parent that ignores SIGXCPU (which an
// exec keeps ignored) does not lift it. Else the rendering would run until the answer
// backstop.
TEST(SvgImages, TheCpuLimitHoldsWhenTheParentIgnoresSigxcpu) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXCPU, &ignore, &previous), 0);
  ImageCache cache;
  const std::string uri = svg_uri(kTurbulenceBomb);
  const SvgLimits limits{std::chrono::milliseconds(300), 536870912, std::chrono::milliseconds(10000)};
  const auto result = load_image(cache, uri, std::nullopt, {}, limits);
  ::sigaction(SIGXCPU, &previous, nullptr);
  EXPECT_EQ(result, std::unexpected(RenderError::image_asset(
                        base::source_in_message(uri), "SVG rendering took more than 300 ms of CPU time")));
}

// The bytes this process has allocated and not freed.
std::size_t bytes_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Keys name a source by its digest: a long data URI drawn at a new size every time
// leaves no copy of itself per rendering, nor in the program that holds it, nor in
// the record of what the document is.
TEST(SvgImages, KeysDoNotHoldTheSource) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps its own counts";
#else
  // 2 MiB of data URI, percent-encoded: its text is the document.
  const std::string uri = "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>" +
                          std::string(2 << 20, ' ') + "<rect width='5' height='10'/></svg>";
  SvgHelperPool pool;
  ImageCache cache;
  const std::size_t before = bytes_in_use();
  for (std::uint32_t side = 1; side <= 30; ++side) {
    const ImageRequest request{ImageFit::Fill, {side, side}, 1.0, nullptr, &pool};
    auto image = load_image(cache, uri, std::nullopt, request);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
  }
  EXPECT_EQ(pool.renderings(), 30u);
  // 30 renderings of at most 30 x 30 pixels take about 40 KB; a copy of the source
  // would take 2 MiB.
  const auto grown = static_cast<std::int64_t>(bytes_in_use()) - static_cast<std::int64_t>(before);
  EXPECT_LT(grown, std::int64_t{1} << 20);
#endif
}

// The bytes of address space this process maps.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The variable that tells a copy of this program started by the test below to
// run its capped frame.
constexpr const char* kCappedChildVariable = "ORVANE_TEST_CAPPED_WINDOW_CHILD";

// A window of a rendering whose drawing buffer cannot be had fails the frame naming
// a data URI short, as every message names it. Run in a fresh copy of this program
// (started afresh, so that nothing earlier tests left mapped or free in its heap
// serves the allocation), whose address space is capped once the window is cached,
// with room for the frame but not for the window's buffer as well, so that the
// allocation fails for certain.
TEST(SvgImages, AWindowThatCannotBeDrawnNamesTheSourceShort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space: a capped child cannot run";
#else
  const std::string uri = svg_uri(kShapes);
  ASSERT_GT(uri.size(), base::kDataUriCharactersInMessages);
  if (std::getenv(kCappedChildVariable) != nullptr) {
    // The copy: the middle 1024 x 1024 of a box of 2048 x 2048 fills the frame: a
    // window of 1032 x 1032 pixels (4 MiB) is rendered, and drawn through a buffer
    // as large. Every large block is mapped and unmapped by itself, so that the
    // address space follows what is in use.
    const model::SceneNode node = model::Image{uri, -512, -512, 2048, 2048, 1, ImageFit::Fill};
    const model::VideoConfig config{30.0, 1024, 1024, 1};
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    auto renderer = scene::new_native_renderer(make_media_caches());
    if (!scene::rasterize_scene(renderer, std::span(&node, 1), config)) ::_exit(2);
    scene::trim_buffer_pools();
    ::malloc_trim(0);
    const std::uint64_t frame = std::uint64_t{4} << 20;
    const rlim_t cap = mapped_bytes() + frame + frame / 2;
    const rlimit limit{cap, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    auto again = scene::rasterize_scene(renderer, std::span(&node, 1), config);
    if (again) ::_exit(3);
    if (again.error() == RenderError::media_asset(base::source_in_message(uri),
                                                  "media dimensions are too large for the rasterizer")) {
      ::_exit(0);
    }
    std::fprintf(stderr, "%s\n", model::message(again.error()).c_str());
    ::_exit(4);
  }
  std::vector<std::string> environment;
  for (char** at = environ; *at != nullptr; ++at) environment.emplace_back(*at);
  environment.push_back(std::string(kCappedChildVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=SvgImages.AWindowThatCannotBeDrawnNamesTheSourceShort";
  char* const argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  // 2: the first frame failed; 3: the capped frame drew; 4: it failed otherwise.
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A 300 px icon with a glow (a blur, offset, under the shapes) whose filter region is
// twice its size: a title card's asset.
constexpr std::string_view kBlurredIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
    "<filter id='b' x='-50%' y='-50%' width='200%' height='200%'><feGaussianBlur stdDeviation='8'/>"
    "<feOffset dx='4' dy='6'/><feColorMatrix type='saturate' values='2'/>"
    "<feComposite in2='SourceAlpha' operator='out' result='glow'/><feFlood flood-color='gold' flood-opacity='0.3'/>"
    "<feComposite in2='glow' operator='in'/><feMerge><feMergeNode in='glow'/><feMergeNode/>"
    "<feMergeNode in='SourceGraphic'/></feMerge></filter>"
    "<g filter='url(#b)'><circle cx='150' cy='150' r='90' fill='teal'/>"
    "<path d='M40 260L260 40' stroke='orange' stroke-width='14'/></g></svg>";

// The request of an untransformed node whose box of `box` pixels has its corner at
// (-x, -y) of a pixmap of `frame` pixels.
ImageRequest request_for(PixelSize box, std::uint32_t x, std::uint32_t y, PixelSize frame, SvgHelperPool* pool) {
  ImageRequest request{ImageFit::Fill, box, 1.0, nullptr, pool};
  request.full_box = box;
  if (x < box.width && y < box.height) {
    request.visible = {x, y, std::min(frame.width, box.width - x), std::min(frame.height, box.height - y)};
  }
  return request;
}

// A box that shows nothing of itself renders nothing, with filters or without: a
// document first seen is only read (one request of the pool, in which a turbulence
// that no CPU-time limit would let render is not rendered), a known one costs no
// request at all; and one that cannot be read still fails.
TEST(SvgImages, ABoxOffTheFrameRendersNothing) {
  const SvgLimits limits{std::chrono::milliseconds(300)};
  // 14 times as large, 10000 pixels right of the pixmap.
  const PixelSize zoomed{4200, 4200};
  const ImageRequest off_frame = request_for(zoomed, 4200 + 10000, 0, {1920, 1080}, nullptr);
  ASSERT_EQ(off_frame.visible, scene::PixelRect{});
  for (const std::string_view svg : {kBlurredIcon, kShapes, kMasked, kTiled, kTurbulenceBomb}) {
    SCOPED_TRACE(svg);
    SvgHelperPool pool;
    ImageCache cache;
    ImageRequest request = off_frame;
    request.svg_helpers = &pool;
    for (int frame = 0; frame < 3; ++frame) {
      auto image = load_image(cache, svg_uri(svg), std::nullopt, request, limits);
      ASSERT_TRUE(image.has_value()) << model::message(image.error());
      EXPECT_EQ(image->raster, nullptr);
      ASSERT_TRUE(image->document.has_value());
      request.box = request.full_box = {request.box.width + 1, request.box.height + 1};
    }
    EXPECT_EQ(pool.renderings(), 1u);
    EXPECT_EQ(cache.bytes_total(), 0u);
  }
  const std::string broken = svg_uri("<svg xmlns='http://www.w3.org/2000/svg' width='10'");
  ImageCache cache;
  auto image = load_image(cache, broken, std::nullopt, off_frame, limits);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().kind, RenderError::Kind::ImageAsset);
  EXPECT_EQ(image.error().path, base::source_in_message(broken));
  EXPECT_TRUE(image.error().reason.starts_with("invalid SVG: ")) << image.error().reason;

  // In a frame: the icon in a group zoomed 14 times, 10000 pixels off each side.
  const std::string uri = svg_uri(kBlurredIcon);
  for (const auto& [x, y] : {std::pair{-10000.0f / 14 - 300, 0.0f}, std::pair{10320.0f / 14, 0.0f},
                            std::pair{0.0f, -10000.0f / 14 - 300}, std::pair{0.0f, 10180.0f / 14}}) {
    model::Group group{};
    group.children = {model::Image{uri, x, y, 300, 300, 1, ImageFit::Fill}};
    group.scale_x = group.scale_y = 14;
    const model::SceneNode node = group;
    auto renderer = scene::new_native_renderer(make_media_caches());
    auto frame = scene::rasterize_scene(renderer, std::span(&node, 1), model::VideoConfig{30.0, 320, 180, 1});
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    EXPECT_TRUE(std::ranges::all_of(frame->bytes(), [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_TRUE(renderer_children().empty());
}

// Documents whose filters (and masks over filtered content) reach around the part
// that shows, at zooms where the whole rendering still fits: the frame showing part
// of the zoomed document is the whole rendering at that scale cut to the frame,
// within 12 levels on 99 % of its pixels, and only a window of the document was
// rendered for it.
TEST(SvgImages, AZoomedFilteredDocumentIsTheWholeRenderingCutToTheFrame) {
  const std::string_view kDocuments[] = {
      kBlurredIcon,
      // A drop shadow, offset and blurred.
      "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
      "<filter id='d' x='-20%' y='-20%' width='160%' height='160%'><feDropShadow dx='12' dy='-9' stdDeviation='5'/>"
      "</filter><rect x='60' y='80' width='170' height='120' rx='20' fill='gold' filter='url(#d)'/></svg>",
      // An offset and a blur under a group that scales them, in a root viewBox.
      "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300' viewBox='0 0 150 150'>"
      "<filter id='o'><feOffset dx='6' dy='4'/><feGaussianBlur stdDeviation='3'/></filter>"
      "<g transform='translate(10 10) scale(1.5)'><g filter='url(#o)'><circle cx='40' cy='40' r='30' fill='navy'/>"
      "<rect x='20' y='60' width='50' height='8' fill='crimson'/></g></g></svg>",
      // A morphology and a colour matrix over sharp shapes.
      "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
      "<filter id='m'><feMorphology operator='dilate' radius='1.5'/><feColorMatrix type='hueRotate' values='90'/>"
      "</filter><g filter='url(#m)'><path d='M30 30L270 270M30 270L270 30' stroke='teal' stroke-width='5'/>"
      "</g></svg>",
      // A mask whose content is blurred.
      "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
      "<filter id='b'><feGaussianBlur stdDeviation='10'/></filter>"
      "<mask id='k'><circle cx='150' cy='150' r='100' fill='white' filter='url(#b)'/></mask>"
      "<rect width='300' height='300' fill='purple' mask='url(#k)'/></svg>",
      // A blur in a document with a style sheet.
      "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'><style>circle { fill: olive }</style>"
      "<filter id='b'><feGaussianBlur stdDeviation='4'/></filter>"
      "<circle cx='120' cy='160' r='80' filter='url(#b)'/></svg>",
  };
  constexpr PixelSize kFrame{200, 150};
  std::mt19937 random(47);
  for (int trial = 0; trial < 12; ++trial) {
    const std::string_view svg = kDocuments[trial % std::size(kDocuments)];
    const double zoom = std::uniform_real_distribution<double>(1.5, 3.0)(random);
    const auto side = static_cast<std::uint32_t>(std::lround(300 * zoom));
    const auto x = std::uniform_int_distribution<std::uint32_t>(0, side - kFrame.width)(random);
    const auto y = std::uniform_int_distribution<std::uint32_t>(0, side - kFrame.height)(random);
    SCOPED_TRACE(::testing::Message() << "document " << trial % std::size(kDocuments) << ", " << side
                                      << " px at (" << x << ", " << y << ")");
    const std::string uri = svg_uri(svg);
    const model::SceneNode part =
        model::Image{uri, -float(x), -float(y), float(side), float(side), 1, ImageFit::Fill};
    const model::SceneNode whole = model::Image{uri, 0, 0, float(side), float(side), 1, ImageFit::Fill};
    auto renderer = scene::new_native_renderer(make_media_caches());
    auto shown = scene::rasterize_scene(renderer, std::span(&part, 1), model::VideoConfig{30.0, kFrame.width, kFrame.height, 1});
    auto reference = scene::rasterize_scene(renderer, std::span(&whole, 1), model::VideoConfig{30.0, side, side, 1});
    ASSERT_TRUE(shown) << model::message(shown.error());
    ASSERT_TRUE(reference) << model::message(reference.error());
    int off = 0;
    for (std::uint32_t row = 0; row < kFrame.height; ++row) {
      for (std::uint32_t column = 0; column < kFrame.width; ++column) {
        const std::uint8_t* a = shown->row(row).data() + column * 4;
        const std::uint8_t* b = reference->row(y + row).data() + (x + column) * 4;
        bool near = true;
        for (int channel = 0; channel < 4; ++channel) near = near && std::abs(int{a[channel]} - int{b[channel]}) <= 12;
        off += !near;
      }
    }
    EXPECT_LE(off, int(kFrame.width * kFrame.height) / 100);
    // Only a window was rendered.
    ImageCache cache;
    auto image = load_image(cache, uri, std::nullopt, request_for({side, side}, x, y, kFrame, nullptr));
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    ASSERT_TRUE(image->window.has_value());
    EXPECT_LT(std::uint64_t{image->raster->width()} * image->raster->height(), std::uint64_t{side} * side / 2);
  }
}

// Zoomed 14 times (over 17 million pixels whole, with a filter region four times as
// large) into a 1920 x 1080 frame, and 40 times into a small one, the glowing icon
// renders the part on the frame within the renderer's limits (the filter's own
// surfaces are the window's size, not the whole rendering's), and shows there what
// the icon shows: the orange diagonal at the middle, the circle's teal beside it.
TEST(SvgImages, AFilteredIconZoomedFarRenders) {
  const std::string uri = svg_uri(kBlurredIcon);
  struct Case {
    float zoom;
    std::uint32_t width, height;
  };
  for (const Case c : {Case{14, 1920, 1080}, Case{40, 320, 180}}) {
    SCOPED_TRACE(c.zoom);
    const float cx = float(c.width) / 2, cy = float(c.height) / 2;
    model::Group group{};
    group.children = {model::Image{uri, cx / c.zoom - 150, cy / c.zoom - 150, 300, 300, 1, ImageFit::Fill}};
    group.scale_x = group.scale_y = c.zoom;
    const model::SceneNode node = group;
    auto renderer = scene::new_native_renderer(make_media_caches());
    auto frame = scene::rasterize_scene(renderer, std::span(&node, 1), model::VideoConfig{30.0, c.width, c.height, 1});
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    const std::uint8_t* centre = frame->row(c.height / 2).data() + c.width / 2 * 4;
    EXPECT_EQ(centre[3], 255);
    EXPECT_GT(centre[0], 200);  // orange on the diagonal
    // The icon's point (135, 140): inside the circle, clear of the diagonal.
    const auto tx = static_cast<std::int64_t>(cx + c.zoom * (135 - 150));
    const auto ty = static_cast<std::int64_t>(cy + c.zoom * (140 - 150));
    if (tx >= 0 && ty >= 0) {
      const std::uint8_t* teal = frame->row(static_cast<std::uint32_t>(ty)).data() + tx * 4;
      EXPECT_EQ(teal[3], 255);
      EXPECT_LT(teal[0], 40);
      EXPECT_GT(teal[1], 100);
    } else {
      // The whole frame lies within the circle.
      for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) ASSERT_EQ(frame->row(y)[x * 4 + 3], 255) << x << ", " << y;
      }
    }
  }
}

// Outline icons under each ordinary filter, zoomed 1 to 40 times about their centre
// into a frame: every frame renders, at the asked scale while the count keeps within
// the limit and at the largest scale within it beyond (softer, never missing), and
// what was rendered is the document drawn whole at that scale, cut to the window:
// within 12 levels (premultiplied) on 99 % of its pixels. The reference is the
// document with a root viewBox of the window and a margin of 8 grid units (more than
// any of the filters reaches), drawn whole, uncounted. The limit is made small here
// so that the reduced zooms come at a test's sizes; bench/svg ("zoom-sweep") runs 30
// icons into 1920 x 1080 under the real limit.
TEST(SvgImages, ZoomedFilteredIconsRenderAtEveryZoomAsTheDocumentDrawnWhole) {
  constexpr PixelSize kFrame{240, 135};
  SvgLimits limits;
  limits.work = 5'000'000;
  SvgLimits uncounted;
  uncounted.work = std::uint64_t{1} << 50;
  SvgHelperPool pool;
  for (const testing::IconFilter& filter : testing::kIconFilters) {
    const std::string svg = testing::filtered_icon(testing::kOutlineIcons[0], filter);
    const std::string uri = svg_uri(svg);
    for (const std::uint32_t zoom : {1u, 5u, 40u}) {
      SCOPED_TRACE(::testing::Message() << filter.name << " at " << zoom << "x");
      const std::uint32_t side = 300 * zoom;
      ImageCache cache;
      const auto image = load_image(cache, uri, std::nullopt,
                                    request_for({side, side}, side / 2 - kFrame.width / 2,
                                                side / 2 - kFrame.height / 2, kFrame, &pool),
                                    limits);
      ASSERT_TRUE(image.has_value()) << model::message(image.error());
      const scene::RenderedWindow rendered =
          image->window ? *image->window
                        : scene::RenderedWindow{{image->raster->width(), image->raster->height()},
                                                {0, 0, image->raster->width(), image->raster->height()}};
      // Zoomed 40 times, every filter passes the limit at the asked scale.
      if (zoom == 40) {
        EXPECT_LT(rendered.full.width, side);
      }
      // The reference, on the same pixel grid.
      const auto margin = static_cast<std::uint32_t>(std::ceil(8.0 * rendered.full.width / 36.0));
      const scene::PixelRect& w = rendered.window;
      const std::uint32_t rw = w.width + 2 * margin, rh = w.height + 2 * margin;
      const std::string reference =
          testing::window_as_document(svg, rendered.full.width, w.x, w.y, w.width, w.height, margin);
      ImageCache reference_cache;
      const auto whole = load_image(reference_cache, svg_uri(reference), std::nullopt,
                                    ImageRequest{ImageFit::Fill, {rw, rh}, 1.0, nullptr, &pool}, uncounted);
      ASSERT_TRUE(whole.has_value()) << model::message(whole.error());
      ASSERT_EQ(whole->raster->width(), rw);
      const auto off = std::uint64_t{w.width} * w.height - testing::pixels_near(*image->raster, *whole->raster, margin, 12);
      std::uint64_t shown = 0;
      for (std::uint32_t y = 0; y < w.height; ++y) {
        for (std::uint32_t x = 0; x < w.width; ++x) shown += image->raster->row(y)[x * 4 + 3] > 0;
      }
      EXPECT_LE(off, std::uint64_t{w.width} * w.height / 100);
      EXPECT_GT(shown, 0u);  // something of the icon is there
    }
  }
}

// Under the real limit, the icon with the largest filter work (a dilation whose radius
// grows with the zoom) renders zoomed 40 times into 1920 x 1080, reduced to a scale
// within the count (drawn at its full scale, the window would take the renderer over
// 10 s of CPU); a filter that passes the limit at every scale is refused by its count,
// before anything is drawn.
TEST(SvgImages, TheCountedLimitReducesOrRefusesBeforeDrawing) {
  const std::string dilated = svg_uri(testing::filtered_icon(testing::kOutlineIcons[0], testing::kIconFilters[3]));
  const PixelSize frame{1920, 1080};
  const std::uint32_t side = 300 * 40;
  ImageCache cache;
  const auto image = load_image(cache, dilated, std::nullopt,
                                request_for({side, side}, side / 2 - frame.width / 2, side / 2 - frame.height / 2,
                                            frame, nullptr));
  ASSERT_TRUE(image.has_value()) << model::message(image.error());
  ASSERT_TRUE(image->window.has_value());
  EXPECT_LT(image->window->full.width, side);
  EXPECT_GT(image->window->full.width, 300u);

  const std::string turbulent = svg_uri(
      "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'><filter id='t'>"
      "<feTurbulence numOctaves='1000000000'/></filter><rect width='300' height='300' filter='url(#t)'/></svg>");
  EXPECT_EQ(load_image(cache, turbulent, std::nullopt),
            std::unexpected(RenderError::image_asset(
                base::source_in_message(turbulent),
                "SVG rendering of 1x1 pixels needs 8000000032 pixel steps, more than its limit of 256000000")));
}

// A rendering that needs more memory than the renderer's limit says so and names the
// limit: a document that reads well is never called invalid.
TEST(SvgImages, ARenderingOverTheMemoryLimitNamesIt) {
  // 2000 x 2000 pixels (16 MB) fit in 40 MiB; the blur's surfaces beside them do not.
  const std::string uri = svg_uri(
      "<svg xmlns='http://www.w3.org/2000/svg' width='2000' height='2000'>"
      "<filter id='b' x='-50%' y='-50%' width='200%' height='200%'><feGaussianBlur stdDeviation='30'/></filter>"
      "<rect x='500' y='500' width='1000' height='1000' fill='red' filter='url(#b)'/></svg>");
  ImageCache cache;
  const SvgLimits limits{std::chrono::milliseconds(20000), 40 << 20};
  EXPECT_EQ(load_image(cache, uri, std::nullopt, {}, limits),
            std::unexpected(RenderError::image_asset(
                base::source_in_message(uri),
                "SVG rendering of 2000x2000 pixels needs more memory than its limit of 41943040 bytes")));
}

// A rendering whose own render was cancelled is not failed for the frames that waited
// for it: one of them renders the document itself.
TEST(SvgImages, ACancelledRenderingIsTakenOverByAWaiter) {
  const std::string uri = svg_uri(kSlow);
  SvgHelperPool pool;
  ImageCache cache;
  std::atomic<bool> cancel{false};
  const ImageRequest cancelled{ImageFit::Fill, {300, 300}, 1.0, &cancel, &pool};
  const ImageRequest waiting{ImageFit::Fill, {300, 300}, 1.0, nullptr, &pool};
  std::expected<scene::LoadedImage, RenderError> first = std::unexpected(RenderError::scene(""));
  std::expected<scene::LoadedImage, RenderError> second = std::unexpected(RenderError::scene(""));
  std::thread a([&] { first = load_image(cache, uri, std::nullopt, cancelled); });
  // The first holds the claim once it has asked the pool for a program.
  while (pool.renderings() == 0) std::this_thread::yield();
  std::thread b([&] { second = load_image(cache, uri, std::nullopt, waiting); });
  // (The second waits for the claim; its wait is looked at every 50 ms.)
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  cancel = true;
  a.join();
  b.join();
  EXPECT_EQ(first, std::unexpected(RenderError::cancelled()));
  ASSERT_TRUE(second.has_value()) << model::message(second.error());
  EXPECT_EQ(second->raster->width(), 300u);
  EXPECT_EQ(pool.renderings(), 2u);
}

// The test program names the renderer of its build in ORVANE_SVG_RENDERER.
TEST(SvgImages, RendererIsFoundWhereTheVariableSays) {
  ASSERT_TRUE(svg_renderer_path().has_value()) << svg_renderer_path().error();
  EXPECT_EQ(*svg_renderer_path(), std::getenv("ORVANE_SVG_RENDERER"));
  EXPECT_EQ(::access(svg_renderer_path()->c_str(), X_OK), 0) << *svg_renderer_path();
}

}  // namespace
}  // namespace orvane::media
