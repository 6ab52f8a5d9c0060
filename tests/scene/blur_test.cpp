#include "scene/blur.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace orvane::scene {
namespace {

Pixmap filled(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  auto p = Pixmap::create(w, h);
  for (auto& b : p->bytes()) b = value;
  return std::move(*p);
}

std::vector<std::uint8_t> pixel(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = p.row(y) + x * 4;
  return {px[0], px[1], px[2], px[3]};
}

TEST(Blur, RadiusFromSigma) {
  struct Case {
    float sigma;
    std::uint32_t radius;
  };
  const Case kCases[] = {{0.0f, 0}, {-0.0f, 0}, {0.1f, 1}, {0.2f, 1}, {1.0f, 2}, {100.0f, 128}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(blur_radius_for_sigma(c.sigma), c.radius);
  }
}

TEST(Blur, RadiusZeroLeavesTheSurface) {
  Pixmap p = filled(4, 3, 77);
  p.row(1)[5] = 3;
  const std::vector<std::uint8_t> before(p.bytes().begin(), p.bytes().end());
  ASSERT_TRUE(blur_pixmap(p, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(p.bytes().begin(), p.bytes().end()), before);
}

TEST(Blur, SinglePixelSpreadsToA3x3BlockOf28) {
  Pixmap p = filled(7, 7, 0);
  for (int c = 0; c < 4; ++c) p.row(3)[3 * 4 + c] = 255;
  ASSERT_TRUE(blur_pixmap(p, 1));
  for (std::uint32_t y = 0; y < 7; ++y) {
    for (std::uint32_t x = 0; x < 7; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      const std::uint8_t v = inside ? 28 : 0;  // floor(floor(255 / 3) / 3)
      EXPECT_EQ(pixel(p, x, y), std::vector<std::uint8_t>(4, v)) << x << "," << y;
    }
  }
}

TEST(Blur, OpaqueSurfaceFadesAtItsBorder) {
  Pixmap p = filled(5, 5, 255);
  ASSERT_TRUE(blur_pixmap(p, 1));
  EXPECT_EQ(pixel(p, 0, 0), std::vector<std::uint8_t>(4, 113));  // floor(floor(510 / 3) * 2 / 3)
  EXPECT_EQ(pixel(p, 2, 0), std::vector<std::uint8_t>(4, 170));
  EXPECT_EQ(pixel(p, 2, 2), std::vector<std::uint8_t>(4, 255));
}

TEST(Blur, SurfaceNarrowerThanTheWindowStillDividesByIt) {
  // Each row sums to 2 x 255 and is divided by 7, then the single row again by 7.
  Pixmap p = filled(2, 1, 255);
  ASSERT_TRUE(blur_pixmap(p, 3));
  EXPECT_EQ(pixel(p, 0, 0), std::vector<std::uint8_t>(4, 10));
  EXPECT_EQ(pixel(p, 1, 0), std::vector<std::uint8_t>(4, 10));
}

// The box blur written out directly: every window summed afresh over the whole surface.
std::vector<std::uint8_t> reference_blur(const Pixmap& p, std::uint32_t r) {
  const int w = static_cast<int>(p.width()), h = static_cast<int>(p.height()), n = 2 * static_cast<int>(r) + 1;
  std::vector<std::uint8_t> mid(p.bytes().size()), out(p.bytes().size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (int k = x - int(r); k <= x + int(r); ++k) {
          if (k >= 0 && k < w) sum += p.row(y)[k * 4 + c];
        }
        mid[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(sum / n);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (int k = y - int(r); k <= y + int(r); ++k) {
          if (k >= 0 && k < h) sum += mid[(k * w + x) * 4 + c];
        }
        out[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(sum / n);
      }
    }
  }
  return out;
}

TEST(Blur, MatchesTheDirectWindowSums) {
  // Content in a small part of the surface (only that part, widened by the radius, is
  // worked on) and content touching the borders.
  // Blocks of one value make window sums that are whole multiples of the window, where
  // a quotient computed a hair low would lose a code value: 61 under a window of 61
  // (radius 30) does so at every window, 255 under a window of 5 at full windows.
  struct Case {
    const char* name;
    std::uint32_t x0, y0, x1, y1, radius;
    int value = -1;  // -1: random bytes
  };
  const Case kCases[] = {{"blob in the middle", 20, 15, 27, 19, 4},
                         {"blob at a corner", 0, 0, 3, 2, 5},
                         {"whole surface", 0, 0, 40, 30, 3},
                         {"radius beyond the surface", 10, 10, 12, 12, 60},
                         {"block of 61, window of 61", 0, 0, 40, 30, 30, 61},
                         {"opaque block", 4, 3, 36, 27, 2, 255}};
  std::mt19937 rng(11);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pixmap p = filled(40, 30, 0);
    for (std::uint32_t y = c.y0; y < c.y1; ++y) {
      for (std::uint32_t x = c.x0; x < c.x1; ++x) {
        for (int k = 0; k < 4; ++k)
          p.row(y)[x * 4 + k] = static_cast<std::uint8_t>(c.value >= 0 ? c.value : rng());
      }
    }
    const auto expected = reference_blur(p, c.radius);
    for (const base::KernelPath path : {base::KernelPath::kVector, base::KernelPath::kPortable}) {
      SCOPED_TRACE(path == base::KernelPath::kVector ? "vector" : "portable");
      Pixmap blurred = filled(40, 30, 0);
      std::copy(p.bytes().begin(), p.bytes().end(), blurred.bytes().begin());
      ASSERT_TRUE(blur_pixmap(blurred, c.radius, path));
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), blurred.bytes().begin()));
    }
  }
}

// The single-precision quotients of the vector path and the multiply-and-shift of the
// portable one, for every window the blur uses and every sum a window of bytes can
// reach: each must be the exact floor(sum / n).
TEST(Blur, QuotientsAreExactForEveryWindowAndSum) {
  std::vector<std::uint32_t> sums;
  std::vector<std::uint8_t> quotients;
  for (std::uint32_t radius = 0; radius <= kMaxBlurRadius; ++radius) {
    const std::uint32_t n = 2 * radius + 1;
    sums.resize(255 * n + 1);
    for (std::uint32_t s = 0; s < sums.size(); ++s) sums[s] = s;
    quotients.resize(sums.size());
    for (const base::KernelPath path : {base::KernelPath::kVector, base::KernelPath::kPortable}) {
      std::fill(quotients.begin(), quotients.end(), std::uint8_t{0xEE});
      box_quotients(sums, radius, quotients, path);
      for (std::uint32_t s = 0; s < sums.size(); ++s) {
        if (quotients[s] != s / n)
          FAIL() << (path == base::KernelPath::kVector ? "vector" : "portable") << ": " << s
                 << " / " << n << " gave " << int(quotients[s]);
      }
    }
  }
  EXPECT_THROW(box_quotients(sums, 1, std::span(quotients).first(3)), std::invalid_argument);
}

// The vector kernels against the portable ones on noise: every width up to 20 ends
// the rows of the vertical pass (16 bytes, four pixels, a step) at each tail length,
// and radii from 1 to beyond the surface slide the windows in and out of both edges.
TEST(Blur, VectorKernelsMatchThePortableOnesAtEveryTailLength) {
  std::mt19937 rng(23);
  for (const std::uint32_t radius : {1u, 2u, 5u, 13u, 40u}) {
    for (std::uint32_t width = 1; width <= 20; ++width) {
      for (const std::uint32_t height : {1u, 3u, 17u}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " radius " << radius);
        Pixmap vector = filled(width, height, 0);
        for (auto& b : vector.bytes()) b = static_cast<std::uint8_t>(rng());
        Pixmap portable = filled(width, height, 0);
        std::copy(vector.bytes().begin(), vector.bytes().end(), portable.bytes().begin());
        ASSERT_TRUE(blur_pixmap(vector, radius, base::KernelPath::kVector));
        ASSERT_TRUE(blur_pixmap(portable, radius, base::KernelPath::kPortable));
        ASSERT_TRUE(std::equal(vector.bytes().begin(), vector.bytes().end(), portable.bytes().begin()));
      }
    }
  }
}

TEST(Blur, ContentBounds) {
  Pixmap p = filled(9, 7, 0);
  EXPECT_EQ(content_bounds(p), std::nullopt);
  p.row(2)[3 * 4 + 1] = 1;
  EXPECT_EQ(content_bounds(p), (PixelRect{3, 2, 1, 1}));
  p.row(6)[0 * 4 + 3] = 9;
  p.row(4)[8 * 4] = 9;
  EXPECT_EQ(content_bounds(p), (PixelRect{0, 2, 9, 5}));
}

TEST(Blur, ResultDoesNotDependOnThePool) {
  std::mt19937 rng(5);
  Pixmap a = filled(97, 301, 0);
  for (auto& b : a.bytes()) b = static_cast<std::uint8_t>(rng());
  Pixmap b = filled(97, 301, 0);
  std::copy(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
  tbb::task_arena one(1);
  tbb::task_arena many(8);
  one.execute([&] { ASSERT_TRUE(blur_pixmap(a, 17)); });
  many.execute([&] { ASSERT_TRUE(blur_pixmap(b, 17)); });
  EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
}

}  // namespace
}  // namespace orvane::scene
