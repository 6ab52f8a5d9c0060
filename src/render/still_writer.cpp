#include "render/still_writer.h"

#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/types.h>

#include <cassert>
#include <csetjmp>
#include <cstring>
#include <new>
#include <utility>

#include "base/process.h"
#include "base/os_error.h"
#include "base/resample.h"
#include "render/video_writer.h"

namespace orvane::render {

using model::RenderError;

namespace {

std::vector<std::uint8_t> unpremultiply(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
    const unsigned a = in[i + 3];
    if (a == 0) continue;  // fully transparent stays (0, 0, 0, 0)
    for (int c = 0; c < 3; ++c) {
      const unsigned v = (in[i + c] * 255u + a / 2) / a;
      out[i + c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
    out[i + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t w, std::uint32_t h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    std::string text = image.message;
    png_image_free(&image);
    return std::unexpected(text);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    std::string text = image.message;
    png_image_free(&image);
    return std::unexpected(text);
  }
  out.resize(size);
  return out;
}

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->text);
  std::longjmp(manager->jump, 1);
}

// Plain C data only between setjmp and longjmp: nothing here has a destructor
// that a jump could skip.
bool encode_jpeg_raw(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h,
                     unsigned char** out, unsigned long* out_size, char* error_text) {
  jpeg_compress_struct cinfo;
  JpegErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_error_exit;
  errors.text[0] = '\0';
  if (setjmp(errors.jump)) {
    std::strncpy(error_text, errors.text, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // quality 75
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{cinfo.next_scanline} * w * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
  for (std::size_t i = 0, j = 0; i + 3 < rgba.size(); i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char text[JMSG_LENGTH_MAX] = {};
  const bool ok = encode_jpeg_raw(rgb.data(), w, h, &out, &size, text);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(out, out + size);
  std::free(out);
  if (!ok) return std::unexpected(std::string(text));
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_webp(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t w, std::uint32_t h) {
  if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
    return std::unexpected("WebP images are limited to " + std::to_string(WEBP_MAX_DIMENSION) +
                           " pixels per side");
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w),
                                                  static_cast<int>(h), static_cast<int>(w * 4), &out);
  if (size == 0 || !out) return std::unexpected(std::string("WebP encoding failed"));
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_still(const model::RgbaImage& image,
                                                                   OutputCodec format) {
  switch (format) {
    case OutputCodec::Png:
      return encode_png(unpremultiply(image.bytes()), image.width(), image.height());
    case OutputCodec::Webp:
      return encode_webp(unpremultiply(image.bytes()), image.width(), image.height());
    case OutputCodec::Jpeg:
      return encode_jpeg(image.bytes(), image.width(), image.height());
    case OutputCodec::H264:
    case OutputCodec::H265:
    case OutputCodec::Vp9:
    case OutputCodec::Av1:
    case OutputCodec::ProRes:
    case OutputCodec::Gif:
      assert(false && "not a still format");
      return std::unexpected(std::string("not a still format"));
  }
  std::unreachable();
}

namespace {

std::expected<void, RenderError> draw_and_write_still(const FrameDrawer& draw, std::uint32_t width,
                                                      std::uint32_t height, const std::string& output,
                                                      double scale, OutputCodec format,
                                                      const RenderCallbacks& callbacks,
                                                      std::uint32_t frame) {
  const Clock::time_point start = Clock::now();
  if (auto stop = stop_requested(callbacks, start)) return std::unexpected(*stop);
  if (auto mode = output_mode(output); !mode) return std::unexpected(std::move(mode.error()));
  auto drawn = draw(frame);
  if (!drawn) return std::unexpected(drawn.error());
  auto size = scaled_output_size(width, height, scale);
  if (!size) return std::unexpected(size.error());
  model::RgbaImage image = std::move(*drawn);
  if (size->width != image.width() || size->height != image.height()) {
    auto resized = model::RgbaImage::create(size->width, size->height);
    if (!resized) return std::unexpected(RenderError::image_encode(model::message(resized.error())));
    base::resize_rgba(image.bytes(), image.width(), image.height(), size->width, size->height,
                      base::ResampleFilter::kLanczos3, resized->bytes());
    image = std::move(*resized);
  }
  if (auto stop = stop_requested(callbacks, start)) return std::unexpected(*stop);

  auto encoded = encode_still(image, format);
  if (!encoded) return std::unexpected(RenderError::image_encode(encoded.error()));
  auto temporary = create_temporary_output(output);
  if (!temporary) return std::unexpected(temporary.error());
  if (const base::WriteResult written = base::write_all(temporary->fd(), std::as_bytes(std::span(*encoded)));
      !written.written())
    return std::unexpected(RenderError::image_encode(base::write_error_text(written)));
  auto replaced = replace_target(*temporary, output);
  if (!replaced) return std::unexpected(replaced.error());
  if (callbacks.on_progress && *callbacks.on_progress) (*callbacks.on_progress)({1, 1, frame});
  return {};
}

}  // namespace

std::expected<void, RenderError> write_still_image(const FrameDrawer& draw, std::uint32_t width,
                                                   std::uint32_t height, const std::string& output,
                                                   double scale, OutputCodec format,
                                                   const RenderCallbacks& callbacks,
                                                   std::uint32_t frame) {
  const BufferPoolUse buffers;  // first: the buffers of the drawing are back when it ends
  // The one frame's drawing, scaling and encoding: running out of memory in
  // any of them fails the frame (its temporary file goes as on any failure).
  try {
    return draw_and_write_still(draw, width, height, output, scale, format, callbacks, frame);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error(frame));
  }
}

}  // namespace orvane::render
