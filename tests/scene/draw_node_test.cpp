#include "scene/draw_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "model/render_error.h"
#include "scene_test_support.h"

namespace orvane::scene {
namespace {

using testing::at;
using testing::blank;
using testing::make_test_renderer;
using testing::Px;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr model::Color kWhite{255, 255, 255, 255};
constexpr Px kClear{0, 0, 0, 0};
constexpr Px kOpaqueWhite{255, 255, 255, 255};

model::VideoConfig frame(std::uint32_t w, std::uint32_t h) {
  model::VideoConfig config;
  config.width = w;
  config.height = h;
  return config;
}

TEST(RasterizeScene, InvalidFrameSizes) {
  struct Case {
    std::uint32_t w, h;
  };
  // The last case is a valid width whose frame cannot fit any memory.
  const Case kCases[] = {{0, 10}, {10, 0}, {0, 0}, {536870912, 1}, {4294967295u, 0},
                         {536870911, 2147483647}};
  auto t = make_test_renderer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto result = rasterize_scene(t.renderer, {}, frame(c.w, c.h));
    ASSERT_FALSE(result);
    EXPECT_EQ(model::message(result.error()),
              "Backend initialization failed: Failed to create Pixmap \u2014 invalid dimensions");
  }
}

TEST(RasterizeScene, EmptyListGivesATransparentFrame) {
  auto t = make_test_renderer();
  const auto image = rasterize_scene(t.renderer, {}, frame(7, 5));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 7u);
  EXPECT_EQ(image->height(), 5u);
  for (auto b : image->bytes()) ASSERT_EQ(b, 0);
}

TEST(RasterizeScene, FirstFailingNodeEndsTheFrame) {
  auto t = make_test_renderer();
  const model::NodeList nodes = {model::Rect{0, 0, 2, 2, kWhite},
                                 model::Image{"missing.png", 0, 0, 4, 4},
                                 model::Image{"also-missing.png", 0, 0, 4, 4}};
  const auto result = rasterize_scene(t.renderer, nodes, frame(8, 8));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), model::RenderError::image_asset("missing.png", "missing"));
  EXPECT_EQ(t.media->requests, std::vector<std::string>{"image missing.png"});
}

// Media whose first image is where the user presses Ctrl-C: the render's cancel
// flag is set while that image loads.
class CancelDuringFirstLoad : public testing::FakeMedia {
 public:
  explicit CancelDuringFirstLoad(std::atomic<bool>& cancel) : cancel_(cancel) {}
  std::expected<LoadedImage, model::RenderError> load_image(std::string_view source, const AssetRoots& roots,
                                                            const ImageRequest& request) override {
    cancel_.store(true);
    return FakeMedia::load_image(source, roots, request);
  }

 private:
  std::atomic<bool>& cancel_;
};

TEST(RasterizeScene, CancelStopsTheFrameBeforeTheNextNode) {
  // The nodes after the one being drawn, at any depth, are not drawn: no
  // further image is asked for, and the frame fails as cancelled.
  std::atomic<bool> cancel{false};
  auto owned = std::make_unique<CancelDuringFirstLoad>(cancel);
  CancelDuringFirstLoad& media = *owned;
  media.images["a.png"] = testing::make_raster(2, 2, [](auto, auto) { return kOpaqueWhite; });
  NativeRenderer renderer = new_native_renderer(std::move(owned));
  model::Group group;
  group.children = {model::Image{"b.png", 0, 0, 4, 4}};
  const model::NodeList nodes = {model::Image{"a.png", 0, 0, 4, 4}, std::move(group),
                                 model::Image{"c.png", 0, 0, 4, 4}};
  const auto result = rasterize_scene(renderer, nodes, frame(8, 8), &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), model::RenderError::cancelled());
  EXPECT_EQ(media.requests, std::vector<std::string>{"image a.png"});
}

TEST(RasterizeScene, CancelStopsTheDrawingOfText) {
  // Within one node: between the glyphs of a line, and between the pieces of
  // a text with emoji (here emoji alone, which draw no glyph).
  const char* kTexts[] = {"Cancelled between glyphs", "\U0001F680\U0001F680\U0001F680"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    auto t = make_test_renderer();
    std::atomic<bool> cancel{true};
    RenderContext context = make_render_context(t.renderer, 30.0, &cancel);
    auto pixmap = Pixmap::create(64, 16);
    ASSERT_TRUE(pixmap);
    const auto drawn = draw_node(*pixmap, model::Text{text, {}, 0, 12, 12, kWhite}, Transform::identity(),
                                 context, 1.0f);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), model::RenderError::cancelled());
  }
}

// A frame whose first node paints all of it opaquely starts from a reused
// buffer as it was; any other starts cleared. Either way the pixels are those
// drawn on a transparent frame, however dirty the reused buffer.
TEST(RasterizeScene, FramesFromDirtyBuffersMatchFramesDrawnOnTransparent) {
  // Frames of 75 KiB: large enough for the buffer pools.
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  const std::vector<model::GradientStop> opaque = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
  const std::vector<model::GradientStop> see_through = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 254}}};
  struct Case {
    const char* name;
    model::SceneNode first;
  };
  const Case kCases[] = {
      {"opaque rect over the frame", model::Rect{0, 0, 160, 120, kWhite}},
      {"opaque rect beyond the frame", model::Rect{-8, -3, 170, 130, kWhite}},
      {"rect one pixel short", model::Rect{0, 0, 159, 120, kWhite}},
      {"rect on half pixels", model::Rect{-0.5f, 0, 161, 120, kWhite}},
      {"rounded rect", model::Rect{0, 0, 160, 120, kWhite, 0, 4}},
      {"translucent rect", model::Rect{0, 0, 160, 120, {255, 255, 255, 254}}},
      {"opaque gradient", model::LinearGradient{opaque, 0, 0, 160, 120, 30}},
      {"gradient with a translucent stop", model::LinearGradient{see_through, 0, 0, 160, 120, 30}},
      {"gradient at a NaN angle", model::LinearGradient{opaque, 0, 0, 160, 120, kNaN}},
      {"circle", model::Circle{80, 60, 110, kWhite}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const model::NodeList nodes = {c.first, model::Circle{6, 6, 4, {0, 200, 0, 128}}};
    Pixmap expected = blank(160, 120);
    ASSERT_TRUE(draw_nodes(expected, nodes, Transform::identity(), context, 1));
    recycle_buffer(std::vector<std::uint8_t>(160 * 120 * 4, 0xAB));
    const auto image = rasterize_scene(t.renderer, nodes, frame(160, 120));
    ASSERT_TRUE(image);
    EXPECT_TRUE(std::ranges::equal(image->bytes(), expected.bytes()));
  }
}

TEST(DrawNode, GroupTransforms) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  struct Case {
    const char* name;
    model::Group group;
    std::vector<std::pair<int, int>> covered;
    std::vector<std::pair<int, int>> clear;
  };
  // Translation (100, 50), rotation 90 and scale 2 map the child point (10, 0) to
  // (100, 70): the child's unit square at (10, 0) becomes the 2 x 2 square left of and
  // below that point.
  model::Group rotated{{model::Rect{10, 0, 1, 1, kWhite}}, 100, 50, 2, 2, 90, 1};
  // Outer translation (100, 0) around an inner scale 2: (5, 0) maps to (110, 0).
  model::Group inner{{model::Rect{5, 0, 1, 1, kWhite}}, 0, 0, 2, 2, 0, 1};
  model::Group nested{{inner}, 100, 0, 1, 1, 0, 1};
  const Case kCases[] = {
      {"translate rotate scale", rotated, {{98, 70}, {99, 71}}, {{100, 70}, {97, 70}, {98, 72}}},
      {"nested", nested, {{110, 0}, {111, 1}}, {{109, 0}, {112, 0}, {110, 2}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pixmap p = blank(128, 128);
    ASSERT_TRUE(draw_node(p, c.group, Transform::identity(), context, 1.0f));
    for (auto [x, y] : c.covered) EXPECT_EQ(at(p, x, y), kOpaqueWhite) << x << "," << y;
    for (auto [x, y] : c.clear) EXPECT_EQ(at(p, x, y), kClear) << x << "," << y;
  }
}

TEST(DrawNode, GroupOpacityMultipliesAndScaleZeroDrawsNothing) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  model::Group inner{{model::Rect{0, 0, 4, 4, kWhite}}, 0, 0, 1, 1, 0, 0.5f};
  model::Group outer{{inner}, 0, 0, 1, 1, 0, 0.5f};
  Pixmap p = blank(4, 4);
  ASSERT_TRUE(draw_node(p, outer, Transform::identity(), context, 1.0f));
  EXPECT_EQ(at(p, 1, 1), (Px{63, 63, 63, 63}));  // alpha trunc(0.25 x 255)

  model::Group flat{{model::Rect{0, 0, 4, 4, kWhite}}, 0, 0, 0, 0, 0, 1};
  Pixmap q = blank(4, 4);
  ASSERT_TRUE(draw_node(q, flat, Transform::identity(), context, 1.0f));
  for (auto b : q.bytes()) ASSERT_EQ(b, 0);
}

TEST(DrawNode, ShapesWithBadGeometryDrawNothing) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  const model::SceneNode kCases[] = {
      model::Rect{0, 0, -1, 5, kWhite},
      model::Rect{kInf, 0, 5, 5, kWhite},
      model::Rect{0, kNaN, 5, 5, kWhite},
      model::Rect{2, 2, 0, 5, kWhite},
      model::Circle{4, 4, 0, kWhite},
      model::Circle{4, 4, kInf, kWhite},
      model::Circle{kNaN, 4, 3, kWhite},
      model::Path{"M 0 0 L 8 0 8", 1, 1, kWhite},
      model::Path{"M 0 0 L 8 0 L 8 8 Z", 1, kNaN, kWhite, kWhite},
      model::Path{"M 0 0 L 8 0 L 8 8 Z", 1, 1, std::nullopt, std::nullopt},
      model::LinearGradient{{}, 0, 0, 8, 8, 0},
      model::LinearGradient{{{0, kWhite}, {1, kWhite}}, 0, 0, 8, 8, kNaN},
      model::RadialGradient{{{0, kWhite}, {1, kWhite}}, 4, 4, -3},
      model::Shader{"", {1, 1, 1, 1}, 0, 0, 8, 8, 0, 0},
      model::Shader{"", {1, 1, 1, 1}, 0, 0, -8, 8, 0, 1},
      model::Audio{},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    Pixmap p = blank(8, 8);
    ASSERT_TRUE(draw_node(p, kCases[i], Transform::identity(), context, 1.0f));
    for (auto b : p.bytes()) ASSERT_EQ(b, 0);
  }
}

TEST(DrawNode, RectStrokeAndCorners) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  // A NaN corner radius draws square corners.
  Pixmap square = blank(20, 20);
  ASSERT_TRUE(draw_node(square, model::Rect{0, 0, 20, 20, kWhite, 0, kNaN}, Transform::identity(),
                        context, 1.0f));
  EXPECT_EQ(at(square, 0, 0), kOpaqueWhite);
  Pixmap round = blank(20, 20);
  ASSERT_TRUE(draw_node(round, model::Rect{0, 0, 20, 20, kWhite, 0, 8}, Transform::identity(),
                        context, 1.0f));
  EXPECT_EQ(at(round, 0, 0), kClear);
  EXPECT_EQ(at(round, 10, 10), kOpaqueWhite);
  // A stroke is centred on the outline; without a stroke colour only the fill is drawn.
  const model::Color red{255, 0, 0, 255};
  Pixmap stroked = blank(20, 20);
  ASSERT_TRUE(draw_node(stroked, model::Rect{4, 4, 12, 12, kWhite, 4, 0, red},
                        Transform::identity(), context, 1.0f));
  EXPECT_EQ(at(stroked, 2, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(stroked, 10, 10), kOpaqueWhite);
  Pixmap unstroked = blank(20, 20);
  ASSERT_TRUE(draw_node(unstroked, model::Rect{4, 4, 12, 12, kWhite, 4, 0, std::nullopt},
                        Transform::identity(), context, 1.0f));
  EXPECT_EQ(at(unstroked, 2, 10), kClear);
}

TEST(DrawNode, NegativeRadiusCircleEqualsPositive) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  Pixmap a = blank(32, 32);
  Pixmap b = blank(32, 32);
  ASSERT_TRUE(draw_node(a, model::Circle{16, 16, 10, kWhite}, Transform::identity(), context, 1));
  ASSERT_TRUE(draw_node(b, model::Circle{16, 16, -10, kWhite}, Transform::identity(), context, 1));
  EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
  EXPECT_EQ(at(a, 16, 16), kOpaqueWhite);
  EXPECT_EQ(at(a, 16, 7), kOpaqueWhite);
  EXPECT_EQ(at(a, 16, 4), kClear);
}

TEST(DrawNode, LinearGradientEndpoints) {
  // Red at offset 0, blue at 1. At angle 0 on a 100 x 100 box offset 0 lies at
  // (50, 50 - 70.71) and 1 at (50, 50 + 70.71): the centre row is the midpoint and the
  // top and bottom rows are 20.71 / 141.42 of the way in from either end. At 90 the
  // gradient runs left to right; at 45 from the top-left to the bottom-right corner.
  // Tolerance 2: pixman's gradient walker interpolates in 8 bits.
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  const std::vector<model::GradientStop> stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
  auto red_at = [](double position) { return 255.0 * (1.0 - position); };
  struct Probe {
    int x, y;
    double position;
  };
  struct Case {
    float angle;
    std::vector<Probe> probes;
  };
  const double edge = (0.5 - (50.0 - 70.7107)) / 141.4214;  // row 0's pixel centre
  const Case kCases[] = {
      {0, {{50, 0, edge}, {50, 99, 1 - edge}, {0, 50, 0.5}, {99, 50, 0.5}}},
      {90, {{0, 50, edge}, {99, 50, 1 - edge}, {50, 0, 0.5}}},
      {45, {{0, 0, 0.5 / 141.4214 * std::sqrt(2.0)}, {99, 99, 1 - 0.5 / 141.4214 * std::sqrt(2.0)}, {99, 0, 0.5}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.angle);
    Pixmap p = blank(100, 100);
    ASSERT_TRUE(draw_node(p, model::LinearGradient{stops, 0, 0, 100, 100, c.angle},
                          Transform::identity(), context, 1));
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(std::to_string(probe.x) + "," + std::to_string(probe.y));
      const Px px = at(p, probe.x, probe.y);
      EXPECT_NEAR(px[0], red_at(probe.position), 2.0);
      EXPECT_NEAR(px[2], 255.0 - red_at(probe.position), 2.0);
      EXPECT_EQ(px[3], 255);
    }
  }
}

TEST(DrawNode, RadialGradientRunsFromCentreToRim) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  const std::vector<model::GradientStop> stops = {{0, {255, 255, 255, 255}}, {1, {0, 0, 0, 255}}};
  Pixmap p = blank(64, 64);
  ASSERT_TRUE(draw_node(p, model::RadialGradient{stops, 32, 32, 30}, Transform::identity(),
                        context, 1));
  EXPECT_NEAR(at(p, 32, 32)[0], 255, 6);   // pixel centre lies 0.7 px from the centre
  EXPECT_NEAR(at(p, 47, 32)[0], 123, 3);   // half way: 15.5 px out
  EXPECT_NEAR(at(p, 60, 32)[0], 13, 3);    // 28.5 px out
  EXPECT_EQ(at(p, 63, 63), kClear);        // outside the circle
  EXPECT_EQ(at(p, 47, 32)[3], 255);
}

TEST(DrawNode, ShaderPattern) {
  auto t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);
  // Pattern sizes: 16..256 per side, whatever the node's size.
  struct SizeCase {
    float side;
    std::uint32_t pattern;
  };
  const SizeCase kSizes[] = {{10, 16}, {1, 16}, {100.9f, 100}, {256, 256}, {1920, 256}, {kInf, 256}};
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.side);
    EXPECT_EQ(shader_pattern_side(c.side), c.pattern);
  }
  // At time 0 with unit parameters the first pattern pixel is
  // (byte(0.5 x 255), byte(0.75 x 255), byte(0.5 x 255)).
  Pixmap p = blank(32, 32);
  ASSERT_TRUE(draw_node(p, model::Shader{"", {1, 1, 1, 9}, 0, 0, 32, 32, 0, 1},
                        Transform::identity(), context, 1));
  EXPECT_EQ(at(p, 0, 0), (Px{127, 191, 127, 255}));
  // A 16-pixel pattern stretched over 32 pixels gives 2 x 2 blocks.
  Pixmap q = blank(32, 32);
  ASSERT_TRUE(draw_node(q, model::Shader{"", {1, 1, 1, 0}, 0, 0, 10, 10, 0.5f, 1},
                        Transform::scale(3.2f, 3.2f), context, 1));
  EXPECT_EQ(at(q, 4, 4), at(q, 5, 5));
  EXPECT_NE(at(q, 5, 5), at(q, 8, 5));
}

TEST(RasterizeScene, ConcurrentFramesWithOneRendererAgree) {
  // Frame jobs share one renderer; each call owns its pixmap and its thread's scratch.
  auto t = make_test_renderer();
  model::Layer layer;
  layer.filters.push_back(model::filter::Blur{2});
  layer.shadow = model::DropShadow{3, 3, 2, {0, 0, 0, 200}};
  layer.children.push_back(model::Circle{40, 30, 20, {200, 40, 90, 255}});
  model::Group group{{model::Rect{-10, -10, 20, 20, kWhite, 2, 4, model::Color{0, 0, 255, 255}}}, 60, 40, 1.5f, 1, 30, 0.8f};
  const model::NodeList nodes = {model::Rect{0, 0, 100, 80, {20, 20, 20, 255}}, layer, group,
                                 model::Shader{"", {1, 1, 1, 0}, 5, 50, 30, 20, 0.3f, 1}};
  const auto reference = rasterize_scene(t.renderer, nodes, frame(100, 80));
  ASSERT_TRUE(reference);
  std::vector<std::optional<model::RgbaImage>> results(6);
  std::vector<std::thread> threads;
  for (auto& slot : results) {
    threads.emplace_back([&] {
      auto image = rasterize_scene(t.renderer, nodes, frame(100, 80));
      if (image) slot = std::move(*image);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& image : results) {
    ASSERT_TRUE(image);
    EXPECT_TRUE(*image == *reference);
  }
}

TEST(DrawNode, GroupInLayerInGroup) {
  auto t = make_test_renderer();
  model::Layer layer;
  layer.opacity = 0.5f;
  layer.children.push_back(model::Group{{model::Rect{0, 0, 2, 2, kWhite}}, 1, 1, 1, 1, 0, 1});
  const model::NodeList nodes = {model::Group{{layer}, 1, 0, 1, 1, 0, 1}};
  const auto image = rasterize_scene(t.renderer, nodes, frame(4, 4));
  ASSERT_TRUE(image);
  EXPECT_NEAR(at(*image, 2, 1)[3], 128, 1);
  EXPECT_EQ(at(*image, 1, 1)[3], 0);
}

TEST(DrawNode, NestingBeyondTheLimitFails) {
  auto t = make_test_renderer();
  model::SceneNode node = model::Rect{0, 0, 1, 1, kWhite};
  for (int i = 1; i < kMaxNestingDepth; ++i) node = model::Group{{node}, 0, 0, 1, 1, 0, 1};
  const model::NodeList at_limit = {node};
  EXPECT_TRUE(rasterize_scene(t.renderer, at_limit, frame(2, 2)));
  const model::NodeList beyond = {model::Group{{node}, 0, 0, 1, 1, 0, 1}};
  const auto result = rasterize_scene(t.renderer, beyond, frame(2, 2));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), model::RenderError::scene("scene nesting is deeper than 512 levels"));
}

}  // namespace
}  // namespace orvane::scene
