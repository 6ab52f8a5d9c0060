#include "base/yuv420p.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace orvane::base {

namespace {

// Fixed-point BT.601 limited-range coefficients, scaled by 2^kShift:
// luma 219/255 and chroma 224/255 of the analogue weights, as FFmpeg's
// converter uses them.
constexpr int kShift = 15;

constexpr int fixed_point(double value) {
  const double scaled = value * (1 << kShift);
  return static_cast<int>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

constexpr int kRy = fixed_point(0.299 * 219 / 255);
constexpr int kGy = fixed_point(0.587 * 219 / 255);
constexpr int kBy = fixed_point(0.114 * 219 / 255);
constexpr int kRu = fixed_point(-0.168736 * 224 / 255);
constexpr int kBu = fixed_point(0.5 * 224 / 255);
constexpr int kRv = fixed_point(0.5 * 224 / 255);
constexpr int kBv = fixed_point(-0.081312 * 224 / 255);
// Green takes the remainder so that every grey maps to chroma 128 exactly.
constexpr int kGu = -kRu - kBu;
constexpr int kGv = -kRv - kBv;

// 16 and one half, for luma.
constexpr int kLumaBias = (16 << kShift) + (1 << (kShift - 1));

// Chroma is first computed per pair of pixels of every row, as the colour
// difference from 128 in units of 1/256 (kPairShift drops the coefficients'
// scale and the pair's factor 2, keeping 8 fractional bits)...
constexpr int kPairShift = kShift + 1 - 8;
// ...then filtered down the columns: FFmpeg's default bicubic (B = 0, C = 0.6)
// at half the height, whose eight taps around each chroma row (between source
// rows 2y and 2y + 1) are, in units of 1/8192 and summing to 8192:
constexpr std::array<int, 8> kTaps = {-115, -346, 986, 3571, 3571, 986, -346, -115};
constexpr int kTapShift = 13;
constexpr int kFirstTap = -3;  // kTaps[0] weighs source row 2y - 3
// The filtered value is in units of 2^-(8 + kTapShift); 128 and one half.
constexpr int kChromaOutShift = 8 + kTapShift;
constexpr int kChromaBias = (128 << kChromaOutShift) + (1 << (kChromaOutShift - 1));

// One row of luma; the compiler vectorises this loop.
void luma_row(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict y, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = rgba + 4 * x;
    y[x] = static_cast<std::uint8_t>((kRy * p[0] + kGy * p[1] + kBy * p[2] + kLumaBias) >> kShift);
  }
}

// One row of chroma differences at full height, half width: each pixel pair
// (an odd last pixel pairs with itself, as FFmpeg's edge does).
void chroma_pair_row(const std::uint8_t* __restrict rgba, std::int32_t* __restrict u,
                     std::int32_t* __restrict v, std::uint32_t width) {
  const std::uint32_t pairs = width / 2;
  constexpr int kRound = 1 << (kPairShift - 1);
  for (std::uint32_t x = 0; x < pairs; ++x) {
    const std::uint8_t* p = rgba + 8 * x;
    const int r = p[0] + p[4];
    const int g = p[1] + p[5];
    const int b = p[2] + p[6];
    u[x] = (kRu * r + kGu * g + kBu * b + kRound) >> kPairShift;
    v[x] = (kRv * r + kGv * g + kBv * b + kRound) >> kPairShift;
  }
  if (width % 2 != 0) {
    const std::uint8_t* p = rgba + 8 * pairs;
    u[pairs] = (kRu * 2 * p[0] + kGu * 2 * p[1] + kBu * 2 * p[2] + kRound) >> kPairShift;
    v[pairs] = (kRv * 2 * p[0] + kGv * 2 * p[1] + kBv * 2 * p[2] + kRound) >> kPairShift;
  }
}

std::uint8_t chroma_byte(std::int32_t filtered) {
  return static_cast<std::uint8_t>(std::clamp((filtered + kChromaBias) >> kChromaOutShift, 0, 255));
}

}  // namespace

std::size_t yuv420p_byte_count(std::uint32_t width, std::uint32_t height) {
  const std::size_t chroma = (std::size_t{width} + 1) / 2 * ((std::size_t{height} + 1) / 2);
  return std::size_t{width} * height + 2 * chroma;
}

void rgba_to_yuv420p(std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height, std::span<std::uint8_t> yuv) {
  if (width == 0 || height == 0) return;
  const std::size_t stride = std::size_t{width} * 4;
  const std::size_t chroma_width = (std::size_t{width} + 1) / 2;
  const std::size_t chroma_height = (std::size_t{height} + 1) / 2;
  assert(rgba.size() >= stride * height && yuv.size() >= yuv420p_byte_count(width, height));
  std::uint8_t* const y_plane = yuv.data();
  std::uint8_t* const u_plane = y_plane + std::size_t{width} * height;
  std::uint8_t* const v_plane = u_plane + chroma_width * chroma_height;

  for (std::uint32_t row = 0; row < height; ++row)
    luma_row(rgba.data() + row * stride, y_plane + std::size_t{row} * width, width);

  // The chroma pair rows that the taps of one output row reach are eight
  // consecutive source rows, kept in a ring of eight: row r in slot r % 8.
  // Rows beyond the top and bottom edges repeat the edge row.
  constexpr std::size_t kRing = kTaps.size();
  std::vector<std::int32_t> ring(2 * kRing * chroma_width);
  auto u_row = [&](std::int64_t r) { return ring.data() + (r % kRing) * chroma_width; };
  auto v_row = [&](std::int64_t r) { return ring.data() + (kRing + r % kRing) * chroma_width; };
  const std::int64_t last = std::int64_t{height} - 1;
  std::int64_t computed = -1;  // the last source row in the ring
  std::vector<std::int32_t> u_sum(chroma_width), v_sum(chroma_width);
  for (std::size_t cy = 0; cy < chroma_height; ++cy) {
    const std::int64_t top = 2 * static_cast<std::int64_t>(cy) + kFirstTap;
    const std::int64_t needed = std::min<std::int64_t>(top + kRing - 1, last);
    for (; computed < needed; ++computed) {
      const std::int64_t r = computed + 1;
      chroma_pair_row(rgba.data() + r * stride, u_row(r), v_row(r), width);
    }
    std::fill(u_sum.begin(), u_sum.end(), 0);
    std::fill(v_sum.begin(), v_sum.end(), 0);
    for (std::size_t k = 0; k < kRing; ++k) {
      const std::int64_t r = std::clamp<std::int64_t>(top + static_cast<std::int64_t>(k), 0, last);
      const std::int32_t* __restrict us = u_row(r);
      const std::int32_t* __restrict vs = v_row(r);
      const std::int32_t tap = kTaps[k];
      for (std::size_t x = 0; x < chroma_width; ++x) {
        u_sum[x] += tap * us[x];
        v_sum[x] += tap * vs[x];
      }
    }
    std::uint8_t* u_out = u_plane + cy * chroma_width;
    std::uint8_t* v_out = v_plane + cy * chroma_width;
    for (std::size_t x = 0; x < chroma_width; ++x) {
      u_out[x] = chroma_byte(u_sum[x]);
      v_out[x] = chroma_byte(v_sum[x]);
    }
  }
}

}  // namespace orvane::base
