#include "scene/pixmap.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <new>
#include <stdexcept>

#include <unistd.h>

namespace orvane::scene {

namespace {

// Bytes of physical memory. Linux overcommits: an allocation larger than memory may
// succeed and the process is killed later when the pages are touched, so such sizes
// are refused up front.
std::size_t physical_memory_bytes() {
  static const std::size_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
  }();
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> try_allocate_zeroed(std::size_t size) {
  if (size > physical_memory_bytes()) return std::nullopt;
  try {
    return std::vector<std::uint8_t>(size, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

namespace {

bool valid_surface_size(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxPixmapWidth &&
         height <= static_cast<std::uint32_t>(INT32_MAX);
}

}  // namespace

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (!valid_surface_size(width, height)) return std::nullopt;
  const auto count = model::rgba_byte_count(width, height);
  if (!count) return std::nullopt;
  auto bytes = try_allocate_zeroed(*count);
  if (!bytes) return std::nullopt;
  return Pixmap(width, height, std::move(*bytes));
}

void Pixmap::clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

std::optional<model::RgbaImage> Pixmap::into_image() && {
  auto image = model::RgbaImage::from_bytes(width_, height_, std::move(bytes_));
  width_ = 0;
  height_ = 0;
  if (!image) return std::nullopt;
  return std::move(*image);
}

std::optional<CoverageMask> CoverageMask::create(std::uint32_t width, std::uint32_t height) {
  if (!valid_surface_size(width, height)) return std::nullopt;
  const std::size_t stride = (std::size_t{width} + 3) / 4 * 4;
  auto bytes = try_allocate_zeroed(stride * height);
  if (!bytes) return std::nullopt;
  return CoverageMask(width, height, stride, std::move(*bytes));
}

}  // namespace orvane::scene
