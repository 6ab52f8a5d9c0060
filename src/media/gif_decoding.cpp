/*
 * Reads a GIF from memory through giflib and draws its images one after another onto a single RGBA
 * canvas, whose state after each image becomes one frame. A loop takes the records in file order:
 * an extension may set the control values for the next image, and an image descriptor triggers the
 * drawing. Two pieces of state cross from one image to the next: the canvas, and the previous
 * image's disposal with its rectangle, which is applied just before the next image is drawn.
 * Errors are split into Open and Frame, and an error discards the frames already decoded.
 */
#include "media/gif_decoding.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvane::media {
namespace {

using Error = GifDecodeError;

struct MemorySource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// giflib's read callback. It hands over at most what is left, so at the end of the data it returns
// fewer bytes than asked, down to 0. `at` never passes the size, which keeps the unsigned
// subtraction from wrapping.
int read_memory(GifFileType* gif, GifByteType* buffer, int size) {
  auto* source = static_cast<MemorySource*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), source->bytes.size() - source->at);
  std::memcpy(buffer, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_error_text(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "unknown GIF error " + std::to_string(code);
}

Error open_error(std::string text) { return {Error::Kind::Open, std::move(text)}; }
Error frame_error(std::string text) { return {Error::Kind::Frame, std::move(text)}; }

// Graphics control of the next image (GIF89a section 23).
struct Control {
  int disposal = DISPOSAL_UNSPECIFIED;
  int delay_cs = 0;
  int transparent = NO_TRANSPARENT_COLOR;
};

struct Rect {
  std::uint32_t left, top, width, height;  // clipped to the screen
};

// Sets the rectangle to transparent black, not to the GIF's background colour. The rows are
// written without bounds checks, so `rect` must already be clipped to the screen.
void clear_rect(std::vector<std::uint8_t>& canvas, std::uint32_t screen_width, const Rect& rect) {
  for (std::uint32_t y = rect.top; y < rect.top + rect.height; ++y) {
    std::memset(canvas.data() + (std::size_t{y} * screen_width + rect.left) * 4, 0, std::size_t{rect.width} * 4);
  }
}

}  // namespace

std::expected<std::vector<GifFrame>, GifDecodeError> decode_gif(std::span<const std::uint8_t> bytes,
                                                                std::size_t max_frames,
                                                                std::uint64_t frames_limit_bytes) {
  // Declared before `gif`, whose reads go through a pointer to it, so that it is destroyed after
  // the handle is closed.
  MemorySource source{bytes};
  int open_code = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, read_memory, &open_code));
  if (!gif) return std::unexpected(open_error(gif_error_text(open_code)));

  const auto screen_width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto screen_height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (screen_width == 0 || screen_height == 0) {
    return std::unexpected(open_error("GIF has a logical screen of zero width or height"));
  }
  // Widened before multiplying: 65535 x 65535 x 4 is 17179344900, which does not fit in 32 bits.
  // The limit is checked before the canvas is allocated.
  const std::uint64_t frame_bytes = std::uint64_t{screen_width} * screen_height * 4;
  if (frame_bytes > kGifScreenLimit) {
    return std::unexpected(open_error("GIF screen of " + std::to_string(screen_width) + "x" +
                                      std::to_string(screen_height) +
                                      " pixels exceeds the decoder memory limit of " +
                                      std::to_string(kGifScreenLimit) + " bytes"));
  }

  std::vector<std::uint8_t> canvas(frame_bytes, 0);
  std::vector<std::uint8_t> saved;  // the canvas before a "restore to previous" frame
  std::vector<GifFrame> frames;
  std::vector<GifPixelType> line;
  Control control;
  // The previous frame's disposal, applied before the next frame is drawn.
  int pending_disposal = DISPOSAL_UNSPECIFIED;
  Rect pending_rect{0, 0, 0, 0};
  bool started = false;  // the first image descriptor was read without error

  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      // Until an image descriptor has been read, a failed record read means the GIF could not be
      // opened; later it is a frame failure.
      if (!started) return std::unexpected(open_error(gif_error_text(gif->Error)));
      return std::unexpected(frame_error(gif_error_text(gif->Error)));
    }
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        return std::unexpected(frame_error(gif_error_text(gif->Error)));
      }
      // block[0] is the sub-block's byte count and its data follows, hence block + 1. An extension
      // without data gives a null block.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        DGifExtensionToGCB(block[0], block + 1, &gcb);
        control = {gcb.DisposalMode, gcb.DelayTime, gcb.TransparentColor};
      }
      // The remaining sub-blocks must be consumed, or the next record would be looked for in the
      // middle of this extension. giflib sets `block` to null at the end.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          return std::unexpected(frame_error(gif_error_text(gif->Error)));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      if (!started) return std::unexpected(open_error(gif_error_text(gif->Error)));
      return std::unexpected(frame_error(gif_error_text(gif->Error)));
    }
    started = true;
    // Counts the frame about to be drawn. With a 100x100 screen (40000 bytes a frame) and a limit
    // of 100000, the third image is refused, at 120000.
    if ((frames.size() + 1) * frame_bytes > frames_limit_bytes) {
      return std::unexpected(frame_error("decoded frames exceed the limit of " +
                                         std::to_string(frames_limit_bytes) + " bytes"));
    }
    const GifImageDesc& desc = gif->Image;
    // An image's own colour table takes precedence over the file's global one.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    const int width = std::max(desc.Width, 0);
    const int height = std::max(desc.Height, 0);

    // The previous frame's disposal (GIF89a section 23, "Disposal Method").
    if (pending_disposal == DISPOSE_BACKGROUND) {
      clear_rect(canvas, screen_width, pending_rect);
    } else if (pending_disposal == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
    // Saved after the previous disposal and before this image is drawn, so consecutive "restore to
    // previous" images all return to the same canvas.
    if (control.disposal == DISPOSE_PREVIOUS) saved = canvas;

    // Clips one axis to the screen, adding in 64 bits so that the sum cannot overflow. Offset -3,
    // extent 10, limit 8 gives start 0 and length 7; offset 10 gives start 8 and length 0.
    const auto clip = [](int offset, int extent, std::uint32_t limit) {
      const auto start = static_cast<std::uint32_t>(std::clamp(offset, 0, static_cast<int>(limit)));
      const auto end = static_cast<std::uint32_t>(
          std::clamp(static_cast<long long>(offset) + extent, 0LL, static_cast<long long>(limit)));
      return std::pair{start, end > start ? end - start : 0u};
    };
    const auto [left, clipped_width] = clip(desc.Left, width, screen_width);
    const auto [top, clipped_height] = clip(desc.Top, height, screen_height);

    // Interlaced images arrive in four passes (GIF89a appendix E).
    std::vector<int> row_order;
    row_order.reserve(static_cast<std::size_t>(height));
    if (desc.Interlace) {
      // For a height of 10 the rows arrive as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      constexpr int kStart[] = {0, 4, 2, 1};
      constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) row_order.push_back(y);
      }
    } else {
      for (int y = 0; y < height; ++y) row_order.push_back(y);
    }
    // The extra element keeps the buffer non-empty when the image has no width.
    line.resize(static_cast<std::size_t>(width) + 1);
    for (const int row : row_order) {
      if (DGifGetLine(gif.get(), line.data(), width) == GIF_ERROR) {
        return std::unexpected(frame_error(gif_error_text(gif->Error)));
      }
      const long long y = static_cast<long long>(desc.Top) + row;
      // Skipped only after the line was read: the compressed rows are sequential, so those off the
      // screen must be decoded too.
      if (y < 0 || y >= screen_height) continue;
      std::uint8_t* out = canvas.data() + static_cast<std::size_t>(y) * screen_width * 4;
      for (int col = 0; col < width; ++col) {
        const long long x = static_cast<long long>(desc.Left) + col;
        if (x < 0 || x >= screen_width) continue;
        const int index = line[static_cast<std::size_t>(col)];
        // A transparent pixel leaves the canvas as it is, so earlier frames show through.
        // NO_TRANSPARENT_COLOR is negative and matches no index.
        if (index == control.transparent) continue;
        std::uint8_t* pixel = out + static_cast<std::size_t>(x) * 4;
        if (colours && index < colours->ColorCount) {
          const GifColorType& c = colours->Colors[index];
          pixel[0] = c.Red;
          pixel[1] = c.Green;
          pixel[2] = c.Blue;
        } else {
          pixel[0] = pixel[1] = pixel[2] = 0;  // no colour table, or an index beyond it
        }
        pixel[3] = 255;
      }
    }

    auto image = model::RgbaImage::from_bytes(screen_width, screen_height, canvas);
    if (!image) return std::unexpected(frame_error(model::message(image.error())));
    // A stored delay of d hundredths is 10·d ms, never below 10.
    const auto delay = static_cast<std::uint32_t>(std::max(control.delay_cs, 0)) * 10u;
    frames.push_back(GifFrame{std::move(*image), std::max(delay, 10u)});
    // Remembered before the reset below. Without that reset, an image lacking its own graphics
    // control would inherit this one's delay, disposal and transparent index.
    pending_disposal = control.disposal;
    pending_rect = Rect{left, top, clipped_width, clipped_height};
    control = Control{};
    // Tested after the push, so a `max_frames` of 0 still gives one frame. Stopping here leaves
    // the rest unread, and damage further on does not matter.
    if (frames.size() >= max_frames) break;
  }
  if (frames.empty()) return std::unexpected(open_error("GIF contains no image"));
  return frames;
}

}  // namespace orvane::media
