// A premultiplied RGBA8 pixel buffer with tightly packed rows (4 x width bytes), the
// target of all drawing: frames, layer surfaces, masks, shadows, prepared rasters.
//
// Sizes come from scenes, so creation checks them before allocating and reports a size
// that cannot be allocated as nothing rather than failing later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/rgba_image.h"

namespace orvane::scene {

// The widest surface: a row of 4-byte pixels must fit a signed 32-bit byte count.
inline constexpr std::uint32_t kMaxPixmapWidth = 0x1FFFFFFF;

class Pixmap {
 public:
  // A fully transparent width x height pixmap, or nothing when a side is 0, the width
  // is above kMaxPixmapWidth, the height above INT32_MAX, or the memory cannot be had.
  [[nodiscard]] static std::optional<Pixmap> create(std::uint32_t width, std::uint32_t height);
  // The same, its pixels left as the reused buffer held them: for a caller that
  // sets every pixel before reading any.
  [[nodiscard]] static std::optional<Pixmap> create_for_overwrite(std::uint32_t width,
                                                                  std::uint32_t height);

  Pixmap(Pixmap&&) noexcept = default;
  Pixmap& operator=(Pixmap&&) noexcept = default;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;
  ~Pixmap();  // gives the buffer back to the thread's pool

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] std::size_t stride_bytes() const { return std::size_t{width_} * 4; }
  [[nodiscard]] std::span<std::uint8_t> bytes() { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] std::uint8_t* row(std::uint32_t y) { return bytes_.data() + y * stride_bytes(); }
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const {
    return bytes_.data() + y * stride_bytes();
  }

  // Sets every byte to 0.
  void clear();

  // Moves the bytes, unchanged, into an image of the same size; nothing if the image
  // refuses them.
  [[nodiscard]] std::optional<model::RgbaImage> into_image() &&;

 private:
  Pixmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes)
      : width_(width), height_(height), bytes_(std::move(bytes)) {}
  static std::optional<Pixmap> allocate(std::uint32_t width, std::uint32_t height, bool zeroed);

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// A rectangle of whole pixels.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The smallest rectangle holding every pixel with a byte other than 0, or nothing for a
// fully transparent pixmap. Lets passes over mostly empty layer surfaces skip the
// empty part exactly.
[[nodiscard]] std::optional<PixelRect> content_bounds(const Pixmap& pixmap);

// An 8-bit coverage mask (0 hides, 255 keeps) of a surface's size, one byte per
// pixel, rows padded to a multiple of 4 bytes as the compositor requires.
class CoverageMask {
 public:
  // An all-zero mask, or nothing on the same terms as Pixmap::create.
  [[nodiscard]] static std::optional<CoverageMask> create(std::uint32_t width,
                                                          std::uint32_t height);

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] std::size_t stride_bytes() const { return stride_; }
  [[nodiscard]] std::uint8_t* row(std::uint32_t y) { return bytes_.data() + y * stride_; }
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const {
    return bytes_.data() + y * stride_;
  }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }

  CoverageMask(CoverageMask&&) noexcept = default;
  CoverageMask& operator=(CoverageMask&&) noexcept = default;
  CoverageMask(const CoverageMask&) = delete;
  CoverageMask& operator=(const CoverageMask&) = delete;
  ~CoverageMask();  // gives the buffer back to the thread's pool

 private:
  CoverageMask(std::uint32_t width, std::uint32_t height, std::size_t stride,
               std::vector<std::uint8_t> bytes)
      : width_(width), height_(height), stride_(stride), bytes_(std::move(bytes)) {}

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// Work buffers. Large ones come from, and go back to, a small per-thread pool (at most
// 6 buffers and 96 MiB per thread), so that per-frame surfaces reuse warm memory.
// Between renders the pools are trimmed (trim_buffer_pools), so that an idle process
// keeps no more than a small reserve.

// What the shared frame pool keeps through a trim: two 1080p RGBA frames.
inline constexpr std::size_t kBufferPoolReserveBytes = std::size_t{16} << 20;

// A buffer of `size` bytes with unspecified contents, or nothing when the memory cannot
// be had (more than the machine's physical memory, or the allocation fails).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> try_allocate(std::size_t size);
// The same, zero-filled.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> try_allocate_zeroed(std::size_t size);
// Whether `bytes` fit in the machine's physical memory at all: Linux overcommits, so a
// larger allocation may succeed and kill the process when its pages are touched.
[[nodiscard]] bool memory_can_hold(std::size_t bytes);
// Hands a buffer that is no longer needed to the pool (small ones are simply freed).
void recycle_buffer(std::vector<std::uint8_t>&& buffer);
// Hands a finished frame's buffer back from the thread that consumed it, for the
// next frame drawn on any thread (a pool shared between threads, same limits).
void recycle_frame_buffer(std::vector<std::uint8_t>&& buffer);
// Empties every thread's pool, idle threads' included, trims the shared frame pool
// to kBufferPoolReserveBytes and hands the freed memory back to the system. Safe
// while other threads draw: only buffers lying in the pools go.
void trim_buffer_pools();
// The bytes every pool holds now, for tests and benchmarks.
[[nodiscard]] std::size_t pooled_buffer_bytes();

}  // namespace orvane::scene
