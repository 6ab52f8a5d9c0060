// Separable resampling of RGBA8 rasters with the Lanczos-3 and triangle kernels.
//
// The one resampler of the project: media placement, emoji and frame rescaling all
// call it. Channels are filtered independently, so the caller decides whether the
// input is straight or premultiplied alpha. The output may be a window of the scaled
// image, which lets a caller crop a large scaled image without ever holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/kernel_path.h"

namespace orvane::base {

enum class ResampleFilter : std::uint8_t {
  kLanczos3,  // sinc(x) sinc(x / 3) on |x| < 3
  kTriangle,  // 1 - |x| on |x| < 1 (linear interpolation when enlarging)
};

// The image as if the whole source were scaled to scaled_width x scaled_height, of
// which only the rectangle (x, y, width, height) is produced. The rectangle must lie
// inside the scaled image.
struct ResampleWindow {
  std::uint64_t scaled_width = 0;
  std::uint64_t scaled_height = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Writes window.width x window.height RGBA pixels (tightly packed rows) into `out`.
// `source` holds source_width x source_height RGBA pixels. An axis whose scaled size
// equals the source size is copied exactly. Each output sample is the kernel-weighted
// mean of the source samples under the kernel (widened by the reduction factor when
// shrinking), clamped at the image edges, rounded to the nearest byte.
// Both kernel paths give the same bytes.
// Preconditions, checked before anything is written: `source` holds exactly
// source_width x source_height x 4 bytes and `out` exactly window.width x
// window.height x 4, both source sides and both window sides are above 0, and the
// window lies inside the scaled size. A caller that breaks one has a fault of its
// own: std::invalid_argument naming the precondition, `out` untouched.
void resample_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                   std::uint32_t source_height, const ResampleWindow& window, ResampleFilter filter,
                   std::span<std::uint8_t> out, KernelPath path = KernelPath::kVector);

// Whole-image resize: resample_rgba with a window covering the scaled image.
void resize_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                 std::uint32_t source_height, std::uint32_t width, std::uint32_t height,
                 ResampleFilter filter, std::span<std::uint8_t> out,
                 KernelPath path = KernelPath::kVector);

}  // namespace orvane::base
