/*
 * Identifies an image from its leading bytes and runs the matching library, so callers get one
 * pixel layout whatever the source. decode_raster_by_content sniffs the format and hands it to
 * decode_raster, which picks the decoder. The PNG, JPEG, WebP and TIFF paths keep one order: parse
 * the header, pass the size through check_image_size, and only then allocate four bytes per pixel
 * and decode. GIF and the remaining formats are delegated to other modules. Failures come back as
 * text in the result. The state kept between calls belongs to TIFF: a per-thread message and
 * handlers installed once per process.
 */
#include "media/image_decoding.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include "media/decoder_bounds.h"
#include "media/fallback_decoding.h"
#include "media/gif_decoding.h"

namespace orvane::media {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<model::RgbaImage, std::string>;

// The length test runs first, so memcmp stays inside the buffer and short or empty input simply
// fails to match. With `at` = 8 and "WEBP", at least 12 bytes are needed.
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
  // A refusal here falls between begin and finish, so the read state must be freed by hand.
  // png_image_finish_read releases it itself, which is why the success path has no free.
  if (auto error = check_image_size(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(*error);
  }
  // Set after begin, which fills `format` with the file's own layout; finish converts to whatever
  // is stored here.
  image.format = PNG_FORMAT_RGBA;
  // Starting the product with a size_t keeps it from being computed in 32 bits.
  std::vector<std::uint8_t> pixels(std::size_t{image.width} * image.height * 4);
  // A row stride of 0 means tightly packed rows, matching the buffer size above.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(error);
  }
  return make_decoded_image(image.width, image.height, std::move(pixels));
}

// --- JPEG: libjpeg reports errors through a longjmp out of error_exit. ---
struct JpegError {
  // Must stay the first member: libjpeg holds only a pointer to it, and jpeg_error_exit casts that
  // pointer back to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit not return. The message is formatted before the jump because
// the setjmp branch reads it from `text`.
[[noreturn]] void jpeg_error_exit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->text);
  std::longjmp(error->jump, 1);
}

// Replaces the default output of warnings and trace messages; decoding carries on after a warning,
// as only error_exit aborts.
void jpeg_silence(j_common_ptr, int) {}

// Kept free of objects with destructors between setjmp and the longjmp target.
bool decode_jpeg_into(Bytes bytes, std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                      std::uint32_t& height, std::string& error_text) {
  jpeg_decompress_struct info{};
  JpegError error{};
  // Fills in every default handler, so the two overrides have to come after it.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_error_exit;
  error.manager.emit_message = jpeg_silence;
  // Armed before jpeg_create_decompress because that call can already fail. `info` starts zeroed,
  // so destroying it is valid even when creation stopped early.
  if (setjmp(error.jump)) {
    error_text = error.text;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Checked before jpeg_start_decompress, which allocates the library's working buffers.
  if (auto size_error = check_image_size(info.image_width, info.image_height)) {
    error_text = *size_error;
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg-turbo's extended colour space writes RGBA directly (alpha 255).
  info.out_color_space = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK
                             ? JCS_CMYK
                             : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // The output dimensions are settled by jpeg_start_decompress, and the colour space has to be
  // chosen before it.
  width = info.output_width;
  height = info.output_height;
  // Four bytes per pixel hold for both CMYK and RGBA output, so the CMYK case can be converted in
  // place.
  const std::size_t stride = std::size_t{width} * 4;
  pixels.resize(stride * height);
  // jpeg_read_scanlines advances output_scanline, which serves as both loop counter and row
  // offset.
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
      // Adding 127 rounds to nearest: ink 200 with K 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * k + 127) / 255);
      pixels[i + 3] = 255;
    }
  }
  return true;
}

// Owns the vector and strings that decode_jpeg_into fills, so a longjmp inside that function skips
// none of their destructors.
Result decode_jpeg(Bytes bytes) {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string error;
  if (!decode_jpeg_into(bytes, pixels, width, height, error)) return std::unexpected(error);
  return make_decoded_image(width, height, std::move(pixels));
}

// --- WebP ---
Result decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected("invalid WebP data");
  }
  if (features.has_animation) return std::unexpected("animated WebP is not supported");
  if (auto error = check_image_size(static_cast<std::uint64_t>(features.width),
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
  return make_decoded_image(width, height, std::move(pixels));
}

// --- TIFF: read from memory through libtiff's client procedures. ---
struct TiffSource {
  Bytes bytes;
  toff_t at = 0;
};

// Carries libtiff's message from the handler, which has no link to the current call, back to
// decode_tiff. Being per thread, it keeps concurrent decodes from mixing their messages.
thread_local std::string tiff_error;

void tiff_error_handler(const char* module, const char* format, va_list args) {
  // libtiff's formats may hold %f or %g, which write the decimal separator of
  // the process locale; its messages are formatted in the C locale instead.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = uselocale(c_locale);  // (locale_t)0 leaves the thread's locale
  char text[512];
  // Messages longer than 511 characters are cut off.
  std::vsnprintf(text, sizeof text, format, args);
  uselocale(previous);
  // Each report overwrites the one before, so the caller sees the last error.
  tiff_error = module ? std::string(module) + ": " + text : std::string(text);
}

tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  // tiff_seek does not limit positions, so this test handles any at or past the end and keeps the
  // subtraction below from wrapping.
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
  // `offset` is unsigned, so a negative seek arrives as a huge value and the wrapping addition
  // still lands correctly. SEEK_SET leaves the base at 0.
  source->at = base + offset;
  return source->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }
// Returning 0 declines memory mapping, so libtiff goes through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

Result decode_tiff(Bytes bytes) {
  // The handlers are global to the process; a static initialiser installs them once even when
  // several threads arrive together.
  static const bool handlers = [] {
    TIFFSetErrorHandler(tiff_error_handler);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)handlers;
  // Drops text left by an earlier decode on this thread, which would otherwise be reported for
  // this one.
  tiff_error.clear();
  // Declared before `tiff` so that it is destroyed after it: TIFFClose may still call the client
  // procedures with this pointer.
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
  if (auto error = check_image_size(width, height)) return std::unexpected(*error);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // TIFFReadRGBAImageOriented gives R, G, B, A bytes (ABGR words on a
  // little-endian machine) with alpha premultiplied.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                 reinterpret_cast<std::uint32_t*>(pixels.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected(tiff_error.empty() ? "TIFF decoding failed" : tiff_error);
  }
  unpremultiply_rgba(pixels);
  return make_decoded_image(width, height, std::move(pixels));
}

Result decode_gif_first(Bytes bytes) {
  auto frames = decode_gif(bytes, 1);
  if (!frames) return std::unexpected(frames.error().text);
  // Relies on a successful decode_gif holding at least one frame.
  return std::move(frames->front().image);
}

}  // namespace

// Every signature tested before TGA has a second byte above 1, so none of those files can also
// pass the TGA test, which needs 0 or 1 there.
std::optional<RasterFormat> sniff_raster_format(Bytes bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return RasterFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff")) return RasterFormat::Jpeg;
  // RIFF is a container shared with other formats, so the form type at byte 8 decides.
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
    case RasterFormat::Tga: return decode_fallback_raster(bytes, format);
  }
  // Reached only by a value outside the enumerators, which is undefined behaviour; callers must
  // pass a named format.
  std::unreachable();
}

Result decode_raster_by_content(Bytes bytes) {
  const auto format = sniff_raster_format(bytes);
  if (!format) return std::unexpected("the image format could not be determined");
  return decode_raster(bytes, *format);
}

void unpremultiply_rgba(std::span<std::uint8_t> pixels) {
  // Writing the bound as i + 3 leaves a trailing partial pixel untouched and copes with an empty
  // span.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      // Half the divisor is added to round: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
      // channel above its alpha would overflow, as 200 at alpha 100 gives 510, hence the clamp.
      const unsigned value = (pixels[i + c] * 255u + a / 2) / a;
      pixels[i + c] = static_cast<std::uint8_t>(std::min(value, 255u));
    }
  }
}

void premultiply_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    // At full alpha the formula returns the channel unchanged, so skipping only saves work. Zero
    // alpha needs no case of its own: 127 / 255 is 0.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c)
      pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
  }
}

}  // namespace orvane::media
