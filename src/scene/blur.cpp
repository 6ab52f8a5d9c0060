#include "scene/blur.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::scene {

std::uint32_t blur_radius_for_sigma(float sigma) {
  const float r = std::clamp(std::ceil(1.5f * sigma), 0.0f, static_cast<float>(kMaxBlurRadius));
  return static_cast<std::uint32_t>(r);
}

namespace {

// floor(sum / n) for sums below 2^16 (at most 257 x 255) as a multiply and shift:
// with m = ceil(2^32 / n) the quotient is exact for every sum below 2^32 / n.
//
// With SSE2 the same quotients also come four at a time, in single precision: a sum
// s <= 255 n is exact as a float, and s x (1/n) + 1/(2n) truncates to floor(s / n)
// for every such s and every n up to 2 x kMaxBlurRadius + 1 (the blur tests check
// every one through box_quotients): the product's rounding error is far below the
// 1/(2n) margin on either side of a whole quotient.
struct Divider {
  explicit Divider(std::uint32_t n)
      : m((std::uint64_t{1} << 32) / n + 1)
#if defined(__SSE2__)
        ,
        inverse(_mm_set1_ps(1.0f / static_cast<float>(n))),
        half(_mm_set1_ps(0.5f / static_cast<float>(n)))
#endif
  {
  }
  [[nodiscard]] std::uint8_t operator()(std::uint32_t sum) const {
    return static_cast<std::uint8_t>((sum * m) >> 32);
  }
  std::uint64_t m;
#if defined(__SSE2__)
  [[nodiscard]] __m128i operator()(__m128i sums) const {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sums), inverse), half));
  }
  __m128 inverse, half;
#endif
};

#if defined(__SSE2__)
// One pixel's four bytes as four 32-bit lanes, and back.
inline __m128i widen_pixel(const std::uint8_t* p) {
  std::int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
}
inline void store_pixel(std::uint8_t* p, __m128i lanes) {
  const __m128i words = _mm_packs_epi32(lanes, lanes);
  const std::int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(p, &word, 4);
}
#endif

// The portable kernels: every build compiles them. They serve machines without
// SSE2 and the last bytes of a row, and they are the reference the vector kernels
// are tested against.

// Horizontal pass of one row of `width` pixels: a running window sum per channel.
void blur_row_portable(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                       std::uint32_t r, const Divider& divide) {
  const std::uint32_t first_end = std::min(width - 1, r);
  std::array<std::uint32_t, 4> sum{};
  for (std::uint32_t x = 0; x <= first_end; ++x) {
    for (int c = 0; c < 4; ++c) sum[c] += src[x * 4 + c];
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    for (int c = 0; c < 4; ++c) dst[x * 4 + c] = divide(sum[c]);
    if (x >= r) {
      for (int c = 0; c < 4; ++c) sum[c] -= src[(x - r) * 4 + c];
    }
    if (x + r + 1 < width) {
      for (int c = 0; c < 4; ++c) sum[c] += src[(x + r + 1) * 4 + c];
    }
  }
}

// The quotients of the window sums [from, to) of one row.
void divide_sums_portable(const std::uint32_t* sums, std::uint8_t* out, std::size_t from,
                          std::size_t to, const Divider& divide) {
  for (std::size_t i = from; i < to; ++i) out[i] = divide(sums[i]);
}

#if defined(__SSE2__)
// The same horizontal pass with a pixel's four channels side by side in one register.
void blur_row_sse2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t r,
                   const Divider& divide) {
  const std::uint32_t first_end = std::min(width - 1, r);
  __m128i sum = _mm_setzero_si128();
  for (std::uint32_t x = 0; x <= first_end; ++x) sum = _mm_add_epi32(sum, widen_pixel(src + x * 4));
  for (std::uint32_t x = 0; x < width; ++x) {
    store_pixel(dst + x * 4, divide(sum));
    if (x >= r) sum = _mm_sub_epi32(sum, widen_pixel(src + (x - r) * 4));
    if (x + r + 1 < width) sum = _mm_add_epi32(sum, widen_pixel(src + (x + r + 1) * 4));
  }
}

// The quotients of the first count & ~15 sums of a row, sixteen at a time; returns
// how many it did.
std::size_t divide_sums_sse2(const std::uint32_t* sums, std::uint8_t* out, std::size_t count,
                             const Divider& divide) {
  const std::size_t done = count & ~std::size_t{15};
  for (std::size_t i = 0; i < done; i += 16) {
    const auto quotients = [&](std::size_t k) {
      return divide(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + k)));
    };
    const __m128i low = _mm_packs_epi32(quotients(0), quotients(4));
    const __m128i high = _mm_packs_epi32(quotients(8), quotients(12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  return done;
}
#endif

void blur_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t r,
              const Divider& divide, [[maybe_unused]] base::KernelPath path) {
#if defined(__SSE2__)
  if (path == base::KernelPath::kVector) return blur_row_sse2(src, dst, width, r, divide);
#endif
  blur_row_portable(src, dst, width, r, divide);
}

void divide_sums(const std::uint32_t* sums, std::uint8_t* out, std::size_t count,
                 const Divider& divide, [[maybe_unused]] base::KernelPath path) {
  std::size_t done = 0;
#if defined(__SSE2__)
  if (path == base::KernelPath::kVector) done = divide_sums_sse2(sums, out, count, divide);
#endif
  divide_sums_portable(sums, out, done, count, divide);
}

// Vertical pass over output rows [begin, end) of a `height`-row block whose rows are
// `row_bytes` long: each chunk starts its column sums afresh and slides them, which
// gives the same sums as recomputing every window.
void blur_columns(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::size_t row_bytes, std::uint32_t height,
                  std::uint32_t r, const Divider& divide, std::uint32_t begin, std::uint32_t end,
                  std::vector<std::uint32_t>& sums, base::KernelPath path) {
  sums.assign(row_bytes, 0);
  const std::uint32_t top = begin > r ? begin - r : 0;
  const std::uint32_t bottom = std::min(height - 1, begin + r);
  for (std::uint32_t k = top; k <= bottom; ++k) {
    const std::uint8_t* row = src + k * src_stride;
    for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += row[i];
  }
  for (std::uint32_t y = begin; y < end; ++y) {
    divide_sums(sums.data(), dst + y * dst_stride, row_bytes, divide, path);
    if (y >= r) {
      const std::uint8_t* row = src + (y - r) * src_stride;
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] -= row[i];
    }
    if (y + r + 1 < height) {
      const std::uint8_t* row = src + (y + r + 1) * src_stride;
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += row[i];
    }
  }
}

}  // namespace

bool blur_pixmap(Pixmap& surface, std::uint32_t radius, base::KernelPath path) {
  if (radius == 0) return true;
  // Only the content's box widened by the radius can change: every window outside it
  // holds transparent pixels alone, and inside it the pixels beyond the box are
  // transparent too, so blurring the widened box as an image of its own (edges
  // counting as transparent) gives exactly the whole-surface result.
  const auto content = content_bounds(surface);
  if (!content) return true;
  const std::uint32_t x0 = content->x > radius ? content->x - radius : 0;
  const std::uint32_t y0 = content->y > radius ? content->y - radius : 0;
  const std::uint32_t x1 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{content->x} + content->width + radius, surface.width()));
  const std::uint32_t y1 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{content->y} + content->height + radius, surface.height()));
  const std::uint32_t width = x1 - x0;
  const std::uint32_t height = y1 - y0;
  const std::size_t row_bytes = std::size_t{width} * 4;
  const std::size_t stride = surface.stride_bytes();

  // The horizontal pass reads the surface and writes the scratch block; the vertical
  // pass reads the scratch block and writes the surface.
  auto scratch = try_allocate(row_bytes * height);
  if (!scratch) return false;
  const Divider divide(2 * radius + 1);
  std::uint8_t* origin = surface.bytes().data() + y0 * stride + std::size_t{x0} * 4;
  std::uint8_t* mid = scratch->data();
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) {
                      for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) {
                        blur_row(origin + y * stride, mid + y * row_bytes, width, radius, divide, path);
                      }
                    });
  // Each chunk first sums a whole window of rows; chunks of at least a window keep
  // that start-up cost below the chunk's own work.
  const std::uint32_t grain = std::max<std::uint32_t>(32, 2 * radius + 1);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, grain),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) {
                      std::vector<std::uint32_t> sums;
                      blur_columns(mid, row_bytes, origin, stride, row_bytes, height, radius,
                                   divide, rows.begin(), rows.end(), sums, path);
                    });
  recycle_buffer(std::move(*scratch));
  return true;
}

void box_quotients(std::span<const std::uint32_t> sums, std::uint32_t radius,
                   std::span<std::uint8_t> out, base::KernelPath path) {
  if (out.size() != sums.size())
    throw std::invalid_argument("box_quotients: the output and the sums differ in length");
  divide_sums(sums.data(), out.data(), sums.size(), Divider(2 * radius + 1), path);
}

}  // namespace orvane::scene
