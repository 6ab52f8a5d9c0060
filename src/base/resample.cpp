#include "base/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>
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

}  // namespace

void resample_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                   std::uint32_t source_height, const ResampleWindow& window, ResampleFilter filter,
                   std::span<std::uint8_t> out) {
  assert(source_width > 0 && source_height > 0 && window.width > 0 && window.height > 0);
  assert(source.size() == std::size_t{source_width} * source_height * 4);
  assert(out.size() == std::size_t{window.width} * window.height * 4);
  assert(window.x + window.width <= window.scaled_width);
  assert(window.y + window.height <= window.scaled_height);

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

  auto filter_row = [&](std::uint32_t source_row) {
    const std::uint8_t* src = source.data() + source_row * source_stride;
    float* dst = ring.data() + (source_row % ring_rows) * row_floats;
    for (std::uint32_t x = 0; x < window.width; ++x) {
      const float* w = columns.weights.data() + columns.offset[x];
      const std::uint8_t* px = src + std::size_t{columns.first[x]} * 4;
#if defined(__SSE2__)
      // The four channels of a pixel side by side: each lane sums its channel
      // in the same order as the scalar loop below.
      __m128 sum = _mm_setzero_ps();
      const __m128i zero = _mm_setzero_si128();
      for (std::uint32_t k = 0; k < columns.count[x]; ++k, px += 4) {
        int word;
        std::memcpy(&word, px, 4);
        const __m128i bytes = _mm_cvtsi32_si128(word);
        const __m128 channels = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), channels));
      }
      _mm_storeu_ps(dst + std::size_t{x} * 4, sum);
#else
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
#endif
    }
  };

  for (std::uint32_t y = 0; y < window.height; ++y) {
    const std::uint32_t top = rows.first[y];
    const std::uint32_t bottom = top + rows.count[y];
    for (std::uint32_t r = std::max(next_row, top); r < bottom; ++r) filter_row(r);
    next_row = std::max(next_row, bottom);

    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = rows.weights.data() + rows.offset[y];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const float* src = ring.data() + ((top + k) % ring_rows) * row_floats;
      const float wk = w[k];
      std::size_t i = 0;
#if defined(__SSE2__)
      const __m128 weight = _mm_set1_ps(wk);
      for (; i + 4 <= row_floats; i += 4)
        _mm_storeu_ps(acc.data() + i, _mm_add_ps(_mm_loadu_ps(acc.data() + i),
                                                 _mm_mul_ps(weight, _mm_loadu_ps(src + i))));
#endif
      for (; i < row_floats; ++i) acc[i] += wk * src[i];
    }
    std::uint8_t* dst = out.data() + std::size_t{y} * row_floats;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Rounded to nearest, ties to even (the default rounding), then saturated to
    // 0..255: what byte_round_half_even gives for these sums, which stay far
    // inside the 32-bit range.
    for (; i + 8 <= row_floats; i += 8) {
      const __m128i low = _mm_cvtps_epi32(_mm_loadu_ps(acc.data() + i));
      const __m128i high = _mm_cvtps_epi32(_mm_loadu_ps(acc.data() + i + 4));
      const __m128i words = _mm_packs_epi32(low, high);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words, words));
    }
#endif
    for (; i < row_floats; ++i) dst[i] = byte_round_half_even(acc[i]);
  }
}

void resize_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                 std::uint32_t source_height, std::uint32_t width, std::uint32_t height,
                 ResampleFilter filter, std::span<std::uint8_t> out) {
  resample_rgba(source, source_width, source_height,
                ResampleWindow{width, height, 0, 0, width, height}, filter, out);
}

}  // namespace orvane::base
