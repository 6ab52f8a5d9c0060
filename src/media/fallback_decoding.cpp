#include "media/fallback_decoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media/decoder_bounds.h"
#include "media/stb_image_setup.h"

namespace orvane::media {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<model::RgbaImage, std::string>;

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

}  // namespace

Result decode_fallback_raster(Bytes bytes, RasterFormat format) {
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
  if (auto error = check_image_size(static_cast<std::uint64_t>(width) * factor,
                                    static_cast<std::uint64_t>(height))) {
    return std::unexpected(factor == 1 ? *error : image_too_large(width, height));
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
  return make_decoded_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            widen_to_rgba(data.get(), pixels, channels));
}

}  // namespace orvane::media
