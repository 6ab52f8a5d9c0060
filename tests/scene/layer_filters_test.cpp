/*
 * Checks layer filters that rewrite an RGBA pixmap in place. Tables run single pixels through
 * apply_filter to pin exact rounding and to match error messages, and larger surfaces then test
 * the filters that depend on position or neighbours. Bad parameters must be rejected before any
 * pixel is written. Colour is handled as premultiplied by alpha, which explains many of the
 * expected values.
 */
#include "scene/layer_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "model/render_error.h"

namespace orvane::scene {
namespace {

namespace f = model::filter;
using Px = std::array<std::uint8_t, 4>;

// NaN compares false with everything, so a check that looks for values outside a range would let
// it pass; the validation table feeds it in on purpose.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Pixmap one_pixel(Px px) {
  auto p = Pixmap::create(1, 1);
  std::copy(px.begin(), px.end(), p->bytes().begin());
  return std::move(*p);
}

// Pixels are four bytes wide in RGBA order; x and y must lie inside the pixmap, as nothing is
// checked here.
Px at(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = p.row(y) + x * 4;
  return {q[0], q[1], q[2], q[3]};
}

// The output is compared exactly, without tolerance, so a change in rounding shows up.
struct PixelCase {
  const char* name;
  model::LayerFilter filter;
  Px in;
  Px out;
};

// Alpha sets the ceiling for colour. Brightness 10 would turn 200 into 2000 but stops at alpha
// 200; invert computes alpha minus channel, so 100, 0, 50 at alpha 100 becomes 0, 100, 50; a full
// red tint at alpha 128 gives red 128, not 255.
TEST(LayerFilters, PixelTable) {
  // Contrast pivots on 128: (100 - 128) * 2 + 128 = 72, while 200 reaches 272 and is clamped to
  // 255. Grayscale and saturation weigh red differently, 54 / 255 being about 0.21 and 76 / 255
  // about 0.30. Spill removal lowers the key's dominant channel to the others, so green 255 drops
  // to 100; a grey key has no dominant channel and changes nothing.
  const PixelCase kCases[] = {
      {"brightness capped at alpha", f::Brightness{10}, {200, 0, 0, 200}, {200, 0, 0, 200}},
      {"brightness half", f::Brightness{0.5f}, {200, 0, 0, 200}, {100, 0, 0, 200}},
      {"brightness on transparent", f::Brightness{2}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"grayscale full", f::Grayscale{1}, {255, 0, 0, 255}, {54, 54, 54, 255}},
      {"opacity rounds half away", f::Opacity{0.5f}, {255, 255, 255, 255}, {128, 128, 128, 128}},
      {"contrast clamps at alpha", f::Contrast{2}, {100, 150, 200, 255}, {72, 172, 255, 255}},
      {"contrast -0 accepted", f::Contrast{-0.0f}, {10, 20, 30, 255}, {128, 128, 128, 255}},
      {"saturation zero", f::Saturation{0}, {255, 0, 0, 255}, {76, 76, 76, 255}},
      {"hue 120 turns red green", f::HueRotate{120}, {255, 0, 0, 255}, {0, 255, 0, 255}},
      {"hue 720 is none", f::HueRotate{720}, {255, 0, 0, 255}, {255, 0, 0, 255}},
      {"hue -360 is none", f::HueRotate{-360}, {12, 34, 56, 200}, {12, 34, 56, 200}},
      {"invert", f::Invert{1}, {255, 0, 0, 255}, {0, 255, 255, 255}},
      {"invert skips transparent", f::Invert{1}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"invert half alpha", f::Invert{1}, {100, 0, 50, 100}, {0, 100, 50, 100}},
      {"tint with transparent colour", f::Tint{{255, 0, 0, 0}, 1}, {0, 0, 255, 255}, {0, 0, 255, 255}},
      {"tint full", f::Tint{{255, 0, 0, 255}, 1}, {0, 0, 255, 128}, {128, 0, 0, 128}},
      {"duotone white", f::Duotone{{0, 0, 0, 255}, {255, 255, 255, 255}}, {255, 255, 255, 255},
       {255, 255, 255, 255}},
      {"duotone black", f::Duotone{{10, 20, 30, 255}, {255, 255, 255, 255}}, {0, 0, 0, 255},
       {10, 20, 30, 255}},
      {"grading to mid grey", f::ColorGrading{std::nullopt, 0, 1, 1}, {10, 200, 90, 255},
       {128, 128, 128, 255}},
      {"grading tint", f::ColorGrading{model::Color{0, 0, 255, 255}, 1, 1, 1}, {255, 0, 0, 255},
       {0, 0, 255, 255}},
      {"key removes close colour", f::ColorKey{{0, 255, 0, 255}, 0.1f, 0, 0}, {0, 255, 0, 255},
       {0, 0, 0, 0}},
      {"key keeps far colour", f::ColorKey{{0, 255, 0, 255}, 0.1f, 0, 0}, {255, 0, 0, 255},
       {255, 0, 0, 255}},
      {"key spill on green", f::ColorKey{{0, 255, 0, 255}, 0, 0, 1}, {100, 255, 100, 255},
       {100, 100, 100, 255}},
      {"grey key never suppresses spill", f::ColorKey{{128, 128, 128, 255}, 0, 0, 1},
       {100, 255, 100, 255}, {100, 255, 100, 255}},
      {"vignette strength 0", f::Vignette{0, 0, 0.5f}, {90, 80, 70, 255}, {90, 80, 70, 255}},
      {"blur sigma -0", f::Blur{-0.0f}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"motion blur one sample", f::CameraMotionBlur{180, 1, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"motion blur tiny shutter", f::CameraMotionBlur{0.005f, 8, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"motion blur negative shutter", f::CameraMotionBlur{-90, 8, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"aberration zero offset", f::ChromaticAberration{0, 0, 1}, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const PixelCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Filters write in place, so each case needs its own pixmap.
    Pixmap p = one_pixel(c.in);
    ASSERT_TRUE(apply_filter(p, c.filter));
    EXPECT_EQ(at(p, 0, 0), c.out);
  }
}

// The message is matched in full, including how the offending number is spelled, such as "NaN",
// "inf" or "-0.5".
struct ErrorCase {
  model::LayerFilter filter;
  const char* message;
};

TEST(LayerFilters, ValidationMessages) {
  // Negative zero passes in the pixel table, while the tiny -1e-40 is refused here: the sign test
  // is a comparison with zero, not a look at the sign bit. Colour grading likewise accepts 0 as
  // its first number there but refuses -1 here, and refuses 0 as its last.
  const ErrorCase kCases[] = {
      {f::Blur{500}, "blur sigma must be finite and between 0 and 100, got 500"},
      {f::Blur{kNaN}, "blur sigma must be finite and between 0 and 100, got NaN"},
      {f::Brightness{-0.5f}, "brightness must be finite and between 0 and 10, got -0.5"},
      {f::Grayscale{kInf}, "grayscale must be finite and between 0 and 1, got inf"},
      {f::Opacity{2}, "filter opacity must be finite and between 0 and 1, got 2"},
      {f::ChromaticAberration{1, kNaN, 0}, "chromatic aberration parameters must be finite"},
      {f::Vignette{0, kInf, 0}, "vignette parameters must be finite"},
      {f::Contrast{-1e-40f}, "contrast factor must be non-negative and finite"},
      {f::Saturation{kInf}, "saturation factor must be non-negative and finite"},
      {f::HueRotate{-kInf}, "hue degrees must be finite"},
      {f::Invert{1.5f}, "invert amount must be finite and between 0 and 1, got 1.5"},
      {f::Tint{{}, -0.1f}, "tint amount must be finite and between 0 and 1, got -0.1"},
      {f::ColorGrading{std::nullopt, 1, 1, 0}, "color grading parameters must be positive/finite"},
      {f::ColorGrading{std::nullopt, -1, 1, 1}, "color grading parameters must be positive/finite"},
      {f::ColorKey{{}, -1, 0, 0}, "color key parameters must be non-negative and finite"},
      {f::ColorKey{{}, 0, 0, kNaN}, "color key parameters must be non-negative and finite"},
      {f::CameraMotionBlur{90, 4, kNaN}, "CameraMotionBlur parameters must be finite"},
  };
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.message);
    Pixmap p = one_pixel({9, 8, 7, 200});
    const auto result = apply_filter(p, c.filter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), model::RenderError::scene(c.message));
    // Holds only if validation finishes before the first write.
    EXPECT_EQ(at(p, 0, 0), (Px{9, 8, 7, 200}));  // untouched
  }
}

// The rest of the surface stays transparent, so any coverage found elsewhere was moved there by
// the filter.
Pixmap with_white_pixel(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  auto p = Pixmap::create(w, h);
  for (int c = 0; c < 4; ++c) p->row(y)[x * 4 + c] = 255;
  return std::move(*p);
}

TEST(LayerFilters, ChromaticAberrationShiftsRedAndBlueApart) {
  Pixmap p = with_white_pixel(11, 11, 5, 5);
  ASSERT_TRUE(apply_filter(p, f::ChromaticAberration{3, 0, 0}));
  // Red lands at 5 + 3 = 8 and blue at 5 - 3 = 2 while green stays put; alpha goes with each of
  // them, so all three spots are opaque.
  EXPECT_EQ(at(p, 8, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(p, 2, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(p, 5, 5), (Px{0, 255, 0, 255}));
  // Still empty, which shows that angle 0 shifts along x alone.
  EXPECT_EQ(at(p, 5, 8), (Px{0, 0, 0, 0}));

  // A quarter turn moves red down (y grows downwards) and blue up.
  Pixmap q = with_white_pixel(11, 11, 5, 5);
  // The angle is in radians.
  ASSERT_TRUE(apply_filter(q, f::ChromaticAberration{3, 0, std::numbers::pi_v<float> / 2}));
  EXPECT_EQ(at(q, 5, 8), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(q, 5, 2), (Px{0, 0, 255, 255}));
}

TEST(LayerFilters, SampleBilinear) {
  // The red channel reads 0, 100 in the top row and 200, 255 in the bottom row.
  const std::uint8_t pixels[] = {0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 255, 0, 0, 0};
  // Halfway between all four pixels the result is their mean: (0 + 100 + 200 + 255) / 4 = 138.75.
  EXPECT_FLOAT_EQ(sample_bilinear(2, 2, pixels, 0, 0.5f, 0.5f), 138.75f);
  EXPECT_FLOAT_EQ(sample_bilinear(2, 2, pixels, 0, 1.0f, 1.0f), 255.0f);  // last pixel is inside
  // Valid coordinates run from 0 to size - 1. Beyond them the sample is zero rather than the
  // nearest edge pixel, so shifted content does not smear in from the border.
  EXPECT_EQ(sample_bilinear(2, 2, pixels, 0, 1.01f, 0.0f), 0.0f);
  EXPECT_EQ(sample_bilinear(2, 2, pixels, 0, -0.01f, 0.0f), 0.0f);
}

TEST(LayerFilters, VignetteDarkensCornersNotCentre) {
  // An odd size puts pixel (10, 10) exactly at the centre, where the distance is zero.
  auto p = Pixmap::create(21, 21);
  for (auto& b : p->bytes()) b = 200;
  ASSERT_TRUE(apply_filter(*p, f::Vignette{0.2f, 1, 1}));
  EXPECT_EQ(at(*p, 10, 10), (Px{200, 200, 200, 200}));
  const Px corner = at(*p, 0, 0);
  EXPECT_LT(corner[0], 20);
  EXPECT_EQ(corner[3], 200);  // alpha stays

  // Radius 2: the normalised distance never exceeds sqrt(2), nothing darkens.
  auto q = Pixmap::create(9, 9);
  for (auto& b : q->bytes()) b = 200;
  ASSERT_TRUE(apply_filter(*q, f::Vignette{2, 1, 1}));
  // A fatal assertion stops at the first wrong byte instead of reporting up to 324 of them.
  for (auto b : q->bytes()) ASSERT_EQ(b, 200);
}

TEST(LayerFilters, PartlyEmptySurfaceGetsThePixelsOfAFullOne) {
  // Per-pixel kinds only visit the content's box; a pixel's result must not depend on
  // what else the surface holds (the vignette reads the pixel's place on the surface).
  const model::LayerFilter kFilters[] = {f::Vignette{0.1f, 1, 0.5f}, f::Brightness{0.7f},
                                         f::HueRotate{45}, f::Opacity{0.3f},
                                         f::ColorKey{{0, 255, 0, 255}, 0.3f, 0.2f, 0.5f}};
  for (const model::LayerFilter& filter : kFilters) {
    // Prints the position of the filter's type in the variant, not its position in this list.
    SCOPED_TRACE(filter.index());
    auto full = Pixmap::create(30, 20);
    auto part = Pixmap::create(30, 20);
    for (std::uint32_t y = 0; y < 20; ++y) {
      for (std::uint32_t x = 0; x < 30; ++x) {
        // The largest values are 29 * 8 = 232 and 19 * 12 = 228, so the casts do not wrap.
        const Px px{static_cast<std::uint8_t>(x * 8), 180, static_cast<std::uint8_t>(y * 12), 200};
        std::copy(px.begin(), px.end(), full->row(y) + x * 4);
        if (x >= 2 && x < 9 && y >= 13 && y < 18) std::copy(px.begin(), px.end(), part->row(y) + x * 4);
      }
    }
    ASSERT_TRUE(apply_filter(*full, filter));
    ASSERT_TRUE(apply_filter(*part, filter));
    for (std::uint32_t y = 0; y < 20; ++y) {
      for (std::uint32_t x = 0; x < 30; ++x) {
        // The box is 7 by 5 pixels and off centre, so a vignette measured from the box instead of
        // the surface would give different pixels.
        const bool inside = x >= 2 && x < 9 && y >= 13 && y < 18;
        ASSERT_EQ(at(*part, x, y), inside ? at(*full, x, y) : (Px{0, 0, 0, 0})) << x << "," << y;
      }
    }
  }
}

TEST(LayerFilters, CameraMotionBlurAveragesShiftedCopies) {
  // Two samples over a full shutter on a 100-pixel row: offsets 0 and 4 pixels.
  Pixmap p = with_white_pixel(100, 1, 50, 0);
  ASSERT_TRUE(apply_filter(p, f::CameraMotionBlur{360, 2, 0}));
  // Pixel 50 reads itself at offset 0 and pixel 46 reads 50 at offset 4. Either way one of two
  // samples is white: 255 / 2 = 127.5, rounded to 128.
  EXPECT_EQ(at(p, 50, 0), (Px{128, 128, 128, 128}));
  EXPECT_EQ(at(p, 46, 0), (Px{128, 128, 128, 128}));
  // Between the two copies nothing shows, since the samples are separate offsets and not a
  // continuous smear.
  EXPECT_EQ(at(p, 48, 0), (Px{0, 0, 0, 0}));
}

TEST(LayerFilters, CameraMotionBlurWithHugeSampleCountFinishes) {
  // 25 pixels wide: the displacement is 1 pixel, so half the samples read the pixel
  // itself and half its right neighbour.
  Pixmap p = with_white_pixel(25, 2, 10, 1);
  // Four billion fits in 32 unsigned bits but not in a signed int, and a loop over that many
  // samples for each pixel would not end in useful time.
  ASSERT_TRUE(apply_filter(p, f::CameraMotionBlur{360, 4000000000u, 0}));
  const int left = at(p, 9, 1)[3];
  const int own = at(p, 10, 1)[3];
  // One step of tolerance allows for the uneven split of samples around the half-pixel point.
  EXPECT_NEAR(left, 128, 1);
  EXPECT_NEAR(own, 128, 1);
  // Samples look to the right, so the streak extends left of the white pixel and this side stays
  // empty.
  EXPECT_EQ(at(p, 11, 1)[3], 0);
}

}  // namespace
}  // namespace orvane::scene
