#include "model/rgba_image.h"

#include <limits>

#include <utility>

namespace orvane::model {

std::string message(const ImageSizeError& error) {
  const std::string size = std::to_string(error.width) + "x" + std::to_string(error.height);
  switch (error.kind) {
    case ImageSizeError::Kind::TooLarge: return "image size " + size + " is too large";
    case ImageSizeError::Kind::ByteCountMismatch: {
      const auto needed = rgba_byte_count(error.width, error.height);
      return "image of " + size + " needs " + std::to_string(needed.value_or(0)) + " bytes, got " +
             std::to_string(error.byte_count);
    }
  }
  std::unreachable();
}

std::optional<std::size_t> rgba_byte_count(std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t pixels_per_row = width;
  if (height != 0 && pixels_per_row > kMax / 4 / height) return std::nullopt;
  return pixels_per_row * height * 4;
}

std::expected<RgbaImage, ImageSizeError> RgbaImage::create(std::uint32_t width,
                                                           std::uint32_t height) {
  const auto count = rgba_byte_count(width, height);
  if (!count) return std::unexpected(ImageSizeError{ImageSizeError::Kind::TooLarge, width, height});
  return RgbaImage(width, height, std::vector<std::uint8_t>(*count, 0));
}

std::expected<RgbaImage, ImageSizeError> RgbaImage::from_bytes(std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::vector<std::uint8_t> bytes) {
  const auto count = rgba_byte_count(width, height);
  if (!count) return std::unexpected(ImageSizeError{ImageSizeError::Kind::TooLarge, width, height});
  if (bytes.size() != *count) {
    return std::unexpected(
        ImageSizeError{ImageSizeError::Kind::ByteCountMismatch, width, height, bytes.size()});
  }
  return RgbaImage(width, height, std::move(bytes));
}

std::vector<std::uint8_t> RgbaImage::take_bytes() && {
  width_ = 0;
  height_ = 0;
  return std::exchange(bytes_, {});
}

}  // namespace orvane::model
