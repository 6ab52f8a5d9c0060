// The fallback decoder: BMP, TGA, PNM and HDR through stb_image's public
// callback interface, behind bounds stb_image does not keep itself (a header's
// size against the bytes that follow it, header values past the int range).
// Reached through decode_raster(); pure, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "media/image_decoding.h"
#include "model/rgba_image.h"

namespace orvane::media {

// Decodes `bytes` as `format`, one of Bmp, Tga, Pnm and Hdr, to 8-bit RGBA.
[[nodiscard]] std::expected<model::RgbaImage, std::string> decode_fallback_raster(
    std::span<const std::uint8_t> bytes, RasterFormat format);

}  // namespace orvane::media
