// The size bound every still-image decoder applies before it allocates, and the
// step from decoded pixels to an image, shared by the decoders of
// image_decoding.cpp and the fallback decoder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/image_decoding.h"
#include "model/rgba_image.h"

namespace orvane::media {

inline std::string image_too_large(std::uint64_t width, std::uint64_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels exceeds the decoder memory limit of " + std::to_string(kDecoderMemoryLimit) +
         " bytes";
}

// The size check every decoder makes before it allocates.
inline std::optional<std::string> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return "image has zero width or height";
  if (width > kDecoderMemoryLimit / 4 / height) return image_too_large(width, height);
  return std::nullopt;
}

inline std::expected<model::RgbaImage, std::string> make_decoded_image(
    std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  auto image = model::RgbaImage::from_bytes(width, height, std::move(pixels));
  if (!image) return std::unexpected(model::message(image.error()));
  return std::move(*image);
}

}  // namespace orvane::media
