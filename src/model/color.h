// One RGBA colour of the scene model, straight (not premultiplied) alpha.
//
// Made by the colour parsers (color_parse.h) and by every producer of scene
// nodes; read by the rasterizer, which premultiplies when it paints.
#pragma once

#include <cstdint>

namespace orvane::model {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;  // straight alpha; 255 is opaque

  // The colour as one number, R | G<<8 | B<<16 | A<<24: the bytes in memory
  // order r, g, b, a read little-endian. This is how a colour travels as a number.
  [[nodiscard]] constexpr std::uint32_t packed() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 |
           std::uint32_t{a} << 24;
  }
  [[nodiscard]] static constexpr Color from_packed(std::uint32_t value) {
    return Color{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace orvane::model
