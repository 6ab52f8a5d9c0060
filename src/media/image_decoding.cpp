#include "media/image_decoding.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include "media/gif_decoding.h"

#include "media/stb_image_setup.h"

namespace orvane::media {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<model::RgbaImage, std::string>;

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels exceeds the decoder memory limit of " + std::to_string(kDecoderMemoryLimit) +
         " bytes";
}

// The size check every decoder makes before it allocates.
std::optional<std::string> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return "image has zero width or height";
  if (width > kDecoderMemoryLimit / 4 / height) return too_large(width, height);
  return std::nullopt;
}

Result make_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  auto image = model::RgbaImage::from_bytes(width, height, std::move(pixels));
  if (!image) return std::unexpected(model::message(image.error()));
  return std::move(*image);
}

bool starts_with(Bytes bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() &&
         std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// --- PNG: libpng's simplified API converts every colour type and depth. ---
Result decode_png(Bytes bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(error);
  }
  if (auto error = check_size(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(*error);
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{image.width} * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(error);
  }
  return make_image(image.width, image.height, std::move(pixels));
}

// --- JPEG: libjpeg reports errors through a longjmp out of error_exit. ---
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_error_exit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->text);
  std::longjmp(error->jump, 1);
}

void jpeg_silence(j_common_ptr, int) {}

// Kept free of objects with destructors between setjmp and the longjmp target.
bool decode_jpeg_into(Bytes bytes, std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                      std::uint32_t& height, std::string& error_text) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_error_exit;
  error.manager.emit_message = jpeg_silence;
  if (setjmp(error.jump)) {
    error_text = error.text;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto size_error = check_size(info.image_width, info.image_height)) {
    error_text = *size_error;
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg-turbo's extended colour space writes RGBA directly (alpha 255).
  info.out_color_space = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK
                             ? JCS_CMYK
                             : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  width = info.output_width;
  height = info.output_height;
  const std::size_t stride = std::size_t{width} * 4;
  pixels.resize(stride * height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  const bool cmyk = info.out_color_space == JCS_CMYK;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (cmyk) {
    // Adobe writes inverted CMYK; the product of each ink with K gives RGB.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      const unsigned k = pixels[i + 3];
      for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * k + 127) / 255);
      pixels[i + 3] = 255;
    }
  }
  return true;
}

Result decode_jpeg(Bytes bytes) {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string error;
  if (!decode_jpeg_into(bytes, pixels, width, height, error)) return std::unexpected(error);
  return make_image(width, height, std::move(pixels));
}

// --- WebP ---
Result decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected("invalid WebP data");
  }
  if (features.has_animation) return std::unexpected("animated WebP is not supported");
  if (auto error = check_size(static_cast<std::uint64_t>(features.width),
                              static_cast<std::uint64_t>(features.height))) {
    return std::unexpected(*error);
  }
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(),
                          static_cast<int>(width * 4))) {
    return std::unexpected("WebP decoding failed");
  }
  return make_image(width, height, std::move(pixels));
}

// --- TIFF: read from memory through libtiff's client procedures. ---
struct TiffSource {
  Bytes bytes;
  toff_t at = 0;
};

thread_local std::string tiff_error;

void tiff_error_handler(const char* module, const char* format, va_list args) {
  // libtiff's formats may hold %f or %g, which write the decimal separator of
  // the process locale; its messages are formatted in the C locale instead.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = uselocale(c_locale);  // (locale_t)0 leaves the thread's locale
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  uselocale(previous);
  tiff_error = module ? std::string(module) + ": " + text : std::string(text);
}

tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  if (source->at >= source->bytes.size()) return 0;
  const auto count = std::min<toff_t>(static_cast<toff_t>(size), source->bytes.size() - source->at);
  std::memcpy(buffer, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<tsize_t>(count);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->at;
  if (whence == SEEK_END) base = source->bytes.size();
  source->at = base + offset;
  return source->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

Result decode_tiff(Bytes bytes) {
  static const bool handlers = [] {
    TIFFSetErrorHandler(tiff_error_handler);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)handlers;
  tiff_error.clear();
  TiffSource source{bytes};
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(
      TIFFClientOpen("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
                     tiff_size, tiff_map, tiff_unmap),
      &TIFFClose);
  if (!tiff) return std::unexpected(tiff_error.empty() ? "invalid TIFF data" : tiff_error);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  if (auto error = check_size(width, height)) return std::unexpected(*error);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // TIFFReadRGBAImageOriented gives R, G, B, A bytes (ABGR words on a
  // little-endian machine) with alpha premultiplied.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                 reinterpret_cast<std::uint32_t*>(pixels.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected(tiff_error.empty() ? "TIFF decoding failed" : tiff_error);
  }
  unpremultiply_rgba(pixels);
  return make_image(width, height, std::move(pixels));
}

// --- BMP, TGA, PNM, HDR through stb_image ---
//
// stb_image trusts a header's dimensions and, where the data runs out, goes
// on reading zero bytes: a 19-byte TGA declaring 11585x11585 pixels decoded
// into 512 MiB, twice over, and an HDR file ending inside a run-length coded
// scanline never finished (a zero count makes no progress). So:
// - before decoding, a header whose pixels the input cannot hold even at the
//   format's best compression is refused (minimum_stb_bytes);
// - stb_image reads through callbacks (StbInput) that note every read it
//   asked for past the end, so a decode that needed more than the input is
//   refused afterwards, and that hand out filler rather than nothing there, so
//   every loop of the decoders ends;
// - pixels come in the file's own channels and are widened to RGBA here, once
//   (stb_image 2.27 widens 16-bit PNM data with its 8-bit converter, reading
//   past its buffer, and narrows 16-bit PNM samples to their low byte).
// The faults of stb_image these steps rely on or work around are pinned by
// tests/media/stb_image_faults_test.cpp.

std::string data_ends_early(std::uint64_t width, std::uint64_t height) {
  return "image data ends before the " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels its header declares";
}

std::string size_out_of_range() { return "image size in its header is out of range"; }

std::uint32_t le16(Bytes bytes, std::size_t at) {
  return bytes.size() < at + 2 ? 0u : bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}

// Whether a BMP has the 12-byte OS/2 core header, whose fields are 16 bits
// (the later headers' are 32), rather than a BITMAPINFOHEADER or later.
bool bmp_core_header(Bytes bytes) { return le16(bytes, 14) == 12; }

// The fewest input bytes that can hold `width` x `height` pixels of this
// file's kind (header bytes not counted: a lower bound).
std::uint64_t minimum_stb_bytes(Bytes bytes, RasterFormat format, std::uint64_t width,
                                std::uint64_t height, int channels) {
  const std::uint64_t pixels = width * height;
  const auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  switch (format) {
    case RasterFormat::Bmp: {
      // Rows of bits_per_pixel bits, uncompressed (stb_image takes no RLE);
      // the OS/2 core header keeps the depth at offset 24.
      const std::uint32_t bits = le16(bytes, bmp_core_header(bytes) ? 24 : 28);
      return height * ceil_div(width * std::max<std::uint32_t>(bits, 1), 8);
    }
    case RasterFormat::Pnm: {
      const bool wide = stbi_is_16_bit_from_memory(bytes.data(), static_cast<int>(bytes.size()));
      return pixels * static_cast<std::uint64_t>(channels) * (wide ? 2 : 1);
    }
    case RasterFormat::Hdr:
      // Scanlines of 8 to 32767 pixels may be run-length coded: a 4-byte
      // header, then per channel runs of at most 127 pixels in 2 bytes.
      if (width >= 8 && width < 32768) return height * (4 + 4 * 2 * ceil_div(width, 127));
      return pixels * 4;
    case RasterFormat::Tga: {
      if (bytes.size() < 18) return 0;  // no TGA header: stb_image decides
      const std::uint64_t pixel_bytes = ceil_div(std::max<std::uint32_t>(bytes[16], 1), 8);
      // Types 9 to 11 are run-length coded: a packet of up to 128 pixels is a
      // count byte and one pixel value.
      if (bytes[2] >= 9) return ceil_div(pixels, 128) * (1 + pixel_bytes);
      return pixels * pixel_bytes;
    }
    case RasterFormat::Png:
    case RasterFormat::Jpeg:
    case RasterFormat::Webp:
    case RasterFormat::Gif:
    case RasterFormat::Tiff:
      break;
  }
  std::unreachable();
}

// The input stb_image reads through its callbacks. stb_image fills a buffer of
// its own ahead of need (the first read it makes is into it), and reads a
// block of pixels straight into its destination. A read that reaches past the
// end returns what is left; a read-ahead that starts at or past the end, or a
// block read that reaches past it, means the decoder needed bytes the input
// does not have. Skipped bytes are not read: a BMP's row padding, which a
// writer may leave out after the last row, is skipped.
//
// At or past the end a read returns 0xFF filler instead of nothing: stb_image
// answers an empty read by handing out zero bytes for ever, and a zero count
// in a run-length coded HDR scanline makes no progress, while a 0xFF count is
// a long run or bad data.
struct StbInput {
  Bytes bytes;
  std::uint64_t offset = 0;           // bytes handed out or skipped so far, filler included
  const char* read_ahead = nullptr;   // stb_image's own buffer
  bool ended_early = false;
};

int stb_read(void* user, char* out, int size) {
  StbInput& input = *static_cast<StbInput*>(user);
  if (input.read_ahead == nullptr) input.read_ahead = out;
  const std::uint64_t wanted = static_cast<std::uint64_t>(std::max(size, 0));
  const std::uint64_t left =
      input.offset >= input.bytes.size() ? 0 : input.bytes.size() - input.offset;
  if (out == input.read_ahead ? left == 0 : wanted > left) input.ended_early = true;
  if (left == 0) {
    std::memset(out, 0xFF, wanted);
    input.offset += wanted;
    return size;
  }
  const std::uint64_t count = std::min(wanted, left);
  std::memcpy(out, input.bytes.data() + input.offset, count);
  input.offset += count;
  return static_cast<int>(count);
}

void stb_skip(void* user, int n) {
  static_cast<StbInput*>(user)->offset += static_cast<std::uint64_t>(std::max(n, 0));
}

int stb_eof(void* user) {
  const StbInput& input = *static_cast<const StbInput*>(user);
  return input.offset >= input.bytes.size();
}

// Header values stb_image 2.27 cannot read soundly, which it is never given:
// it reads a PNM header's numbers into an int without a bound (a longer number
// overflowed it: "P6 4294967297 1 255" decoded as one pixel), and takes the
// absolute value of a BMP's height as an int (-2^31 has none).
std::optional<std::string> stb_header_fault(Bytes bytes, RasterFormat format) {
  if (format == RasterFormat::Bmp) {
    // The height of a BITMAPINFOHEADER or later (an OS/2 header keeps 16 bits).
    const bool info_header = bytes.size() >= 26 && !bmp_core_header(bytes);
    if (info_header && le16(bytes, 22) == 0 && le16(bytes, 24) == 0x8000) return size_out_of_range();
    return std::nullopt;
  }
  if (format != RasterFormat::Pnm || bytes.size() < 2 || (bytes[1] != '5' && bytes[1] != '6')) {
    return std::nullopt;  // the PNM kinds stb_image reads are P5 and P6
  }
  // Width, height and the largest sample value, each after white space and
  // comments (from '#' to the line's end), as stb_image reads them.
  const auto space = [](std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::size_t at = 2;
  for (int number = 0; number < 3; ++number) {
    for (;;) {
      while (at < bytes.size() && space(bytes[at])) ++at;
      if (at >= bytes.size() || bytes[at] != '#') break;
      while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
    }
    std::uint64_t value = 0;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
      value = value * 10 + (bytes[at] - '0');
      if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return size_out_of_range();
    }
  }
  return std::nullopt;
}

// stb_image's pixels, `channels` a pixel (grey, grey and alpha, RGB, RGBA), as RGBA.
std::vector<std::uint8_t> widen_to_rgba(const stbi_uc* in, std::size_t pixels, int channels) {
  std::vector<std::uint8_t> out(pixels * 4);
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < pixels; ++i, o += 4, in += channels) {
    switch (channels) {
      case 1: o[0] = o[1] = o[2] = in[0]; o[3] = 255; break;
      case 2: o[0] = o[1] = o[2] = in[0]; o[3] = in[1]; break;
      case 3: o[0] = in[0]; o[1] = in[1]; o[2] = in[2]; o[3] = 255; break;
      default: std::memcpy(o, in, 4); break;
    }
  }
  return out;
}

Result decode_stb(Bytes bytes, RasterFormat format) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected("image file is too large");
  }
  if (auto fault = stb_header_fault(bytes, format)) return std::unexpected(std::move(*fault));
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
    return std::unexpected(stbi_failure_reason());
  }
  // A BMP whose height is negative stores its rows top-down, as many writers
  // do: its size is the magnitude (stb_image's loader flips by the sign; -2^31,
  // which has none, was refused above). Any other negative size is a header's
  // value past the int range (an HDR's).
  if (format == RasterFormat::Bmp && height < 0 && height != std::numeric_limits<int>::min()) height = -height;
  if (width < 0 || height < 0) return std::unexpected(size_out_of_range());
  // HDR decodes through a float buffer of 16 bytes a pixel first.
  const std::uint64_t factor = stbi_is_hdr_from_memory(bytes.data(), length) ? 4 : 1;
  if (auto error = check_size(static_cast<std::uint64_t>(width) * factor,
                              static_cast<std::uint64_t>(height))) {
    return std::unexpected(factor == 1 ? *error : too_large(width, height));
  }
  if (bytes.size() < minimum_stb_bytes(bytes, format, static_cast<std::uint64_t>(width),
                                       static_cast<std::uint64_t>(height), channels)) {
    return std::unexpected(data_ends_early(width, height));
  }

  StbInput input{bytes};
  const stbi_io_callbacks callbacks{stb_read, stb_skip, stb_eof};
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(nullptr, &stbi_image_free);
  if (format == RasterFormat::Pnm && stbi_is_16_bit_from_memory(bytes.data(), length)) {
    // stb_image 2.27 keeps 16-bit PNM samples as the file's byte pairs, most
    // significant byte first (its own 8-bit conversion keeps the other byte):
    // a sample's 8-bit value is the first byte of its pair.
    data.reset(reinterpret_cast<stbi_uc*>(
        stbi_load_16_from_callbacks(&callbacks, &input, &width, &height, &channels, 0)));
    if (data) {
      const std::size_t samples = static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height) *
                                  static_cast<std::size_t>(channels);
      for (std::size_t i = 0; i < samples; ++i) data.get()[i] = data.get()[2 * i];
    }
  } else {
    data.reset(stbi_load_from_callbacks(&callbacks, &input, &width, &height, &channels, 0));
  }
  if (input.ended_early) return std::unexpected(data_ends_early(width, height));
  if (!data) return std::unexpected(stbi_failure_reason());
  if (channels < 1 || channels > 4) return std::unexpected("unsupported channel count");
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return make_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    widen_to_rgba(data.get(), pixels, channels));
}

Result decode_gif_first(Bytes bytes) {
  auto frames = decode_gif(bytes, 1);
  if (!frames) return std::unexpected(frames.error().text);
  return std::move(frames->front().image);
}

}  // namespace

std::optional<RasterFormat> sniff_raster_format(Bytes bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return RasterFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff")) return RasterFormat::Jpeg;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return RasterFormat::Webp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return RasterFormat::Gif;
  if (starts_with(bytes, "II*\0") || starts_with(bytes, std::string_view("MM\0*", 4))) {
    return RasterFormat::Tiff;
  }
  if (starts_with(bytes, "BM")) return RasterFormat::Bmp;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') {
    return RasterFormat::Pnm;
  }
  if (starts_with(bytes, "#?RADIANCE") || starts_with(bytes, "#?RGBE")) return RasterFormat::Hdr;
  // TGA has no signature: a header of 18 bytes whose image type is one of the
  // defined ones and whose colour-map type is 0 or 1.
  if (bytes.size() >= 18 && bytes[1] <= 1 &&
      (bytes[2] == 1 || bytes[2] == 2 || bytes[2] == 3 || bytes[2] == 9 || bytes[2] == 10 ||
       bytes[2] == 11)) {
    return RasterFormat::Tga;
  }
  return std::nullopt;
}

Result decode_raster(Bytes bytes, RasterFormat format) {
  switch (format) {
    case RasterFormat::Png: return decode_png(bytes);
    case RasterFormat::Jpeg: return decode_jpeg(bytes);
    case RasterFormat::Webp: return decode_webp(bytes);
    case RasterFormat::Gif: return decode_gif_first(bytes);
    case RasterFormat::Tiff: return decode_tiff(bytes);
    case RasterFormat::Bmp:
    case RasterFormat::Pnm:
    case RasterFormat::Hdr:
    case RasterFormat::Tga: return decode_stb(bytes, format);
  }
  std::unreachable();
}

Result decode_raster_by_content(Bytes bytes) {
  const auto format = sniff_raster_format(bytes);
  if (!format) return std::unexpected("the image format could not be determined");
  return decode_raster(bytes, *format);
}

void unpremultiply_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const unsigned value = (pixels[i + c] * 255u + a / 2) / a;
      pixels[i + c] = static_cast<std::uint8_t>(std::min(value, 255u));
    }
  }
}

void premultiply_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c)
      pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
  }
}

}  // namespace orvane::media
