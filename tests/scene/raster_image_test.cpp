#include "scene/raster_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/render_error.h"
#include "scene/draw_node.h"
#include "scene/media_nodes.h"
#include "scene_test_support.h"

namespace orvane::scene {
namespace {

using model::ImageFit;
using testing::at;
using testing::blank;
using testing::make_raster;
using testing::make_test_renderer;
using testing::Px;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Column x of the raster is red x, row y is green y, opaque.
SharedRaster gradient_raster(std::uint32_t w, std::uint32_t h) {
  return make_raster(w, h, [](std::uint32_t x, std::uint32_t y) {
    return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255};
  });
}

TEST(RasterImage, DestinationSide) {
  struct Case {
    float value;
    std::uint32_t side;
  };
  const Case kCases[] = {{0.4f, 1},  {0.5f, 1},   {1.5f, 2},       {20.6f, 21},
                         {0.0f, 0},  {-3.0f, 0},  {kNaN, 0},       {std::numeric_limits<float>::infinity(), 0},
                         {1e20f, 4294967295u}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(destination_side(c.value), c.side);
  }
}

TEST(RasterImage, FitPlacementOfAWideRasterInASquareBox) {
  // 200 x 100 into 100 x 100.
  const auto raster = gradient_raster(200, 100);
  struct Case {
    const char* name;
    ImageFit fit;
    int first_opaque_row;  // rows outside [first, last] are transparent
    int last_opaque_row;
    int first_column;  // source column shown at buffer column 0, -1 when resampled
  };
  const Case kCases[] = {
      {"fill", ImageFit::Fill, 0, 99, -1},
      {"contain", ImageFit::Contain, 25, 74, -1},
      {"cover", ImageFit::Cover, 0, 99, 50},
      {"none", ImageFit::None, 0, 99, 50},
      {"scale-down", ImageFit::ScaleDown, 25, 74, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto buffer = prepare_raster(*raster, c.fit, 100, 100, base::ResampleFilter::kLanczos3);
    ASSERT_TRUE(buffer);
    for (int y = 0; y < 100; ++y) {
      const bool opaque = y >= c.first_opaque_row && y <= c.last_opaque_row;
      ASSERT_EQ(at(*buffer, 50, y)[3], opaque ? 255 : 0) << "row " << y;
    }
    if (c.first_column >= 0) {
      // Cover at scale 1 and None both show columns 50..149 unchanged.
      for (int x = 0; x < 100; ++x) {
        ASSERT_EQ(at(*buffer, x, 10), (Px{static_cast<std::uint8_t>(c.first_column + x), 10, 0, 255}));
      }
    }
  }
}

TEST(RasterImage, SmallRasterIsCentredUnscaled) {
  // 50 x 50 into 100 x 80: None and ScaleDown place it at (25, 15).
  const auto raster = gradient_raster(50, 50);
  for (ImageFit fit : {ImageFit::None, ImageFit::ScaleDown}) {
    SCOPED_TRACE(static_cast<int>(fit));
    const auto buffer = prepare_raster(*raster, fit, 100, 80, base::ResampleFilter::kLanczos3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(at(*buffer, 24, 15)[3], 0);
    EXPECT_EQ(at(*buffer, 25, 15), (Px{0, 0, 0, 255}));
    EXPECT_EQ(at(*buffer, 74, 64), (Px{49, 49, 0, 255}));
    EXPECT_EQ(at(*buffer, 75, 64)[3], 0);
    EXPECT_EQ(at(*buffer, 25, 14)[3], 0);
  }
}

TEST(RasterImage, CoverOfAnExtremeAspectRatioDrawsOnlyTheBox) {
  // A 1 x 10000 column covering 2000 x 2000 scales to 2000 x 20000000; only the box's
  // window is computed, and every pixel comes from the single source column.
  const auto raster = make_raster(1, 10000, [](std::uint32_t, std::uint32_t y) {
    return Px{static_cast<std::uint8_t>(y / 40), 0, 0, 255};
  });
  const auto buffer = prepare_raster(*raster, ImageFit::Cover, 2000, 2000, base::ResampleFilter::kLanczos3);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(at(*buffer, 0, 1000), at(*buffer, 1999, 1000));
  EXPECT_EQ(at(*buffer, 0, 0)[3], 255);
}

TEST(RasterImage, PremultipliesOnce) {
  const auto raster = make_raster(1, 1, [](std::uint32_t, std::uint32_t) { return Px{128, 64, 32, 128}; });
  const auto buffer = prepare_raster(*raster, ImageFit::Fill, 1, 1, base::ResampleFilter::kLanczos3);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(at(*buffer, 0, 0), (Px{64, 32, 16, 128}));
}

TEST(RasterImage, PixelSafetyLimit) {
  const auto raster = gradient_raster(2, 2);
  Pixmap canvas = blank(8, 8);
  EXPECT_TRUE(draw_raster_image(canvas, *raster, "big.png", ImageFit::Fill, 0, 0, 4096, 4096, 1,
                                Transform::identity(), base::ResampleFilter::kLanczos3));
  const auto refused = draw_raster_image(canvas, *raster, "big.png", ImageFit::Fill, 0, 0, 4097,
                                         4096, 1, Transform::identity(),
                                         base::ResampleFilter::kLanczos3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(model::message(refused.error()),
            "Media asset error for big.png: destination 4097x4096 exceeds the 16777216 pixel "
            "safety limit");
}

TEST(RasterImage, PositionAndSizeRoundSeparately) {
  // x = 10.4 with width 20.6 covers columns 10..30; a width of 0.4 still draws 1 column.
  const auto raster = make_raster(1, 1, [](std::uint32_t, std::uint32_t) { return Px{255, 255, 255, 255}; });
  Pixmap canvas = blank(40, 4);
  ASSERT_TRUE(draw_raster_image(canvas, *raster, "w", ImageFit::Fill, 10.4f, 0, 20.6f, 2, 1,
                                Transform::identity(), base::ResampleFilter::kLanczos3));
  EXPECT_EQ(at(canvas, 9, 0)[3], 0);
  EXPECT_EQ(at(canvas, 10, 0)[3], 255);
  EXPECT_EQ(at(canvas, 30, 0)[3], 255);
  EXPECT_EQ(at(canvas, 31, 0)[3], 0);
  Pixmap thin = blank(4, 4);
  ASSERT_TRUE(draw_raster_image(thin, *raster, "w", ImageFit::Fill, 1, 0, 0.4f, 4, 1,
                                Transform::identity(), base::ResampleFilter::kLanczos3));
  EXPECT_EQ(at(thin, 1, 0)[3], 255);
  EXPECT_EQ(at(thin, 2, 0)[3], 0);
}

TEST(MediaNodes, FiltersPerKind) {
  // Black and white stretched to 4 pixels: the triangle filter of Video nodes mixes the
  // middle pixels 3:1, the Lanczos filter of Image nodes does not.
  auto t = make_test_renderer();
  t.media->images["bw"] = make_raster(2, 1, [](std::uint32_t x, std::uint32_t) {
    const std::uint8_t v = x == 0 ? 0 : 255;
    return Px{v, v, v, 255};
  });
  RenderContext context = make_render_context(t.renderer, 25);
  Pixmap video = blank(4, 1);
  ASSERT_TRUE(draw_node(video, model::Video{"bw", 0, 0, 0, 4, 1, 1, false, ImageFit::Fill},
                        Transform::identity(), context, 1));
  EXPECT_EQ(at(video, 1, 0), (Px{64, 64, 64, 255}));
  Pixmap image = blank(4, 1);
  ASSERT_TRUE(draw_node(image, model::Image{"bw", 0, 0, 4, 1, 1, ImageFit::Fill},
                        Transform::identity(), context, 1));
  EXPECT_NE(at(image, 1, 0), (Px{64, 64, 64, 255}));
  EXPECT_EQ(t.media->requests, (std::vector<std::string>{"video bw fps=25", "image bw"}));
}

TEST(MediaNodes, InvisibleNodesAreStillLoaded) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  Pixmap p = blank(4, 4);
  const auto result = draw_node(p, model::Image{"gone.png", 0, 0, 4, 4, 0}, Transform::identity(),
                                context, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), model::RenderError::image_asset("gone.png", "missing"));
}

TEST(MediaNodes, LottieFrameHasTheRoundedBoxSize) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  Pixmap p = blank(400, 300);
  ASSERT_TRUE(draw_node(p, model::Lottie{"anim.json", 0, 0, 0, 300.5f, 199.5f},
                        Transform::identity(), context, 1));
  EXPECT_EQ(at(p, 300, 199), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(p, 301, 199)[3], 0);
  // An empty box still renders (at 1 pixel on that side) and draws nothing.
  ASSERT_TRUE(draw_node(p, model::Lottie{"anim.json", 0, 0, 0, 50, kNaN}, Transform::identity(),
                        context, 1));
  EXPECT_EQ(t.media->requests, (std::vector<std::string>{"lottie anim.json 301x200",
                                                         "lottie anim.json 50x1"}));
}

TEST(MediaNodes, GifFrameChoice) {
  const std::uint32_t delays[] = {100, 100, 100};
  using model::LoopMode;
  struct Case {
    const char* name;
    float speed;
    double time;
    LoopMode mode;
    std::optional<std::size_t> frame;
  };
  const Case kCases[] = {
      {"start", 1, 0, LoopMode::Loop, 0},
      {"end of first", 1, 0.0999, LoopMode::Loop, 0},
      {"second", 1, 0.1, LoopMode::Loop, 1},
      {"last", 1, 0.2995, LoopMode::Loop, 2},
      {"loop wraps", 1, 0.45, LoopMode::Loop, 1},
      {"clamp holds last", 1, 1.0, LoopMode::Clamp, 2},
      {"once past the end", 1, 0.3, LoopMode::Once, std::nullopt},
      {"double speed", 2, 0.25, LoopMode::Loop, 2},
      {"backwards loop", -1, 0.05, LoopMode::Loop, 2},
      {"backwards clamp", -1, 0.05, LoopMode::Clamp, 0},
      {"backwards once", -1, 0.05, LoopMode::Once, 0},
      {"NaN time", 1, std::nan(""), LoopMode::Loop, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gif_frame_index(delays, c.speed, c.time, c.mode), c.frame);
  }
  EXPECT_EQ(gif_frame_index({}, 1, 0, LoopMode::Loop), std::nullopt);
}

TEST(MediaNodes, GifDrawsTheChosenFrame) {
  auto t = make_test_renderer();
  auto gif = std::make_shared<GifAnimation>();
  gif->width = gif->height = 1;
  for (std::uint8_t v : {10, 20, 30}) {
    gif->frames.push_back({*make_raster(1, 1, [v](std::uint32_t, std::uint32_t) { return Px{v, 0, 0, 255}; }), 100});
  }
  t.media->gifs["a.gif"] = gif;
  RenderContext context = make_render_context(t.renderer, 30);
  Pixmap p = blank(2, 2);
  ASSERT_TRUE(draw_node(p, model::AnimatedGif{"a.gif", 0.15, 0, 0, 2, 2, 1, 1}, Transform::identity(),
                        context, 1));
  EXPECT_EQ(at(p, 1, 1), (Px{20, 0, 0, 255}));
}

}  // namespace
}  // namespace orvane::scene

namespace orvane::scene {
namespace {

using model::ImageFit;

TEST(ShownScale, LargestStretchOfTheTransform) {
  struct Case {
    const char* name;
    Transform transform;
    float scale;
  };
  const Case kCases[] = {
      {"identity", Transform::identity(), 1.0f},
      {"translation", Transform::translate(7.5f, -3.0f), 1.0f},
      {"uniform scale", Transform::scale(3.0f, 3.0f), 3.0f},
      {"the larger axis", Transform::scale(0.5f, 2.0f), 2.0f},
      {"rotation keeps lengths", Transform::rotate_degrees(30.0f), 1.0f},
      {"rotated and scaled", Transform::rotate_degrees(45.0f) * Transform::scale(2.0f, 2.0f), 2.0f},
      // The x axis, stretched to 2 and then turned, is the longer image: its pair is
      // (sx, ky), not (sx, kx), which gives 1.80.
      {"turned after a non-uniform scale", Transform::rotate_degrees(30.0f) * Transform::scale(2.0f, 1.0f), 2.0f},
      {"turned after the other axis's scale", Transform::rotate_degrees(-60.0f) * Transform::scale(0.5f, 3.0f),
       3.0f},
      {"within 1e-6 of 1", Transform::scale(1.0000005f, 1.0000005f), 1.0f},
      {"mirrored", Transform::scale(-2.0f, 2.0f), 2.0f},
      {"collapsed", Transform::scale(0.0f, 0.0f), 1.0f},
      {"not finite", Transform::scale(std::numeric_limits<float>::infinity(), 1.0f), 1.0f},
      {"NaN", Transform::scale(kNaN, kNaN), 1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(shown_scale(c.transform), c.scale, 1e-6f);
  }
  // Painting through the scale's inverse gives back a translation when that is what is
  // left, so a buffer made at the shown scale lands on whole pixels.
  const Transform scaled = Transform::translate(5.0f, 6.0f) * Transform::scale(3.0f, 3.0f);
  EXPECT_EQ(unscaled(scaled, 3.0f), Transform::translate(5.0f, 6.0f));
  const Transform turned = Transform::rotate_degrees(90.0f) * Transform::scale(2.0f, 2.0f);
  EXPECT_FALSE(unscaled(turned, 2.0f).is_translate());
}

TEST(ShownScale, BoxesWithinThePixelLimit) {
  struct Case {
    const char* name;
    float width, height, scale;
    PreparedBox shown;
  };
  const Case kCases[] = {
      {"unscaled", 20.6f, 10.0f, 1.0f, {1.0f, {21, 10}}},
      {"scaled", 30.0f, 20.0f, 3.0f, {3.0f, {90, 60}}},
      {"shrunk", 30.0f, 20.0f, 0.1f, {0.1f, {3, 2}}},
      {"exactly the limit", 1024.0f, 1024.0f, 4.0f, {4.0f, {4096, 4096}}},
      {"empty", 0.0f, 20.0f, 3.0f, {3.0f, {0, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PreparedBox shown = prepared_box(c.width, c.height, c.scale);
    EXPECT_EQ(shown.scale, c.shown.scale);
    EXPECT_EQ(shown.box, c.shown.box);
  }
  // Beyond the limit the scale is lowered until the box fits, never below 1.
  for (const float scale : {5.0f, 1e30f}) {
    SCOPED_TRACE(scale);
    const PreparedBox shown = prepared_box(1000.0f, 1000.0f, scale);
    EXPECT_LE(std::uint64_t{shown.box.width} * shown.box.height, kMaxRasterPixels);
    EXPECT_GT(std::uint64_t{shown.box.width} * shown.box.height, kMaxRasterPixels * 99 / 100);
    EXPECT_GE(shown.scale, 1.0f);
  }
}

TEST(SvgRenderSize, FittedSizeWithinTheLimits) {
  struct Case {
    const char* name;
    PixelSize document;
    ImageRequest request;
    std::uint64_t max_pixels;
    PixelSize size;
  };
  constexpr std::uint64_t kLimit = kMaxRasterPixels;
  const Case kCases[] = {
      {"own size for an empty box", {40, 20}, {ImageFit::Fill, {0, 0}, 1.0}, kLimit, {40, 20}},
      {"fill", {40, 20}, {ImageFit::Fill, {300, 300}, 1.0}, kLimit, {300, 300}},
      {"contain", {40, 20}, {ImageFit::Contain, {300, 300}, 1.0}, kLimit, {300, 150}},
      {"cover", {40, 20}, {ImageFit::Cover, {300, 300}, 1.0}, kLimit, {600, 300}},
      {"none at the shown scale", {40, 20}, {ImageFit::None, {300, 300}, 2.5}, kLimit, {100, 50}},
      {"scale-down that fits", {40, 20}, {ImageFit::ScaleDown, {300, 300}, 2.0}, kLimit, {80, 40}},
      {"scale-down that does not", {40, 20}, {ImageFit::ScaleDown, {60, 60}, 2.0}, kLimit, {60, 30}},
      {"own size over the limit", {20000, 10000}, {}, kLimit, {5792, 2896}},
      {"cover over the limit", {40, 20}, {ImageFit::Cover, {4096, 4096}, 1.0}, kLimit, {5792, 2896}},
      {"a side over cairo's 32767", {100000, 10}, {}, kLimit, {32767, 3}},
      {"a side kept at 1", {1, 1000000}, {}, kLimit, {1, 32767}},
      {"within a budget", {20000, 10000}, {}, 1000, {44, 22}},
      {"a side kept at 1 within a budget", {1, 1000000}, {}, 1000, {1, 1000}},
      {"a budget below one pixel", {20, 10}, {}, 0, {1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(svg_render_size(c.document, c.request, c.max_pixels), c.size);
  }
}

// A rendered document is asked for at the box it shows in, and placed as an image of
// the document's size at the shown scale.
TEST(MediaNodes, RenderedImagesAreAskedForAtTheShownBox) {
  auto t = make_test_renderer();
  // The "rendering" of a 10 x 5 document for a None box under a scale of 2: 20 x 10.
  t.media->images["doc.svg"] = make_raster(20, 10, [](std::uint32_t, std::uint32_t) {
    return Px{0, 0, 255, 255};
  });
  t.media->documents["doc.svg"] = {10, 5};
  RenderContext context = make_render_context(t.renderer, 30);
  Pixmap p = blank(80, 80);
  const Transform scaled = Transform::translate(1.0f, 2.0f) * Transform::scale(2.0f, 2.0f);
  ASSERT_TRUE(draw_node(p, model::Image{"doc.svg", 3, 4, 30, 20, 1, ImageFit::None}, scaled,
                        context, 1));
  ASSERT_EQ(t.media->image_requests.size(), 1u);
  EXPECT_EQ(t.media->image_requests[0].box, (PixelSize{60, 40}));
  EXPECT_EQ(t.media->image_requests[0].scale, 2.0);
  EXPECT_EQ(t.media->image_requests[0].fit, ImageFit::None);
  // The shown box spans (7, 10) to (67, 50); the 20 x 10 image sits at its centre.
  EXPECT_EQ(at(p, 26, 24)[3], 0);
  EXPECT_EQ(at(p, 27, 25), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(p, 46, 34), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(p, 47, 35)[3], 0);
}

}  // namespace
}  // namespace orvane::scene
