// GIF decoding (giflib) into full-screen RGBA frames with their display times,
// composed as the disposal methods prescribe. Used by the GIF cache (every
// frame) and the still-image decoder (the first frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "model/rgba_image.h"
#include "scene/media_services.h"

namespace orvane::media {

// One decoder buffer (the logical screen, 4 bytes a pixel) may not exceed this.
inline constexpr std::uint64_t kGifScreenLimit = 50000000;
// The decoded frames of one GIF together may not exceed this.
inline constexpr std::uint64_t kGifFramesLimit = 536870912;

using scene::GifFrame;

struct GifDecodeError {
  enum class Kind : std::uint8_t {
    Open,   // not a GIF, a damaged header, no image, screen too large
    Frame,  // a frame failed to decode, or the frames exceed their limit
  };
  Kind kind;
  std::string text;
};

// The first `max_frames` frames (at least one) of the GIF in `bytes`, each of the
// logical screen's size with straight alpha and a delay of at least 10 ms.
// `frames_limit_bytes` bounds the decoded frames together.
[[nodiscard]] std::expected<std::vector<GifFrame>, GifDecodeError> decode_gif(
    std::span<const std::uint8_t> bytes,
    std::size_t max_frames = std::numeric_limits<std::size_t>::max(),
    std::uint64_t frames_limit_bytes = kGifFramesLimit);

}  // namespace orvane::media
