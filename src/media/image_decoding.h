// Still-image decoders: PNG (libpng), JPEG (libjpeg-turbo), WebP (libwebp), GIF
// (giflib, first frame), TIFF (libtiff), BMP/TGA/PNM/HDR (stb_image, through
// fallback_decoding.h). Every result is 8-bit RGBA with straight alpha. Used by
// the image cache; pure functions, safe on any thread. SVG documents are
// rendered by svg_rendering.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "model/rgba_image.h"

namespace orvane::media {

enum class RasterFormat : std::uint8_t { Png, Jpeg, Webp, Gif, Tiff, Bmp, Pnm, Hdr, Tga };

// A decode that would need more memory than this for its pixels fails.
inline constexpr std::uint64_t kDecoderMemoryLimit = 536870912;  // 512 MiB

// The format named by the file's leading bytes, or nothing. TGA has no
// signature and is tried only when nothing else matches.
[[nodiscard]] std::optional<RasterFormat> sniff_raster_format(std::span<const std::uint8_t> bytes);

// Decodes `bytes` as `format`; the error is the decoder's message. A BMP,
// TGA, PNM or HDR file whose header declares more pixels than its data holds
// fails with "image data ends before the {w}x{h} pixels its header declares",
// before decoding when even the format's best compression could not hold them.
[[nodiscard]] std::expected<model::RgbaImage, std::string> decode_raster(
    std::span<const std::uint8_t> bytes, RasterFormat format);

// Decodes by content: the format from sniff_raster_format().
[[nodiscard]] std::expected<model::RgbaImage, std::string> decode_raster_by_content(
    std::span<const std::uint8_t> bytes);

// Premultiplied RGBA to straight alpha in place: each colour channel becomes
// round(c * 255 / a); pixels with zero alpha become all zero.
void unpremultiply_rgba(std::span<std::uint8_t> pixels);

// Straight alpha to premultiplied in place: each colour channel becomes
// round(c * a / 255) (halves up), the way drawing premultiplies rasters.
void premultiply_rgba(std::span<std::uint8_t> pixels);

}  // namespace orvane::media
