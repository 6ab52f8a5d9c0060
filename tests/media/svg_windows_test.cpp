// SVG documents shown in part: what the frame shows is the whole rendering's
// pixels whatever the document's prolog says and wherever the SVG library fails
// on the window; the library's own faults and failed allocations each reported
// in their own words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/source_text.h"
#include "image_fixtures.h"
#include "media/image_cache.h"
#include "media/media_caches.h"
#include "media/svg_helper_pool.h"
#include "media_fixtures.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace orvane::media {
namespace {

using model::ImageFit;
using model::RenderError;

std::string svg_uri(std::string_view svg) { return "data:image/svg+xml;base64," + testing::base64(svg); }

model::RgbaImage frame_of(const model::SceneNode& node, std::uint32_t width, std::uint32_t height) {
  auto renderer = scene::new_native_renderer(make_media_caches());
  auto frame = scene::rasterize_scene(renderer, std::span(&node, 1), model::VideoConfig{30.0, width, height, 1});
  EXPECT_TRUE(frame.has_value()) << model::message(frame.error());
  return frame ? std::move(*frame) : *model::RgbaImage::from_bytes(width, height, std::vector<std::uint8_t>(
                                                                                       std::size_t{width} * height * 4));
}

// The pixels of `shown` further than `tolerance` levels in a channel from those
// of `whole` at (x, y) on: a window's pixels against the whole rendering's.
int pixels_apart(const model::RgbaImage& shown, const model::RgbaImage& whole, std::uint32_t x, std::uint32_t y,
                 int tolerance) {
  int apart = 0;
  for (std::uint32_t row = 0; row < shown.height(); ++row) {
    for (std::uint32_t column = 0; column < shown.width(); ++column) {
      const std::uint8_t* a = shown.row(row).data() + column * 4;
      const std::uint8_t* b = whole.row(y + row).data() + (x + column) * 4;
      bool near = true;
      for (int channel = 0; channel < 4; ++channel) near = near && std::abs(int{a[channel]} - int{b[channel]}) <= tolerance;
      apart += !near;
    }
  }
  return apart;
}

// A navy bar whose blur reaches 48 pixels; the frame shows the document's right
// half, which only the blur reaches. The bar gets its filter from the prolog: a
// DTD's attribute default (behind a quoted literal holding '>'), a style sheet an
// instruction names; or from its own markup, behind a document type declaration
// with such a literal but no internal subset, whose window is still drawn.
TEST(SvgWindows, WhatTheFrameShowsOfADocumentIsItsWholeRenderingsWhateverItsPrologSays) {
  struct Case {
    const char* name;
    std::string_view prolog;
    std::string_view bar_filter;
    bool window;
  };
  const Case kCases[] = {
      {"attribute default", "<!DOCTYPE svg SYSTEM \"a>b\" [<!ATTLIST rect filter CDATA \"url(#f)\">]>", "", false},
      {"style sheet instruction",
       "<?xml-stylesheet type=\"text/css\" href=\"data:text/css,rect%7Bfilter:url(%23f)%7D\"?>", "", false},
      {"quoted '>' without a subset", "<?xml version='1.0'?><!DOCTYPE svg SYSTEM \"a>b\">", " filter='url(#f)'",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string svg = std::string(c.prolog) +
                            "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
                            "<filter id='f' x='-50%' y='-50%' width='200%' height='200%'>"
                            "<feGaussianBlur stdDeviation='16'/></filter>"
                            "<rect x='100' y='20' width='40' height='260' fill='navy'" +
                            std::string(c.bar_filter) + "/></svg>";
    const std::string uri = svg_uri(svg);
    const model::RgbaImage shown = frame_of(model::Image{uri, -150, 0, 300, 300, 1, ImageFit::Fill}, 150, 300);
    const model::RgbaImage whole = frame_of(model::Image{uri, 0, 0, 300, 300, 1, ImageFit::Fill}, 300, 300);
    ASSERT_GT(whole.row(150)[150 * 4 + 3], 40);  // the blur reaches the frame
    EXPECT_LE(pixels_apart(shown, whole, 150, 0, 2), 150 * 300 / 100);

    ImageCache cache;
    scene::ImageRequest request{ImageFit::Fill, {300, 300}, 1.0};
    request.full_box = {300, 300};
    request.visible = {150, 0, 150, 300};
    auto image = load_image(cache, uri, std::nullopt, request);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    EXPECT_EQ(image->window.has_value(), c.window);
  }
}

// A filter's region whose edge falls on a pixel's edge of the whole rendering
// (x = -5 to 23 units of a 36-unit document at 10 px a unit: 230 px) ends there
// in a window too, wherever the window starts: placed by a viewBox, 29 / 10
// units scaled back by 10 came to a hair over 29 px, and the region, rounded
// outward, took in one more column (the shadow's colour where the whole
// rendering shows nothing).
TEST(SvgWindows, AFilterRegionEndsInAWindowWhereItEndsInTheWholeRendering) {
  const std::string_view kFilters[] = {
      "<feDropShadow dx='8' dy='0' stdDeviation='2' flood-color='#f0f'/>",
      "<feGaussianBlur stdDeviation='2'/><feOffset dx='7' dy='0'/>",
  };
  for (const std::string_view filter : kFilters) {
    SCOPED_TRACE(filter);
    const std::string uri = svg_uri(
        "<svg xmlns='http://www.w3.org/2000/svg' width='36' height='36'><filter id='s' x='-50%' y='-50%' "
        "width='200%' height='200%'>" + std::string(filter) +
        "</filter><rect x='2' y='10' width='14' height='14' fill='#00f' filter='url(#s)'/></svg>");
    for (const std::uint32_t x : {150u, 170u, 171u}) {
      SCOPED_TRACE(x);
      const model::RgbaImage shown = frame_of(model::Image{uri, -float(x), -100, 360, 360, 1, ImageFit::Fill}, 100, 100);
      const model::RgbaImage whole = frame_of(model::Image{uri, 0, 0, 360, 360, 1, ImageFit::Fill}, 360, 360);
      EXPECT_GT(whole.row(150)[229 * 4 + 3], 100);  // the shadow or blur reaches the region's edge
      EXPECT_EQ(whole.row(150)[230 * 4 + 3], 0);
      EXPECT_EQ(pixels_apart(shown, whole, x, 100, 2), 0);
    }
  }
}

// The SVG library stops on a fault of its own (an empty surface for the image a
// filter draws) when this document's 33 x 22 rendering is drawn from 4 pixels
// right of its corner, as its window on a 16 x 16 frame is; drawn whole it is
// drawn. So the frame shows the whole rendering's pixels (a red circle). Drawn 14 x 9 pixels the
// library stops on the whole rendering too: that is reported as its fault.
constexpr std::string_view kLibraryFault =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"33\" height=\"22\"><defs><filter id=\"f1\" "
    "filterUnits=\"userSpaceOnUse\" y=\"-10%\" width=\"120%\" height=\"120%\"><feImage href=\"#s0\"/></filter>"
    "</defs><g transform=\"matrix(-1.1  1.9  1.7 -0.6 -2.1e0 -2.6)\"><g><rect id=\"s0\" y=\"0\" width=\"100%\" "
    "height=\"2.7%\" fill=\"#0a0\" style=\"filter:url(#f1)\"/></g><use href=\"#s0\" "
    "transform=\"scale(1,0.8) translate(5,5)\"/></g><circle cx=\"20\" cy=\"12\" r=\"8\" fill=\"red\"/></svg>";

TEST(SvgWindows, AWindowTheLibraryCannotDrawIsCutFromTheWholeRendering) {
  const std::string uri = svg_uri(kLibraryFault);
  const model::RgbaImage shown = frame_of(model::Image{uri, -10, -2, 33, 22, 1, ImageFit::Fill}, 16, 16);
  const model::RgbaImage whole = frame_of(model::Image{uri, 0, 0, 33, 22, 1, ImageFit::Fill}, 33, 22);
  EXPECT_EQ(pixels_apart(shown, whole, 10, 2, 0), 0);
  EXPECT_EQ(whole.row(12)[20 * 4 + 3], 255);
}

// The library stops on the whole rendering of this document at 118 of the 1200
// sizes up to 40 x 30 (14 x 9, 2 x 1 and 35 x 28 among them): each is drawn at
// another size and resampled, so an icon animated through sizes shows at each.
TEST(SvgWindows, ADocumentTheLibraryStopsOnAtSomeSizesIsDrawnAtEverySize) {
  const std::string uri = svg_uri(kLibraryFault);
  SvgHelperPool pool;
  ImageCache cache(std::size_t{1} << 30);
  int drawn = 0;
  for (std::uint32_t width = 1; width <= 40; ++width) {
    for (std::uint32_t height = 1; height <= 30; ++height) {
      scene::ImageRequest request{ImageFit::Fill, {width, height}, 1.0};
      request.svg_helpers = &pool;
      auto image = load_image(cache, uri, std::nullopt, request);
      EXPECT_TRUE(image.has_value()) << width << "x" << height << ": " << model::message(image.error());
      if (!image) continue;
      const model::RgbaImage& raster = *image->raster;
      ASSERT_EQ(raster.width(), width);
      ASSERT_EQ(raster.height(), height);
      // The red circle (r = 8 of 33 x 22) covers the rendering's middle, where
      // it is more than a sliver.
      if (width < 3 || height < 3) continue;
      const std::uint8_t* middle = raster.row(height * 12 / 22).data() + width * 20 / 33 * 4;
      drawn += middle[0] >= 200 && middle[1] <= 60 && middle[3] >= 200;

    }
  }
  EXPECT_EQ(drawn, 38 * 28);
}

// Drawn at another size and resampled, the picture is the one the asked size
// would show: the document's green band draws nothing visible, so its red circle
// drawn alone at that size.
TEST(SvgWindows, ADocumentDrawnAtAnotherSizeIsResampledToTheAskedOne) {
  const std::string uri = svg_uri(kLibraryFault);
  const std::string circle = svg_uri(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"33\" height=\"22\"><circle cx=\"20\" cy=\"12\" r=\"8\" "
      "fill=\"red\"/></svg>");
  // Drawn one pixel larger each way (14 x 9, 35 x 28), or 8 times as large.
  for (const auto& [width, height] : {std::pair{14u, 9u}, {35u, 28u}, {2u, 1u}, {1u, 6u}, {6u, 19u}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const model::RgbaImage shown = frame_of(model::Image{uri, 0, 0, float(width), float(height), 1, ImageFit::Fill},
                                            width, height);
    const model::RgbaImage alone = frame_of(
        model::Image{circle, 0, 0, float(width), float(height), 1, ImageFit::Fill}, width, height);
    EXPECT_EQ(pixels_apart(shown, alone, 0, 0, 48), 0);
  }
}

TEST(SvgWindows, LibraryFaultsAndFailedAllocationsAreToldApart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under a sanitizer the renderer has no memory limit";
#endif
  struct Case {
    const char* name;
    std::string svg;
    scene::ImageRequest request;
    std::uint64_t memory_bytes;
    std::uint64_t work;
    std::string reason;
  };
  const Case kCases[] = {
      // The library stops on the document drawn 11 x 6 and 12 x 7, and a limit
      // of 100,000 pixel steps leaves no room for 88 x 48: its fault is reported.
      {"the library's fault", std::string(kLibraryFault), {ImageFit::Fill, {11, 6}, 1.0}, 536870912, 100000,
       "SVG rendering failed: the SVG library stopped on a fault of its own: "
       "assertion failed: width > 0 && height > 0"},
      // The library copies the 3,000,000-byte name, which a limit of 16 MiB leaves
      // no room for.
      {"a failed allocation",
       "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect id='" + std::string(3000000, 'x') +
           "' width='4' height='4'/></svg>",
       {ImageFit::Fill, {4, 4}, 1.0}, 16 << 20, kSvgWorkLimit,
       "SVG rendering needs more memory than its limit of 16777216 bytes (an allocation of 3000000 bytes "
       "failed)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string uri = svg_uri(c.svg);
    ImageCache cache(std::size_t{1} << 30);
    SvgLimits limits{std::chrono::milliseconds(20000), c.memory_bytes};
    limits.work = c.work;
    EXPECT_EQ(load_image(cache, uri, std::nullopt, c.request, limits),
              std::unexpected(RenderError::image_asset(base::source_in_message(uri), c.reason)));
  }
}

// What a program ended by a signal wrote last tells why, in the forms the
// library writes (the older and the newer panic message).
TEST(SvgWindows, WhatEndedAProgramIsReadFromItsStandardError) {
  struct Case {
    int signal;
    std::string_view standard_error;
    std::string reason;
    bool may_depend_on_history;
    bool library_fault;
  };
  const Case kCases[] = {
      {6, "thread '<unnamed>' panicked at 'index out of bounds: the len is 3', src/a.rs:2:9\nnote: run with...\n",
       "SVG rendering failed: the SVG library stopped on a fault of its own: index out of bounds: the len is 3",
       false, true},
      {6, "warning\nthread 'main' panicked at src/a.rs:2:9:\nassertion failed: x > 0\nnote: ...\n",
       "SVG rendering failed: the SVG library stopped on a fault of its own: assertion failed: x > 0", false, true},
      {6, "memory allocation of 5795635 bytes failed\n",
       "SVG rendering needs more memory than its limit of 1024 bytes (an allocation of 5795635 bytes failed)", true,
       false},
      // The fault came first; its report failed to allocate.
      {6, "thread '<unnamed>' panicked at 'x', src/a.rs:1:1\nmemory allocation of 7168 bytes failed\n",
       "SVG rendering failed: the SVG library stopped on a fault of its own: x", false, true},
      {6, "", "SVG rendering ended by signal 6; it may need more than its memory limit of 1024 bytes", true, false},
      {15, "GLib warning\n", "SVG rendering ended by signal 15", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.standard_error);
    const SvgHelper::Failure got = SvgHelper::signal_failure(c.signal, c.standard_error, 1024);
    EXPECT_EQ(got.failure, SvgFailure::failed(c.reason));
    EXPECT_EQ(got.may_depend_on_history, c.may_depend_on_history);
    EXPECT_EQ(got.library_fault, c.library_fault);
  }
}

}  // namespace
}  // namespace orvane::media

