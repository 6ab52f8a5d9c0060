#include "scene/blur.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvane::scene {

std::uint32_t blur_radius_for_sigma(float sigma) {
  const float r = std::clamp(std::ceil(1.5f * sigma), 0.0f, static_cast<float>(kMaxBlurRadius));
  return static_cast<std::uint32_t>(r);
}

namespace {

// Horizontal pass of one row: a running window sum per channel.
void blur_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t r,
              std::uint32_t n) {
  std::array<std::uint32_t, 4> sum{};
  const std::uint32_t first_end = std::min(width - 1, r);
  for (std::uint32_t x = 0; x <= first_end; ++x) {
    for (int c = 0; c < 4; ++c) sum[c] += src[x * 4 + c];
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    for (int c = 0; c < 4; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>(sum[c] / n);
    if (x >= r) {
      for (int c = 0; c < 4; ++c) sum[c] -= src[(x - r) * 4 + c];
    }
    if (x + r + 1 < width) {
      for (int c = 0; c < 4; ++c) sum[c] += src[(x + r + 1) * 4 + c];
    }
  }
}

// Vertical pass over output rows [begin, end): each chunk starts its column sums from
// scratch and slides them, which gives the same sums as recomputing every window.
void blur_columns(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                  std::uint32_t height, std::uint32_t r, std::uint32_t n, std::uint32_t begin,
                  std::uint32_t end, std::vector<std::uint32_t>& sums) {
  const std::size_t stride = std::size_t{width} * 4;
  sums.assign(stride, 0);
  const std::uint32_t top = begin > r ? begin - r : 0;
  const std::uint32_t bottom = std::min(height - 1, begin + r);
  for (std::uint32_t k = top; k <= bottom; ++k) {
    const std::uint8_t* row = src + k * stride;
    for (std::size_t i = 0; i < stride; ++i) sums[i] += row[i];
  }
  for (std::uint32_t y = begin; y < end; ++y) {
    std::uint8_t* out = dst + y * stride;
    for (std::size_t i = 0; i < stride; ++i) out[i] = static_cast<std::uint8_t>(sums[i] / n);
    if (y >= r) {
      const std::uint8_t* row = src + (y - r) * stride;
      for (std::size_t i = 0; i < stride; ++i) sums[i] -= row[i];
    }
    if (y + r + 1 < height) {
      const std::uint8_t* row = src + (y + r + 1) * stride;
      for (std::size_t i = 0; i < stride; ++i) sums[i] += row[i];
    }
  }
}

}  // namespace

bool blur_pixmap(Pixmap& surface, std::uint32_t radius) {
  if (radius == 0) return true;
  const std::uint32_t width = surface.width();
  const std::uint32_t height = surface.height();
  const std::size_t stride = surface.stride_bytes();
  auto source = try_allocate_zeroed(surface.bytes().size());
  auto scratch = try_allocate_zeroed(surface.bytes().size());
  if (!source || !scratch) return false;
  std::memcpy(source->data(), surface.bytes().data(), surface.bytes().size());
  const std::uint32_t n = 2 * radius + 1;

  const std::uint8_t* src = source->data();
  std::uint8_t* mid = scratch->data();
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) {
                      for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) {
                        blur_row(src + y * stride, mid + y * stride, width, radius, n);
                      }
                    });
  std::uint8_t* out = surface.bytes().data();
  // Each chunk first sums a whole window of rows; chunks of at least a window keep
  // that start-up cost below the chunk's own work.
  const std::uint32_t grain = std::max<std::uint32_t>(32, n);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, grain),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) {
                      std::vector<std::uint32_t> sums;
                      blur_columns(mid, out, width, height, radius, n, rows.begin(), rows.end(),
                                   sums);
                    });
  return true;
}

}  // namespace orvane::scene
