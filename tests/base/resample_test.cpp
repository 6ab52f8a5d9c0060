#include "base/resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace orvane::base {
namespace {

std::vector<std::uint8_t> random_rgba(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::vector<std::uint8_t> resized(const std::vector<std::uint8_t>& src, std::uint32_t sw,
                                  std::uint32_t sh, std::uint32_t w, std::uint32_t h,
                                  ResampleFilter filter) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  resize_rgba(src, sw, sh, w, h, filter, out);
  return out;
}

constexpr ResampleFilter kFilters[] = {ResampleFilter::kLanczos3, ResampleFilter::kTriangle};

TEST(Resample, SameSizeIsAnExactCopy) {
  const auto src = random_rgba(7, 5, 1);
  for (ResampleFilter filter : kFilters) {
    SCOPED_TRACE(static_cast<int>(filter));
    EXPECT_EQ(resized(src, 7, 5, 7, 5, filter), src);
  }
}

TEST(Resample, UniformColourStaysUniform) {
  // Normalised weights: a flat image stays flat when enlarged or shrunk, edges included.
  std::vector<std::uint8_t> src;
  for (int i = 0; i < 9 * 6; ++i) src.insert(src.end(), {200, 100, 7, 255});
  struct Case {
    std::uint32_t w, h;
  };
  const Case kCases[] = {{1, 1}, {4, 3}, {9, 6}, {31, 2}, {100, 77}};
  for (ResampleFilter filter : kFilters) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      const auto out = resized(src, 9, 6, c.w, c.h, filter);
      for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], 200);
        ASSERT_EQ(out[i + 1], 100);
        ASSERT_EQ(out[i + 2], 7);
        ASSERT_EQ(out[i + 3], 255);
      }
    }
  }
}

TEST(Resample, TriangleInterpolatesLinearly) {
  // Two pixels 0 and 255 doubled: output centres at 0.25, 0.75, 1.25 and 1.75 source
  // pixels; the edges clamp, the middle two mix 3:1.
  const std::vector<std::uint8_t> src = {0, 0, 0, 0, 255, 255, 255, 255};
  const auto out = resized(src, 2, 1, 4, 1, ResampleFilter::kTriangle);
  const std::uint8_t expected[] = {0, 64, 191, 255};
  for (int x = 0; x < 4; ++x) {
    SCOPED_TRACE(x);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[x * 4 + c], expected[x]);
  }
}

TEST(Resample, LanczosRingingIsClampedNotWrapped) {
  std::vector<std::uint8_t> src;
  for (int x = 0; x < 6; ++x) {
    const std::uint8_t v = x < 3 ? 0 : 255;
    src.insert(src.end(), {v, v, v, v});
  }
  const auto out = resized(src, 6, 1, 18, 1, ResampleFilter::kLanczos3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[17 * 4], 255);
  for (int x = 0; x < 8; ++x) EXPECT_LT(out[x * 4], 40) << x;
  for (int x = 10; x < 18; ++x) EXPECT_GT(out[x * 4], 215) << x;
}

TEST(Resample, WindowEqualsCropOfWholeResize) {
  // The window path filters rows in a ring buffer; it must give exactly the pixels of
  // the full-size result, whether enlarging, shrinking or mixing both.
  struct Case {
    const char* name;
    std::uint32_t sw, sh, w, h, x, y, ww, wh;
  };
  const Case kCases[] = {
      {"enlarge", 13, 9, 40, 31, 5, 7, 20, 11},
      {"shrink", 50, 40, 17, 13, 3, 2, 10, 9},
      {"mixed", 20, 60, 45, 12, 0, 4, 45, 8},
      {"single pixel", 5, 5, 9, 9, 8, 8, 1, 1},
  };
  for (ResampleFilter filter : kFilters) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      const auto src = random_rgba(c.sw, c.sh, 7);
      const auto full = resized(src, c.sw, c.sh, c.w, c.h, filter);
      std::vector<std::uint8_t> window(std::size_t{c.ww} * c.wh * 4);
      resample_rgba(src, c.sw, c.sh, ResampleWindow{c.w, c.h, c.x, c.y, c.ww, c.wh}, filter,
                    window);
      for (std::uint32_t y = 0; y < c.wh; ++y) {
        for (std::uint32_t x = 0; x < c.ww * 4; ++x) {
          ASSERT_EQ(window[y * c.ww * 4 + x], full[(c.y + y) * c.w * 4 + c.x * 4 + x])
              << "row " << y << " byte " << x;
        }
      }
    }
  }
}

TEST(Resample, HugeScaledSizeProducesOnlyTheWindow) {
  // A 1 x 100 column scaled to 4096 x 409600 and cut to a 16 x 16 window near the middle:
  // no intermediate of the scaled size is needed. Every column of the window reads the
  // single source column, so each output row is uniform.
  const auto src = random_rgba(1, 100, 3);
  std::vector<std::uint8_t> window(16 * 16 * 4);
  resample_rgba(src, 1, 100, ResampleWindow{4096, 409600, 2040, 204792, 16, 16},
                ResampleFilter::kLanczos3, window);
  for (int y = 0; y < 16; ++y) {
    for (int x = 1; x < 16; ++x) {
      for (int c = 0; c < 4; ++c) ASSERT_EQ(window[(y * 16 + x) * 4 + c], window[y * 64 + c]);
    }
  }
}

// The vector kernels against the portable ones, value for value. Output widths 1 to
// 12 end a row (four floats a pixel) at every tail of the 4- and 8-sample steps; the
// sources enlarge, shrink, keep the size (the copy taps) or mix, and a window cut
// from a larger scaled image starts its taps away from the edge.
TEST(Resample, VectorKernelsMatchThePortableOnesAtEveryTailLength) {
  struct Case {
    const char* name;
    std::uint32_t sw, sh;
    std::uint64_t scaled_w, scaled_h, x, y;  // 0: the scaled size is the window's
  };
  const Case kCases[] = {{"enlarge", 3, 2, 0, 0, 0, 0},
                         {"shrink", 41, 29, 0, 0, 0, 0},
                         {"same height", 7, 5, 0, 5, 0, 0},
                         {"window of a large scale", 6, 9, 97, 61, 40, 23}};
  for (ResampleFilter filter : kFilters) {
    for (const Case& c : kCases) {
      const auto src = random_rgba(c.sw, c.sh, 31);
      for (std::uint32_t width = 1; width <= 12; ++width) {
        const std::uint32_t height = 5;
        SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", filter "
                                        << static_cast<int>(filter));
        const ResampleWindow window{c.scaled_w ? c.scaled_w : width, c.scaled_h ? c.scaled_h : height,
                                    c.x, c.y, width, height};
        std::vector<std::uint8_t> vector(std::size_t{width} * height * 4), portable(vector.size());
        resample_rgba(src, c.sw, c.sh, window, filter, vector, KernelPath::kVector);
        resample_rgba(src, c.sw, c.sh, window, filter, portable, KernelPath::kPortable);
        ASSERT_EQ(vector, portable);
      }
    }
  }
}

// A call that breaks a precondition is refused before anything is written, in every
// build: no out-of-bounds read or write on a short span.
TEST(Resample, BrokenPreconditionsThrowAndWriteNothing) {
  const auto src = random_rgba(4, 3, 5);
  struct Case {
    const char* name;
    std::size_t source_bytes;
    std::uint32_t sw, sh;
    ResampleWindow window;
    std::size_t out_bytes;
  };
  const ResampleWindow whole{8, 6, 0, 0, 8, 6};
  const Case kCases[] = {
      {"short source", 47, 4, 3, whole, 192},
      {"long source", 48, 4, 2, whole, 192},
      {"short output", 48, 4, 3, whole, 191},
      {"empty source", 0, 0, 3, whole, 192},
      {"empty window", 48, 4, 3, ResampleWindow{8, 6, 0, 0, 0, 6}, 0},
      {"window past the right edge", 48, 4, 3, ResampleWindow{8, 6, 1, 0, 8, 6}, 192},
      {"window past the bottom edge", 48, 4, 3, ResampleWindow{8, 6, 0, 5, 8, 2}, 64},
      {"window start that wraps", 48, 4, 3, ResampleWindow{8, 6, ~std::uint64_t{0}, 0, 2, 6}, 48},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(c.out_bytes, 0xEE);
    EXPECT_THROW(resample_rgba(std::span(src).first(c.source_bytes), c.sw, c.sh, c.window,
                               ResampleFilter::kLanczos3, out),
                 std::invalid_argument);
    EXPECT_EQ(out, std::vector<std::uint8_t>(c.out_bytes, 0xEE));
  }
}

}  // namespace
}  // namespace orvane::base
