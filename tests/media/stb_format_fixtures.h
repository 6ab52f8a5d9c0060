// Files of the formats the fallback decoder (stb_image) reads, built by hand
// from their headers: TGA, 24-bit BMP and Radiance HDR. Shared by the media
// tests and the hostile-input benchmark; needs no library.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::media::testing {

inline void put_le16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// A TGA of `type` (2 uncompressed true colour, 10 run-length coded, 11
// run-length coded grey), origin at the top, followed by `data`.
inline std::string tga(int type, std::uint32_t width, std::uint32_t height, int bits,
                       const std::string& data) {
  std::string bytes(18, '\0');
  bytes[2] = static_cast<char>(type);
  put_le16(bytes, 12, width);
  put_le16(bytes, 14, height);
  bytes[16] = static_cast<char>(bits);
  bytes[17] = 0x20;
  return bytes + data;
}

// A 24-bit BMP (rows bottom-up, each padded to 4 bytes) with `data` as its rows.
inline std::string bmp(std::uint32_t width, std::uint32_t height, const std::string& data) {
  std::string bytes(54, '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  put_le16(bytes, 10, 54);
  put_le16(bytes, 14, 40);
  put_le16(bytes, 18, width);
  put_le16(bytes, 22, height);
  put_le16(bytes, 26, 1);
  put_le16(bytes, 28, 24);
  return bytes + data;
}

// A Radiance HDR header for `width` x `height` pixels, then `data`.
inline std::string hdr(std::uint32_t width, std::uint32_t height, const std::string& data) {
  return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
         std::to_string(width) + "\n" + data;
}

}  // namespace orvane::media::testing
