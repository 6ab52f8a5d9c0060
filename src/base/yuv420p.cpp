#include "base/yuv420p.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/saturating.h"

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

// The portable forms of the three steps: every build compiles them. They serve
// machines without SSE2 and the last pixels of a row, and they are the
// reference the vector forms below are tested against (the same integers).

// Luma of the pixels [from, to) of one row.
void luma_span(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict y, std::size_t from,
               std::size_t to) {
  for (std::size_t x = from; x < to; ++x) {
    const std::uint8_t* p = rgba + 4 * x;
    y[x] = static_cast<std::uint8_t>((kRy * p[0] + kGy * p[1] + kBy * p[2] + kLumaBias) >> kShift);
  }
}

// Chroma differences of the pixel pairs [from, to) of one row, at half
// width; an odd last pixel pairs with itself, as FFmpeg's edge does. Every
// value lies within +-28672, so a pair row fits 16-bit samples.
void chroma_pair_span(const std::uint8_t* __restrict rgba, std::int16_t* __restrict u,
                      std::int16_t* __restrict v, std::size_t from, std::size_t to,
                      std::uint32_t width) {
  constexpr int kRound = 1 << (kPairShift - 1);
  for (std::size_t x = from; x < to; ++x) {
    const std::uint8_t* p = rgba + 8 * x;
    const std::uint8_t* q = 2 * x + 1 < width ? p + 4 : p;
    const int r = p[0] + q[0];
    const int g = p[1] + q[1];
    const int b = p[2] + q[2];
    u[x] = static_cast<std::int16_t>((kRu * r + kGu * g + kBu * b + kRound) >> kPairShift);
    v[x] = static_cast<std::int16_t>((kRv * r + kGv * g + kBv * b + kRound) >> kPairShift);
  }
}

using TapRows = std::array<const std::int16_t*, kTaps.size()>;

// Chroma samples [from, to) of one output row: the eight pair rows under the
// taps, filtered down the columns, rounded and clamped to bytes.
void filter_chroma_span(const TapRows& rows, std::uint8_t* __restrict out, std::size_t from,
                        std::size_t to) {
  for (std::size_t x = from; x < to; ++x) {
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < kTaps.size(); ++k) sum += kTaps[k] * rows[k][x];
    out[x] = static_cast<std::uint8_t>(std::clamp((sum + kChromaBias) >> kChromaOutShift, 0, 255));
  }
}

#if defined(__SSE2__)

// Eight pixels at a time. Samples widen to 16 bits; _mm_madd_epi16 multiplies
// them by 16-bit coefficients and adds neighbouring products in 32 bits, so
// every sum is exact and equals the scalar one.

// Adds neighbouring 32-bit lanes of a and b: {a0+a1, a2+a3, b0+b1, b2+b3}.
inline __m128i add_lane_pairs(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// One colour weighting of two pixels held as 16-bit R G B A R G B A.
inline __m128i weights(int r, int g, int b) {
  return _mm_setr_epi16(static_cast<short>(r), static_cast<short>(g), static_cast<short>(b), 0,
                        static_cast<short>(r), static_cast<short>(g), static_cast<short>(b), 0);
}

// Luma and chroma pairs of the first width & ~7 pixels of a row; returns
// how many pixels it did.
std::size_t convert_row_sse2(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict y,
                             std::int16_t* __restrict u, std::int16_t* __restrict v,
                             std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i luma = weights(kRy, kGy, kBy), cb = weights(kRu, kGu, kBu), cr = weights(kRv, kGv, kBv);
  const __m128i luma_bias = _mm_set1_epi32(kLumaBias);
  const __m128i pair_round = _mm_set1_epi32(1 << (kPairShift - 1));
  const std::size_t done = width & ~std::size_t{7};
  for (std::size_t x = 0; x < done; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * x + 16));
    const __m128i p01 = _mm_unpacklo_epi8(a, zero), p23 = _mm_unpackhi_epi8(a, zero);
    const __m128i p45 = _mm_unpacklo_epi8(b, zero), p67 = _mm_unpackhi_epi8(b, zero);

    const __m128i y0123 = add_lane_pairs(_mm_madd_epi16(p01, luma), _mm_madd_epi16(p23, luma));
    const __m128i y4567 = add_lane_pairs(_mm_madd_epi16(p45, luma), _mm_madd_epi16(p67, luma));
    const __m128i y16 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y0123, luma_bias), kShift),
                                        _mm_srai_epi32(_mm_add_epi32(y4567, luma_bias), kShift));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(y16, y16));

    // Pair sums (at most 510 per channel): {p0+p1, p2+p3} and {p4+p5, p6+p7}.
    const __m128i s0123 = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
    const __m128i s4567 = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
    const auto pairs = [&](__m128i w) {
      const __m128i sums = add_lane_pairs(_mm_madd_epi16(s0123, w), _mm_madd_epi16(s4567, w));
      const __m128i values = _mm_srai_epi32(_mm_add_epi32(sums, pair_round), kPairShift);
      return _mm_packs_epi32(values, values);
    };
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), pairs(cb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), pairs(cr));
  }
  return done;
}

// The column filter on the first width & ~7 samples; returns how many.
std::size_t filter_chroma_sse2(const TapRows& rows, std::uint8_t* __restrict out, std::size_t width) {
  // Taps in pairs (k, k + 1), each applied to the interleaved samples of rows
  // k and k + 1.
  __m128i taps[kTaps.size() / 2];
  for (std::size_t k = 0; k < kTaps.size() / 2; ++k)
    taps[k] = _mm_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(kTaps[2 * k])) |
                             (kTaps[2 * k + 1] * (1 << 16)));
  const __m128i bias = _mm_set1_epi32(kChromaBias);
  const std::size_t done = width & ~std::size_t{7};
  for (std::size_t x = 0; x < done; x += 8) {
    __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    for (std::size_t k = 0; k < kTaps.size() / 2; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + x));
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[k]));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[k]));
    }
    low = _mm_srai_epi32(_mm_add_epi32(low, bias), kChromaOutShift);
    high = _mm_srai_epi32(_mm_add_epi32(high, bias), kChromaOutShift);
    const __m128i packed = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(packed, packed));
  }
  return done;
}

#endif

// Luma and chroma pairs of one row.
void convert_row(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict y, std::int16_t* __restrict u,
                 std::int16_t* __restrict v, std::uint32_t width, [[maybe_unused]] KernelPath path) {
  std::size_t done = 0;
#if defined(__SSE2__)
  if (path == KernelPath::kVector) done = convert_row_sse2(rgba, y, u, v, width);
#endif
  luma_span(rgba, y, done, width);
  chroma_pair_span(rgba, u, v, done / 2, (std::size_t{width} + 1) / 2, width);
}

void filter_chroma_row(const TapRows& rows, std::uint8_t* __restrict out, std::size_t width,
                       [[maybe_unused]] KernelPath path) {
  std::size_t done = 0;
#if defined(__SSE2__)
  if (path == KernelPath::kVector) done = filter_chroma_sse2(rows, out, width);
#endif
  filter_chroma_span(rows, out, done, width);
}

}  // namespace

std::size_t yuv420p_byte_count(std::uint32_t width, std::uint32_t height) {
  const std::size_t chroma = (std::size_t{width} + 1) / 2 * ((std::size_t{height} + 1) / 2);
  return saturating_add(std::size_t{width} * height, saturating_mul(chroma, std::size_t{2}));
}

void rgba_to_yuv420p(std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height, std::span<std::uint8_t> yuv, KernelPath path) {
  if (width == 0 || height == 0) return;
  const std::size_t stride = std::size_t{width} * 4;
  const std::size_t chroma_width = (std::size_t{width} + 1) / 2;
  const std::size_t chroma_height = (std::size_t{height} + 1) / 2;
  if (rgba.size() < saturating_mul(stride, std::size_t{height}))
    throw std::invalid_argument("rgba_to_yuv420p: the RGBA span is shorter than the frame");
  if (yuv.size() < yuv420p_byte_count(width, height))
    throw std::invalid_argument("rgba_to_yuv420p: the yuv420p span is shorter than the frame");
  std::uint8_t* const y_plane = yuv.data();
  std::uint8_t* const u_plane = y_plane + std::size_t{width} * height;
  std::uint8_t* const v_plane = u_plane + chroma_width * chroma_height;

  // The chroma pair rows that the taps of one output row reach are eight
  // consecutive source rows, kept in a ring of eight: row r in slot r % 8.
  // Rows beyond the top and bottom edges repeat the edge row. Luma is made
  // with its row's chroma pairs, while the row is in cache.
  constexpr std::size_t kRing = kTaps.size();
  std::vector<std::int16_t> ring(2 * kRing * chroma_width);
  auto u_row = [&](std::int64_t r) { return ring.data() + (r % kRing) * chroma_width; };
  auto v_row = [&](std::int64_t r) { return ring.data() + (kRing + r % kRing) * chroma_width; };
  const std::int64_t last = std::int64_t{height} - 1;
  std::int64_t computed = -1;  // the last source row in the ring
  for (std::size_t cy = 0; cy < chroma_height; ++cy) {
    const std::int64_t top = 2 * static_cast<std::int64_t>(cy) + kFirstTap;
    for (const std::int64_t needed = std::min<std::int64_t>(top + kRing - 1, last); computed < needed;) {
      const std::int64_t r = ++computed;
      convert_row(rgba.data() + r * stride, y_plane + r * width, u_row(r), v_row(r), width, path);
    }
    TapRows u_rows, v_rows;
    for (std::size_t k = 0; k < kRing; ++k) {
      const std::int64_t r = std::clamp<std::int64_t>(top + static_cast<std::int64_t>(k), 0, last);
      u_rows[k] = u_row(r);
      v_rows[k] = v_row(r);
    }
    filter_chroma_row(u_rows, u_plane + cy * chroma_width, chroma_width, path);
    filter_chroma_row(v_rows, v_plane + cy * chroma_width, chroma_width, path);
  }
}

}  // namespace orvane::base
