#include "base/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/saturating.h"

namespace orvane::base {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double kernel_support(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::kLanczos3:
      return 3.0;
    case ResampleFilter::kTriangle:
      return 1.0;
  }
  std::unreachable();
}

double kernel(ResampleFilter filter, double x) {
  const double ax = std::fabs(x);
  switch (filter) {
    case ResampleFilter::kLanczos3:
      return ax < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    case ResampleFilter::kTriangle:
      return ax < 1.0 ? 1.0 - ax : 0.0;
  }
  std::unreachable();
}

// The taps of every output sample along one axis: output i reads the source samples
// first[i] .. first[i] + count[i] - 1 with the weights at offset[i] in `weights`.
struct AxisTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
  std::uint32_t max_count = 0;
};

AxisTaps axis_taps(std::uint32_t source_size, std::uint64_t scaled_size, std::uint64_t window_start,
                   std::uint32_t window_size, ResampleFilter filter) {
  AxisTaps taps;
  taps.first.resize(window_size);
  taps.count.resize(window_size);
  taps.offset.resize(window_size);
  if (scaled_size == source_size) {
    // Same size: an exact copy, whatever the kernel.
    taps.weights.assign(window_size, 1.0f);
    taps.max_count = 1;
    for (std::uint32_t i = 0; i < window_size; ++i) {
      taps.first[i] = static_cast<std::uint32_t>(window_start + i);
      taps.count[i] = 1;
      taps.offset[i] = i;
    }
    return taps;
  }
  const double ratio = static_cast<double>(source_size) / static_cast<double>(scaled_size);
  const double filter_scale = std::max(ratio, 1.0);
  const double support = kernel_support(filter) * filter_scale;
  const double last = static_cast<double>(source_size);
  std::vector<double> scratch;
  for (std::uint32_t i = 0; i < window_size; ++i) {
    const double center = (static_cast<double>(window_start + i) + 0.5) * ratio;
    const double lo = std::clamp(std::floor(center - support), 0.0, last - 1.0);
    const double hi = std::clamp(std::ceil(center + support), lo + 1.0, last);
    const auto left = static_cast<std::uint32_t>(lo);
    const auto right = static_cast<std::uint32_t>(hi);
    scratch.clear();
    double sum = 0.0;
    for (std::uint32_t s = left; s < right; ++s) {
      const double w = kernel(filter, (static_cast<double>(s) + 0.5 - center) / filter_scale);
      scratch.push_back(w);
      sum += w;
    }
    taps.first[i] = left;
    taps.offset[i] = taps.weights.size();
    if (sum == 0.0) {
      // No source sample under the kernel: take the nearest one.
      const double nearest = std::clamp(std::floor(center), 0.0, last - 1.0);
      taps.first[i] = static_cast<std::uint32_t>(nearest);
      taps.count[i] = 1;
      taps.weights.push_back(1.0f);
    } else {
      taps.count[i] = right - left;
      for (double w : scratch) taps.weights.push_back(static_cast<float>(w / sum));
    }
    taps.max_count = std::max(taps.max_count, taps.count[i]);
  }
  return taps;
}

// The portable kernels: every build compiles them. They serve machines without
// SSE2 and the last samples of a row, and they are the reference the vector
// kernels are tested against; each vector lane adds its products in the same
// order as the loops here, so both give the same floats.

// The horizontal filter of one source row into `width` pixels of floats.
void filter_row_portable(const std::uint8_t* src, const AxisTaps& columns, std::uint32_t width,
                         float* dst) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* w = columns.weights.data() + columns.offset[x];
    const std::uint8_t* px = src + std::size_t{columns.first[x]} * 4;
    float r = 0, g = 0, b = 0, a = 0;
    for (std::uint32_t k = 0; k < columns.count[x]; ++k, px += 4) {
      r += w[k] * px[0];
      g += w[k] * px[1];
      b += w[k] * px[2];
      a += w[k] * px[3];
    }
    dst[x * 4 + 0] = r;
    dst[x * 4 + 1] = g;
    dst[x * 4 + 2] = b;
    dst[x * 4 + 3] = a;
  }
}

// acc[i] += weight x src[i] for i in [from, to).
void accumulate_portable(float* acc, const float* src, float weight, std::size_t from,
                         std::size_t to) {
  for (std::size_t i = from; i < to; ++i) acc[i] += weight * src[i];
}

// The sums [from, to) as bytes, rounded to nearest, ties to even, and clamped.
void round_to_bytes_portable(const float* acc, std::uint8_t* dst, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) dst[i] = byte_round_half_even(acc[i]);
}

#if defined(__SSE2__)
// The horizontal filter with the four channels of a pixel side by side.
void filter_row_sse2(const std::uint8_t* src, const AxisTaps& columns, std::uint32_t width,
                     float* dst) {
  const __m128i zero = _mm_setzero_si128();
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* w = columns.weights.data() + columns.offset[x];
    const std::uint8_t* px = src + std::size_t{columns.first[x]} * 4;
    __m128 sum = _mm_setzero_ps();
    for (std::uint32_t k = 0; k < columns.count[x]; ++k, px += 4) {
      int word;
      std::memcpy(&word, px, 4);
      const __m128i bytes = _mm_cvtsi32_si128(word);
      const __m128 channels = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), channels));
    }
    _mm_storeu_ps(dst + std::size_t{x} * 4, sum);
  }
}

// The first count & ~3 samples of accumulate; returns how many it did.
std::size_t accumulate_sse2(float* acc, const float* src, float weight, std::size_t count) {
  const __m128 w = _mm_set1_ps(weight);
  const std::size_t done = count & ~std::size_t{3};
  for (std::size_t i = 0; i < done; i += 4)
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(w, _mm_loadu_ps(src + i))));
  return done;
}

// The first count & ~7 sums as bytes; returns how many it did. Rounded to
// nearest, ties to even (the default rounding), then saturated to 0..255: what
// byte_round_half_even gives for these sums, which stay far inside the 32-bit
// range.
std::size_t round_to_bytes_sse2(const float* acc, std::uint8_t* dst, std::size_t count) {
  const std::size_t done = count & ~std::size_t{7};
  for (std::size_t i = 0; i < done; i += 8) {
    const __m128i low = _mm_cvtps_epi32(_mm_loadu_ps(acc + i));
    const __m128i high = _mm_cvtps_epi32(_mm_loadu_ps(acc + i + 4));
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words, words));
  }
  return done;
}
#endif

void filter_row(const std::uint8_t* src, const AxisTaps& columns, std::uint32_t width, float* dst,
                [[maybe_unused]] KernelPath path) {
#if defined(__SSE2__)
  if (path == KernelPath::kVector) return filter_row_sse2(src, columns, width, dst);
#endif
  filter_row_portable(src, columns, width, dst);
}

void accumulate(float* acc, const float* src, float weight, std::size_t count,
                [[maybe_unused]] KernelPath path) {
  std::size_t done = 0;
#if defined(__SSE2__)
  if (path == KernelPath::kVector) done = accumulate_sse2(acc, src, weight, count);
#endif
  accumulate_portable(acc, src, weight, done, count);
}

void round_to_bytes(const float* acc, std::uint8_t* dst, std::size_t count,
                    [[maybe_unused]] KernelPath path) {
  std::size_t done = 0;
#if defined(__SSE2__)
  if (path == KernelPath::kVector) done = round_to_bytes_sse2(acc, dst, count);
#endif
  round_to_bytes_portable(acc, dst, done, count);
}

// The first precondition of resample_rgba that fails, or nothing.
const char* broken_precondition(std::size_t source_bytes, std::uint32_t source_width,
                                std::uint32_t source_height, const ResampleWindow& window,
                                std::size_t out_bytes) {
  if (source_width == 0 || source_height == 0) return "the source has no pixels";
  if (window.width == 0 || window.height == 0) return "the window has no pixels";
  if (window.x > window.scaled_width || window.width > window.scaled_width - window.x ||
      window.y > window.scaled_height || window.height > window.scaled_height - window.y)
    return "the window reaches beyond the scaled image";
  const auto rgba_bytes = [](std::uint64_t width, std::uint64_t height) {
    return saturating_mul<std::uint64_t>(saturating_mul<std::uint64_t>(width, height), 4);
  };
  if (source_bytes != rgba_bytes(source_width, source_height))
    return "the source bytes do not match its size";
  if (out_bytes != rgba_bytes(window.width, window.height))
    return "the output bytes do not match the window";
  return nullptr;
}

}  // namespace

void resample_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                   std::uint32_t source_height, const ResampleWindow& window, ResampleFilter filter,
                   std::span<std::uint8_t> out, KernelPath path) {
  if (const char* broken = broken_precondition(source.size(), source_width, source_height, window, out.size()))
    throw std::invalid_argument(std::string("resample_rgba: ") + broken);

  const AxisTaps columns = axis_taps(source_width, window.scaled_width, window.x, window.width, filter);
  const AxisTaps rows = axis_taps(source_height, window.scaled_height, window.y, window.height, filter);

  // Horizontally filtered source rows, kept in a ring: the rows an output row needs
  // only move forward, so each source row is filtered once.
  const std::size_t row_floats = std::size_t{window.width} * 4;
  const std::uint32_t ring_rows = rows.max_count;
  std::vector<float> ring(row_floats * ring_rows);
  std::vector<float> acc(row_floats);
  std::uint32_t next_row = 0;  // first source row not yet filtered
  const std::size_t source_stride = std::size_t{source_width} * 4;

  for (std::uint32_t y = 0; y < window.height; ++y) {
    const std::uint32_t top = rows.first[y];
    const std::uint32_t bottom = top + rows.count[y];
    for (std::uint32_t r = std::max(next_row, top); r < bottom; ++r)
      filter_row(source.data() + r * source_stride, columns, window.width,
                 ring.data() + (r % ring_rows) * row_floats, path);
    next_row = std::max(next_row, bottom);

    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = rows.weights.data() + rows.offset[y];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k)
      accumulate(acc.data(), ring.data() + ((top + k) % ring_rows) * row_floats, w[k], row_floats, path);
    round_to_bytes(acc.data(), out.data() + std::size_t{y} * row_floats, row_floats, path);
  }
}

void resize_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                 std::uint32_t source_height, std::uint32_t width, std::uint32_t height,
                 ResampleFilter filter, std::span<std::uint8_t> out, KernelPath path) {
  resample_rgba(source, source_width, source_height,
                ResampleWindow{width, height, 0, 0, width, height}, filter, out, path);
}

}  // namespace orvane::base
