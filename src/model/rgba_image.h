// A raster of RGBA8 pixels in tightly packed rows, top row first. Frames and
// everything the project draws are premultiplied; rasters decoded from media
// are straight alpha until drawing premultiplies them once (each producer says
// which it gives). Creation checks the byte size for overflow before
// allocating, so sizes from outside input can be passed straight in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::model {

// Why an image could not be made: its byte size does not fit in memory
// addresses, or the given bytes do not match the size.
struct ImageSizeError {
  enum class Kind : std::uint8_t { TooLarge, ByteCountMismatch };

  Kind kind = Kind::TooLarge;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t byte_count = 0;  // ByteCountMismatch: the number of bytes given

  friend bool operator==(const ImageSizeError&, const ImageSizeError&) = default;
};

// "image size {w}x{h} is too large" or "image of {w}x{h} needs {n} bytes, got {m}".
[[nodiscard]] std::string message(const ImageSizeError& error);

// width * height * 4, or nothing when that overflows std::size_t.
[[nodiscard]] std::optional<std::size_t> rgba_byte_count(std::uint32_t width, std::uint32_t height);

class RgbaImage {
 public:
  // The 0x0 image; allocates nothing.
  RgbaImage() = default;

  // A transparent (all-zero) image.
  [[nodiscard]] static std::expected<RgbaImage, ImageSizeError> create(std::uint32_t width,
                                                                       std::uint32_t height);
  // Takes `bytes` as the pixels; they must be exactly width * height * 4.
  [[nodiscard]] static std::expected<RgbaImage, ImageSizeError> from_bytes(
      std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes);

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::size_t stride_bytes() const { return std::size_t{width_} * 4; }

  [[nodiscard]] std::span<std::uint8_t> bytes() { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  // Row `y` (y < height), stride_bytes() long.
  [[nodiscard]] std::span<std::uint8_t> row(std::uint32_t y) {
    return std::span(bytes_).subspan(y * stride_bytes(), stride_bytes());
  }
  [[nodiscard]] std::span<const std::uint8_t> row(std::uint32_t y) const {
    return std::span(bytes_).subspan(y * stride_bytes(), stride_bytes());
  }

  // Gives the pixel bytes away; the image becomes 0x0.
  [[nodiscard]] std::vector<std::uint8_t> take_bytes() &&;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;

 private:
  RgbaImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes)
      : width_(width), height_(height), bytes_(std::move(bytes)) {}

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace orvane::model
