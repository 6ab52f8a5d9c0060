// RGBA frames to planar YUV 4:2:0 (yuv420p), the pixel format the H.264,
// H.265, VP9 and AV1 encoders take: the conversion FFmpeg applies by default
// to raw RGBA input, done by the frame workers so that FFmpeg reads less than
// half the bytes and skips its own single-threaded conversion.
//
// BT.601 coefficients, limited range (luma 16..235, chroma 16..240), the
// alpha byte ignored and the colour bytes taken as they are (a premultiplied
// frame is converted as premultiplied). Chroma is filtered as FFmpeg's default
// scaler does: the mean of each horizontal pixel pair, then FFmpeg's bicubic
// kernel down the columns (eight rows around each chroma row, edge rows
// repeated), so results differ from FFmpeg's only by rounding.
//
// Thread-safe: a pure function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/kernel_path.h"

namespace orvane::base {

// Bytes of a width x height yuv420p frame: the full-size luma plane, then the
// Cb and Cr planes of ceil(width / 2) x ceil(height / 2) samples each, rows
// tightly packed (FFmpeg's rawvideo layout). SIZE_MAX when the count does not
// fit a size_t.
[[nodiscard]] std::size_t yuv420p_byte_count(std::uint32_t width, std::uint32_t height);

// Converts a tightly packed width x height RGBA frame (`rgba` holds at least
// width x height x 4 bytes) into `yuv` (at least yuv420p_byte_count bytes).
// An odd last column pairs with itself for chroma. Allocates a few rows of
// scratch. Both kernel paths give the same bytes. A span shorter than the
// frame is the caller's fault: std::invalid_argument, checked before anything
// is written.
void rgba_to_yuv420p(std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height, std::span<std::uint8_t> yuv,
                     KernelPath path = KernelPath::kVector);

}  // namespace orvane::base
