// The separable box blur of layer surfaces: the Blur filter and drop shadows.
//
// One horizontal and one vertical box pass of the same integer radius over a
// premultiplied RGBA surface, in integer arithmetic. Pixels outside the surface count
// as transparent and the divisor stays 2r + 1 at the edges, so an opaque surface fades
// toward transparency within r pixels of its border. Rows run on the data-parallel
// pool of the calling thread (the process-wide pool outside one); the result does not
// depend on the split.
#pragma once

#include <cstdint>
#include <span>

#include "base/kernel_path.h"
#include "scene/pixmap.h"

namespace orvane::scene {

// The largest box radius; a sigma of 100 gives it.
inline constexpr std::uint32_t kMaxBlurRadius = 128;

// clamp(ceil(1.5 x sigma), 0, 128), for a finite sigma.
[[nodiscard]] std::uint32_t blur_radius_for_sigma(float sigma);

// Blurs `surface` in place with box radius `radius`; 0 leaves it unchanged. False, with
// the surface unchanged, when the two surface-size work buffers cannot be had. Both
// kernel paths give the same bytes.
[[nodiscard]] bool blur_pixmap(Pixmap& surface, std::uint32_t radius,
                               base::KernelPath path = base::KernelPath::kVector);

// The quotients the blur's passes take: out[i] = floor(sums[i] / (2 x radius + 1)),
// exact for every sum up to 255 x (2 x radius + 1) and every radius up to
// kMaxBlurRadius (other sums give unspecified bytes). Throws std::invalid_argument
// when `out` and `sums` differ in length.
void box_quotients(std::span<const std::uint32_t> sums, std::uint32_t radius,
                   std::span<std::uint8_t> out, base::KernelPath path = base::KernelPath::kVector);

}  // namespace orvane::scene
