// Tiny images encoded in memory for the media tests: PNG (libpng), WebP
// (libwebp, lossless), GIF (giflib, frames with disposal and delays), BMP by hand.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::media::testing {

using Pixels = std::vector<std::uint8_t>;  // RGBA rows

// Encodes in two passes: the first call has a null buffer and only reports the size needed, the
// second writes into a string of that size. A row stride of 0 means tightly packed rows, so `rgba`
// must hold width * height * 4 bytes.
inline std::string png_bytes(std::uint32_t width, std::uint32_t height, const Pixels& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  // The second call sets `size` to the bytes really written, so the string ends where the PNG
  // does.
  out.resize(size);
  return out;
}

inline std::string webp_bytes(int width, int height, const Pixels& rgba) {
  std::uint8_t* data = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &data);
  // libwebp allocates `data`, so the bytes are copied out before WebPFree releases them. Its
  // default lossless settings may change the colour of fully transparent pixels.
  std::string out(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return out;
}

// An RGBA TIFF file with unassociated (straight) alpha.
inline void write_tiff(const std::string& path, std::uint32_t width, std::uint32_t height, const Pixels& rgba) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Four samples under an RGB photometric leave one extra; this tag tells readers it is alpha, not
  // premultiplied into the colours.
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  for (std::uint32_t y = 0; y < height; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(rgba.data() + y * width * 4), y, 0);
  }
  TIFFClose(tiff);
}

// A 2x1 24-bit BMP: a red and a blue pixel.
inline std::string bmp_bytes() {
  // The sizes depend on each other: 14 + 40 header bytes put the pixels at offset 54, and two
  // 3-byte pixels make 6 bytes, padded to 8 because BMP rows end on a 4-byte boundary, giving 62
  // in all.
  const unsigned char kBmp[] = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,          // file header
      40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,        // info header: 2x1, 24 bit
      0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 255, 255, 0, 0, 0, 0,                             // BGR red, BGR blue, padding
  };
  // The length is passed because the data holds zero bytes, where a C string would end.
  return std::string(reinterpret_cast<const char*>(kBmp), sizeof kBmp);
}

// One frame, placed at `left`, `top` on the canvas; it may cover only part of it.
struct GifFrameSpec {
  int left, top, width, height;
  std::vector<std::uint8_t> indices;  // palette indices, width * height
  int disposal;                       // DISPOSE_* of giflib
  int delay_cs;                       // hundredths of a second
  int transparent = NO_TRANSPARENT_COLOR;
};

// A GIF with a 4-colour palette: 0 black, 1 red, 2 green, 3 blue.
inline std::string gif_bytes(int width, int height, const std::vector<GifFrameSpec>& frames) {
  std::string out;
  // giflib hands over the output in pieces; `UserData` is the `&out` given to EGifOpen, and
  // returning `size` reports the whole piece as written.
  const auto write = [](GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size);
    return size;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Graphics control extensions belong to GIF89a, and the version goes out with the screen
  // descriptor, so it is set first.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  for (const GifFrameSpec& frame : frames) {
    GraphicsControlBlock gcb{frame.disposal, false, frame.delay_cs, frame.transparent};
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&gcb, extension);
    // A graphics control block applies to the image after it, so it precedes the descriptor. The
    // null colour map below makes the frame use the global palette.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr);
    std::vector<GifPixelType> line(frame.width);
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) line[x] = frame.indices[y * frame.width + x];
      EGifPutLine(gif, line.data(), frame.width);
    }
  }
  EGifCloseFile(gif, &error);
  // giflib keeps its own copy of the palette, so this one is still ours to free.
  GifFreeMapObject(map);
  return out;
}

inline std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast keeps bytes from 0x80 up from being sign-extended over their neighbours. "Man"
    // gives 0x4D616E, split into 19, 22, 5, 46: "TWFu".
    const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left over: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    unsigned v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace orvane::media::testing
