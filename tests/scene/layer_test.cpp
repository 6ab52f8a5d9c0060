/*
 * Draws small layers through draw_node and pins the rules for opacity, clips, masks, filters,
 * shadows and blend modes with a few chosen pixels. A test usually builds a model::Layer, draws it
 * on a blank canvas with the fixture's context, then checks the error or the pixels read back with
 * at(). Those pixels are premultiplied RGBA bytes, while model colours are straight. Mask coverage
 * and the shadow silhouette are also tested directly on a pixmap, without a layer.
 */
#include "scene/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "model/render_error.h"
#include "scene/draw_node.h"
#include "scene_test_support.h"

namespace orvane::scene {
namespace {

using model::BlendMode;
using model::RenderError;
using testing::at;
using testing::blank;
using testing::make_test_renderer;
using testing::Px;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr model::Color kRed{255, 0, 0, 255};
constexpr model::Color kBlue{0, 0, 255, 255};
constexpr model::Color kWhite{255, 255, 255, 255};

// The declaration order matters: context is built from t.renderer and refers to its asset roots
// rather than copying them, so t has to be constructed first and destroyed last.
struct LayerTest : ::testing::Test {
  testing::TestRenderer t = make_test_renderer();
  RenderContext context = make_render_context(t.renderer, 30);

  DrawResult draw(Pixmap& canvas, const model::SceneNode& node, float opacity = 1.0f,
                  const Transform& transform = Transform::identity()) {
    return draw_node(canvas, node, transform, context, opacity);
  }
};

bool same_pixels(const Pixmap& a, const Pixmap& b) {
  return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

model::Layer square_layer(model::Color color = kWhite) {
  model::Layer layer;
  layer.children.push_back(model::Rect{4, 4, 8, 8, color});
  return layer;
}

TEST_F(LayerTest, OpacityChecks) {
  struct Case {
    const char* name;
    float inherited;
    float layer_opacity;
    bool fails;
  };
  // Blur{500} is outside the accepted 0 to 100, so a case can succeed only if the layer is dropped
  // before its filters are checked. Opacity 0 and the finite product -1 x 1 take that exit; NaN
  // and infinity must report the opacity error, not the blur one.
  const Case kCases[] = {
      {"inherited NaN", kNaN, 1, true},
      {"layer infinite", 1, kInf, true},
      {"layer zero", 1, 0, false},
      {"inherited negative", -1, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty layer with an invalid filter: only the opacity check decides.
    model::Layer layer;
    layer.opacity = c.layer_opacity;
    layer.filters.push_back(model::filter::Blur{500});
    layer.children.push_back(model::Rect{0, 0, 4, 4, kWhite});
    Pixmap canvas = blank(4, 4);
    const auto result = draw(canvas, layer, c.inherited);
    if (c.fails) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), RenderError::scene("layer and inherited opacity must be finite"));
    } else {
      EXPECT_TRUE(result);
    }
    for (auto b : canvas.bytes()) ASSERT_EQ(b, 0);
  }
}

TEST_F(LayerTest, EmptyLayerStillValidatesItsFilters) {
  model::Layer invalid;
  invalid.filters = {model::filter::Grayscale{0.5f}, model::filter::Blur{500}};
  Pixmap canvas = blank(4, 4);
  const auto result = draw(canvas, invalid);
  ASSERT_FALSE(result);
  EXPECT_EQ(model::message(result.error()),
            "Scene compositing error: blur sigma must be finite and between 0 and 100, got 500");

  model::Layer valid;
  valid.filters = {model::filter::Grayscale{0.5f}, model::filter::Blur{5}};
  // A marker in pixel (0, 0): finding 9 afterwards shows that a valid empty layer does not clear
  // the canvas.
  canvas.bytes()[0] = 9;
  EXPECT_TRUE(draw(canvas, valid));
  EXPECT_EQ(at(canvas, 0, 0), (Px{9, 0, 0, 0}));
}

TEST_F(LayerTest, UnreadableClipPathFailsWithItsText) {
  model::Layer layer;
  // The final L has an x but no y. The layer has no children, yet its clip is still parsed.
  layer.clip = model::clip::Path{"M 0 0 L 10"};
  Pixmap canvas = blank(4, 4);
  const auto result = draw(canvas, layer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RenderError::scene("invalid SVG clip path: M 0 0 L 10"));
}

TEST_F(LayerTest, FailingFilterLeavesTheCanvasUntouched) {
  model::Layer layer = square_layer();
  // Invert accepts 0 to 1. The layer has a visible child, so zero bytes below mean the failure
  // comes before anything reaches the canvas.
  layer.filters.push_back(model::filter::Invert{2});
  Pixmap canvas = blank(16, 16);
  const auto result = draw(canvas, layer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RenderError::scene("invert amount must be finite and between 0 and 1, got 2"));
  for (auto b : canvas.bytes()) ASSERT_EQ(b, 0);
}

TEST_F(LayerTest, PlainLayerJustBelowOpaqueTakesTheFastPath) {
  // Translucent overlapping children: drawn straight onto the canvas at the inherited
  // opacity they give exactly the pixels of a group; through a surface they would not.
  const float o = 0.99999994f;  // one float step below 1
  model::Layer layer;
  layer.children = {model::Rect{0, 0, 6, 6, {255, 0, 0, 100}}, model::Rect{3, 3, 6, 6, {0, 0, 255, 100}}};
  model::Group group{layer.children, 0, 0, 1, 1, 0, 1};
  Pixmap through_layer = blank(10, 10);
  Pixmap through_group = blank(10, 10);
  ASSERT_TRUE(draw(through_layer, layer, o));
  ASSERT_TRUE(draw(through_group, group, o));
  EXPECT_TRUE(same_pixels(through_layer, through_group));
}

TEST_F(LayerTest, LayerOpacityIsAppliedOnce) {
  // Red under blue at layer opacity 0.5 x inherited 0.5: the children are opaque inside
  // the layer, so no red shows through blue; a group of the same opacity lets it.
  // Tolerance 1: pixman rounds 0.25 x 255 once more when compositing.
  const model::NodeList children = {model::Rect{0, 0, 6, 6, kRed}, model::Rect{3, 3, 6, 6, kBlue}};
  model::Layer layer;
  layer.children = children;
  layer.opacity = 0.5f;
  Pixmap canvas = blank(10, 10);
  ASSERT_TRUE(draw(canvas, layer, 0.5f));
  // Pixel (4, 4) lies in both rects and (1, 1) in the red one alone. Pixels are premultiplied, so
  // opaque blue at 0.25 reads as 0.25 x 255 = 63.75, about 64, in both blue and alpha.
  const Px overlap = at(canvas, 4, 4);
  EXPECT_EQ(overlap[0], 0);
  EXPECT_NEAR(overlap[2], 64, 1);
  EXPECT_NEAR(overlap[3], 64, 1);
  EXPECT_NEAR(at(canvas, 1, 1)[0], 64, 1);

  Pixmap grouped = blank(10, 10);
  ASSERT_TRUE(draw(grouped, model::Group{children, 0, 0, 1, 1, 0, 0.5f}, 0.5f));
  // Each child gets the 0.25 by itself here: red leaves about 64, then blue over it keeps 0.75 of
  // that, about 48, hence the bound of 40.
  EXPECT_GT(at(grouped, 4, 4)[0], 40);

  // The product is capped at 1.
  layer.opacity = 4;
  // 4 x 0.5 = 2 is treated as 1; a finite opacity above 1 is no error, unlike NaN or infinity.
  Pixmap capped = blank(10, 10);
  ASSERT_TRUE(draw(capped, layer, 0.5f));
  EXPECT_EQ(at(capped, 4, 4), (Px{0, 0, 255, 255}));
}

TEST_F(LayerTest, EmptyMaskAndInvalidClipRectHideEverything) {
  model::Layer masked = square_layer();
  // The mask is present but has no nodes, which differs from having no mask: it covers nothing, so
  // it hides the whole layer.
  masked.mask = model::NodeList{};
  masked.shadow = model::DropShadow{2, 2, 0, {0, 0, 0, 255}};
  model::Layer clipped = square_layer();
  // A width of -1 gives an empty clip, not an error. Both layers have an opaque shadow offset by
  // (2, 2), so zero bytes also show that hidden content casts no shadow.
  clipped.clip = model::clip::Rect{0, 0, -1, 10, 0};
  clipped.shadow = masked.shadow;
  for (const model::Layer* layer : {&masked, &clipped}) {
    Pixmap canvas = blank(16, 16);
    ASSERT_TRUE(draw(canvas, *layer));
    for (auto b : canvas.bytes()) ASSERT_EQ(b, 0);
  }
}

TEST_F(LayerTest, RectClipCorners) {
  struct Case {
    float radius;
    std::uint8_t corner_alpha;
  };
  // A negative radius acts as 0. With radius 4 the arc's centre is (6, 6), and even the nearest
  // point of pixel (2, 2), which is (3, 3), is sqrt(18) = 4.24 away, so that pixel is wholly
  // outside and its alpha is exactly 0.
  const Case kCases[] = {{0, 255}, {-5, 255}, {4, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.radius);
    model::Layer layer;
    layer.children.push_back(model::Rect{0, 0, 16, 16, kWhite});
    layer.clip = model::clip::Rect{2, 2, 10, 10, c.radius};
    Pixmap canvas = blank(16, 16);
    ASSERT_TRUE(draw(canvas, layer));
    EXPECT_EQ(at(canvas, 2, 2)[3], c.corner_alpha);
    EXPECT_EQ(at(canvas, 6, 6)[3], 255);
    EXPECT_EQ(at(canvas, 1, 6)[3], 0);
    EXPECT_EQ(at(canvas, 12, 6)[3], 0);
  }
}

TEST_F(LayerTest, ClipFollowsTheTransform) {
  // The square (0, 0)-(4, 4) written the ways path data is: relative, with
  // repeated groups, exponents, numbers run together and smooth curves.
  const char* kSquares[] = {
      "M 0 0 L 4 0 L 4 4 L 0 4 Z",
      "m0 0 4 0 0 4-4 0z",
      "M 0 0 h 4e0 v .4e1 h -4 z",
      "M 0 0 C 0 0 4 0 4 0 S 4 4 4 4 L 0 4 Z",
      "M 0 0 Q 0 0 4 0 T 4 4 L 0 4 Z",
  };
  // In the second path the minus sign in 4-4 starts a new number, and in the third 4e0 and .4e1
  // are both 4. The T curve reflects its control point (0, 0) through (4, 0) to (8, 0), so it
  // swings out to the right before reaching (4, 4). The two probes below hold for that shape too;
  // a pixel such as (9, 2) would not.
  for (const char* d : kSquares) {
    SCOPED_TRACE(d);
    model::Layer layer;
    layer.children.push_back(model::Rect{0, 0, 8, 8, kWhite});
    layer.clip = model::clip::Path{d};
    Pixmap canvas = blank(16, 16);
    ASSERT_TRUE(draw(canvas, layer, 1, Transform::scale(2, 2)));
    EXPECT_EQ(at(canvas, 7, 7)[3], 255);
    EXPECT_EQ(at(canvas, 8, 8)[3], 0);
  }
}

TEST_F(LayerTest, MaskModes) {
  struct Case {
    const char* name;
    model::MaskMode mode;
    model::Color mask_color;
    std::uint8_t coverage;
  };
  // Alpha mode ignores colour: grey 128 at alpha 200 covers 200. Luminance mode scales with alpha,
  // so white at alpha 128 covers 128. Pure green gives 183, not the 85 of a plain channel average,
  // because the channels are weighted.
  const Case kCases[] = {
      {"alpha of grey", model::MaskMode::Alpha, {128, 128, 128, 200}, 200},
      {"luminance of white", model::MaskMode::Luminance, {255, 255, 255, 255}, 255},
      {"luminance of grey", model::MaskMode::Luminance, {128, 128, 128, 255}, 128},
      {"luminance of translucent white", model::MaskMode::Luminance, {255, 255, 255, 128}, 128},
      {"luminance of pure green", model::MaskMode::Luminance, {0, 255, 0, 255}, 183},
      {"luminance of black", model::MaskMode::Luminance, {0, 0, 0, 255}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pixmap mask = blank(2, 1);
    ASSERT_TRUE(draw(mask, model::Rect{0, 0, 1, 1, c.mask_color}));
    const auto coverage = mask_coverage(mask, c.mode);
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->row(0)[0], c.coverage);
    EXPECT_EQ(coverage->row(0)[1], 0);
  }
}

TEST_F(LayerTest, ShadowOffsetsAreRoundedCanvasPixels) {
  // Offsets 2.5 and -2.5 move the shadow by +3 and -3, also under a scaled transform.
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    model::Layer layer;
    // Dividing by the scale keeps the layer at canvas pixel (10, 10) both times. Scaled offsets
    // would put the shadow at (15, 5) for scale 2, and truncated ones at (12, 8).
    layer.children.push_back(model::Rect{10 / scale, 10 / scale, 1 / scale, 1 / scale, kWhite});
    layer.shadow = model::DropShadow{2.5f, -2.5f, 0, {0, 0, 0, 255}};
    Pixmap canvas = blank(20, 20);
    ASSERT_TRUE(draw(canvas, layer, 1, Transform::scale(scale, scale)));
    EXPECT_EQ(at(canvas, 13, 7), (Px{0, 0, 0, 255}));
    EXPECT_EQ(at(canvas, 10, 10), (Px{255, 255, 255, 255}));
    EXPECT_EQ(at(canvas, 12, 8), (Px{0, 0, 0, 0}));
  }
}

TEST_F(LayerTest, ShadowSilhouette) {
  Pixmap layer = blank(3, 1);
  layer.row(0)[3] = 255;   // opaque pixel 0
  layer.row(0)[7] = 1;     // alpha-1 pixel 1
  // The shadow takes its shape from the layer's alpha and its colour from DropShadow,
  // premultiplied: 200 x 128 / 255 = 100.4 gives 100. The alpha-1 pixel leaves no shadow.
  const auto shadow = render_drop_shadow(layer, model::DropShadow{0, 0, 0, {200, 100, 50, 128}});
  ASSERT_TRUE(shadow);
  EXPECT_EQ(at(*shadow, 0, 0), (Px{100, 50, 25, 128}));
  EXPECT_EQ(at(*shadow, 1, 0), (Px{0, 0, 0, 0}));
  // Sigma 0.1 blurs with radius 1.
  const auto blurred = render_drop_shadow(layer, model::DropShadow{0, 0, 0.1f, {0, 0, 0, 255}});
  ASSERT_TRUE(blurred);
  // 28 matches the one opaque pixel averaged over a 3 x 3 window, 255 / 9 = 28.3.
  EXPECT_EQ(at(*blurred, 1, 0), (Px{0, 0, 0, 28}));
}

TEST_F(LayerTest, ShadowValidation) {
  struct Case {
    model::DropShadow shadow;
    const char* message;
  };
  // The first case breaks both rules at once, and its message shows that sigma is checked before
  // the offsets.
  const Case kCases[] = {
      {{kInf, 0, kNaN, {}}, "shadow blur sigma must be finite and between 0 and 100, got NaN"},
      {{0, 0, 150, {}}, "shadow blur sigma must be finite and between 0 and 100, got 150"},
      {{0, 0, -0.5f, {}}, "shadow blur sigma must be finite and between 0 and 100, got -0.5"},
      {{0, kInf, 1, {}}, "shadow offsets must be finite"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    model::Layer layer = square_layer();
    layer.shadow = c.shadow;
    Pixmap canvas = blank(16, 16);
    const auto result = draw(canvas, layer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RenderError::scene(c.message));
    for (auto b : canvas.bytes()) ASSERT_EQ(b, 0);
  }
}

// The W3C Compositing and Blending separable blend functions on straight colour 0..1.
double w3c_blend(BlendMode mode, double cb, double cs) {
  auto multiply = [](double b, double s) { return b * s; };
  auto screen = [](double b, double s) { return b + s - b * s; };
  auto hard_light = [&](double b, double s) {
    return s <= 0.5 ? multiply(b, 2 * s) : screen(b, 2 * s - 1);
  };
  switch (mode) {
    case BlendMode::Normal: return cs;
    case BlendMode::Multiply: return multiply(cb, cs);
    case BlendMode::Screen: return screen(cb, cs);
    // Overlay is hard light with the arguments swapped, so the backdrop decides between multiply
    // and screen.
    case BlendMode::Overlay: return hard_light(cs, cb);
    case BlendMode::Darken: return std::min(cb, cs);
    case BlendMode::Lighten: return std::max(cb, cs);
    case BlendMode::ColorDodge:
      // The order settles the case where both tests apply: a black backdrop stays 0 even under a
      // source of 1. The second test also keeps 1 - cs from being a zero divisor.
      if (cb == 0) return 0;
      if (cs == 1) return 1;
      return std::min(1.0, cb / (1 - cs));
    case BlendMode::ColorBurn:
      if (cb == 1) return 1;
      if (cs == 0) return 0;
      return 1 - std::min(1.0, (1 - cb) / cs);
    case BlendMode::HardLight: return hard_light(cb, cs);
    case BlendMode::SoftLight: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The two branches meet at cb = 0.25, where the polynomial gives ((4 - 12) x 0.25 + 4) x
      // 0.25 = 0.5, the same as sqrt(0.25).
      const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::Difference: return std::fabs(cb - cs);
    case BlendMode::Exclusion: return cb + cs - 2 * cb * cs;
  }
  return 0;
}

TEST_F(LayerTest, BlendModesFollowTheW3CFormulas) {
  // Each column pairs a backdrop pixel (premultiplied, written into the canvas) with a
  // layer pixel (a straight colour drawn by a Rect), composited as
  //   co = cs (1 - ab) + cb (1 - as) + as ab B(Cb, Cs),  ao = as + ab (1 - as).
  // Tolerance 1 per channel: the compositor works in 8 bits and rounds each step.
  const Px kBackdrops[] = {{200, 100, 50, 255}, {30, 220, 128, 255}, {100, 50, 0, 160},
                           {0, 0, 0, 0},        {255, 255, 255, 255}, {0, 0, 0, 255}};
  const model::Color kSources[] = {{255, 128, 0, 255}, {40, 90, 230, 255}, {180, 180, 60, 200},
                                   {255, 255, 255, 160}, {0, 0, 0, 255}, {128, 128, 128, 255}};
  const BlendMode kModes[] = {BlendMode::Normal,     BlendMode::Multiply,  BlendMode::Screen,
                              BlendMode::Overlay,    BlendMode::Darken,    BlendMode::Lighten,
                              BlendMode::ColorDodge, BlendMode::ColorBurn, BlendMode::HardLight,
                              BlendMode::SoftLight,  BlendMode::Difference, BlendMode::Exclusion};
  // 6 x 6 = 36 columns, one per pair, at backdrop index x 6 + source index. The checking loops
  // below must nest in the same order as the filling loops.
  const std::uint32_t n = std::size(kBackdrops) * std::size(kSources);
  for (BlendMode mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    Pixmap canvas = blank(n, 1);
    model::Layer layer;
    layer.blend_mode = mode;
    std::uint32_t column = 0;
    for (const Px& b : kBackdrops) {
      for (const model::Color& s : kSources) {
        std::copy(b.begin(), b.end(), canvas.row(0) + column * 4);
        // The rects sit side by side without overlapping, so the blend mode acts only between one
        // source and its backdrop.
        layer.children.push_back(model::Rect{float(column), 0, 1, 1, s});
        ++column;
      }
    }
    ASSERT_TRUE(draw(canvas, layer));
    column = 0;
    for (const Px& b : kBackdrops) {
      for (const model::Color& s : kSources) {
        SCOPED_TRACE(column);
        const double ab = b[3] / 255.0;
        const double as = s.a / 255.0;
        const Px got = at(canvas, column, 0);
        const double src[3] = {s.r / 255.0, s.g / 255.0, s.b / 255.0};
        for (int c = 0; c < 3; ++c) {
          const double cb_premul = b[c] / 255.0;
          // The blend functions need straight colour, so the backdrop is divided by its alpha: 100
          // at alpha 160 becomes 0.625. For a transparent backdrop 0 will do, as ab = 0 removes
          // the blend term anyway.
          const double cb = ab > 0 ? cb_premul / ab : 0;
          const double co = src[c] * as * (1 - ab) + cb_premul * (1 - as) +
                            as * ab * w3c_blend(mode, cb, src[c]);
          EXPECT_NEAR(got[c], co * 255.0, 1.0) << "channel " << c;
        }
        EXPECT_NEAR(got[3], (as + ab * (1 - as)) * 255.0, 1.0);
        ++column;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::scene
