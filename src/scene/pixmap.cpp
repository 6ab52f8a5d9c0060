#include "scene/pixmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/parallelism.h"

namespace orvane::scene {

namespace {

// Bytes of physical memory.
std::size_t physical_memory_bytes() {
  static const std::size_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
  }();
  return bytes;
}

// Large buffers given up by surfaces and passes are kept per thread and handed out
// again: a layer, mask or blur per frame then costs clearing warm memory instead of
// faulting in fresh pages from the kernel, which also serialises threads.
class BufferPool {
 public:
  explicit BufferPool(std::size_t max_buffers) : max_buffers_(max_buffers) {}

  std::optional<std::vector<std::uint8_t>> take(std::size_t size) {
    // The smallest buffer that fits and wastes at most half of itself.
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      const std::size_t capacity = it->capacity();
      if (capacity < size || capacity / 2 > size) continue;
      if (best == free_.end() || capacity < best->capacity()) best = it;
    }
    if (best == free_.end()) return std::nullopt;
    std::vector<std::uint8_t> buffer = std::move(*best);
    free_.erase(best);
    bytes_ -= buffer.capacity();
    return buffer;
  }

  void give(std::vector<std::uint8_t>&& buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kMinPooledBytes || capacity > kMaxPooledBytes) return;
    bytes_ += capacity;
    free_.push_back(std::move(buffer));
    // Over the limits the smallest buffers go first: they are the cheapest to make again.
    while (free_.size() > max_buffers_ || bytes_ > kMaxPooledBytes) {
      auto smallest = std::min_element(free_.begin(), free_.end(), [](const auto& a, const auto& b) {
        return a.capacity() < b.capacity();
      });
      bytes_ -= smallest->capacity();
      free_.erase(smallest);
    }
  }

  // Frees buffers, the largest first, until the pool holds at most `max_bytes`.
  void trim(std::size_t max_bytes) {
    while (bytes_ > max_bytes) {
      auto largest = std::max_element(free_.begin(), free_.end(), [](const auto& a, const auto& b) {
        return a.capacity() < b.capacity();
      });
      bytes_ -= largest->capacity();
      free_.erase(largest);
    }
  }

  [[nodiscard]] std::size_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t kMinPooledBytes = std::size_t{64} << 10;
  static constexpr std::size_t kMaxPooledBytes = std::size_t{96} << 20;

  std::size_t max_buffers_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t bytes_ = 0;
};

// A thread's pool, with a lock for the one other thread that may reach it:
// trim_buffer_pools, which empties the pools of threads that have gone idle (a
// worker thread may never draw again, and never touch its pool again, after a
// render). The lock is uncontended but for that moment.
struct ThreadPool {
  std::mutex lock;
  BufferPool pool{6};
};

// Every live thread's pool. Never destroyed: threads of the task scheduler may
// end after static objects are gone, and each unregisters its pool as it ends.
struct ThreadPoolList {
  std::mutex lock;
  std::vector<ThreadPool*> pools;
};

ThreadPoolList& thread_pool_list() {
  static auto* const list = new ThreadPoolList;
  return *list;
}

// The calling thread's pool, registered in the list for the thread's lifetime.
class RegisteredPool {
 public:
  RegisteredPool() {
    ThreadPoolList& list = thread_pool_list();
    std::lock_guard guard(list.lock);
    list.pools.push_back(&pool_);
  }
  ~RegisteredPool() {
    ThreadPoolList& list = thread_pool_list();
    std::lock_guard guard(list.lock);
    std::erase(list.pools, &pool_);
  }
  RegisteredPool(const RegisteredPool&) = delete;
  RegisteredPool& operator=(const RegisteredPool&) = delete;
  ThreadPool& pool() { return pool_; }

 private:
  ThreadPool pool_;
};

ThreadPool& thread_pool() {
  thread_local RegisteredPool registered;
  return registered.pool();
}

std::optional<std::vector<std::uint8_t>> take_thread_buffer(std::size_t size) {
  ThreadPool& own = thread_pool();
  std::lock_guard guard(own.lock);
  return own.pool.take(size);
}

// Finished frames are drawn on worker threads but released on the thread that
// writes them out; their buffers come back here so that the next frame on any
// worker reuses them instead of mapping and faulting in fresh pages. A render
// keeps about one frame a core in flight, and finished frames come back in
// bursts: room for two a core keeps a burst from being freed only to be
// allocated again.
struct SharedFramePool {
  std::mutex lock;
  BufferPool pool{std::max<std::size_t>(6, 2 * base::available_parallelism().value_or(4))};
};

// Never destroyed, for the reason the thread-pool list is not: a frame may be
// released, and its buffer recycled here, on a thread of the task scheduler
// that ends after static objects are gone.
SharedFramePool& shared_frame_pool() {
  static auto* const shared = new SharedFramePool;
  return *shared;
}

std::optional<std::vector<std::uint8_t>> take_shared_frame_buffer(std::size_t size) {
  SharedFramePool& shared = shared_frame_pool();
  std::lock_guard guard(shared.lock);
  return shared.pool.take(size);
}

}  // namespace

bool memory_can_hold(std::size_t bytes) { return bytes <= physical_memory_bytes(); }

namespace {

// A zero-filled buffer of `size` bytes, newly allocated. One of a frame's size is
// asked to be backed by huge pages before its first touch (where the system
// grants them on request): a 1080p frame then faults in a handful of pages
// instead of two thousand, which in a virtual machine costs more than drawing it.
std::vector<std::uint8_t> fresh_buffer(std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size);
  if (size >= kHugePage) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + size) / page * page;
    // Only advice: where it is refused the buffer is made of ordinary pages.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
  buffer.resize(size);
  return buffer;
}

// A buffer of `size` bytes, from this thread's pool, else from the shared frame pool,
// else freshly allocated (and then zero-filled, as a vector is made). `fresh` tells
// which. Nothing when the memory cannot be had.
std::optional<std::vector<std::uint8_t>> allocate(std::size_t size, bool& fresh) {
  fresh = false;
  if (!memory_can_hold(size)) return std::nullopt;
  try {
    auto pooled = take_thread_buffer(size);
    if (!pooled) pooled = take_shared_frame_buffer(size);
    if (pooled) {
      pooled->resize(size);
      return pooled;
    }
    fresh = true;
    return fresh_buffer(size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> try_allocate(std::size_t size) {
  bool fresh = false;
  return allocate(size, fresh);
}

std::optional<std::vector<std::uint8_t>> try_allocate_zeroed(std::size_t size) {
  bool fresh = false;
  auto buffer = allocate(size, fresh);
  // A fresh vector is zero-filled already; only a reused one needs clearing.
  if (buffer && !fresh) std::fill(buffer->begin(), buffer->end(), std::uint8_t{0});
  return buffer;
}

void recycle_buffer(std::vector<std::uint8_t>&& buffer) {
  ThreadPool& own = thread_pool();
  std::lock_guard guard(own.lock);
  own.pool.give(std::move(buffer));
}

void recycle_frame_buffer(std::vector<std::uint8_t>&& buffer) {
  SharedFramePool& shared = shared_frame_pool();
  std::lock_guard guard(shared.lock);
  shared.pool.give(std::move(buffer));
}

namespace {

// Calls f on every live thread's pool, under its lock.
template <typename F>
void for_each_thread_pool(F f) {
  ThreadPoolList& list = thread_pool_list();
  std::lock_guard guard(list.lock);
  for (ThreadPool* pool : list.pools) {
    std::lock_guard pool_guard(pool->lock);
    f(pool->pool);
  }
}

}  // namespace

void trim_buffer_pools() {
  for_each_thread_pool([](BufferPool& pool) { pool.trim(0); });
  {
    SharedFramePool& shared = shared_frame_pool();
    std::lock_guard guard(shared.lock);
    shared.pool.trim(kBufferPoolReserveBytes);
  }
  // Most freed buffers lie inside the allocator's heaps, where freeing keeps
  // their pages: glibc raises its threshold for mapping a block on its own to
  // the size of the first large block freed, so later frame-sized buffers come
  // from the heaps. This hands those pages back to the system.
  ::malloc_trim(0);
}

std::size_t pooled_buffer_bytes() {
  std::size_t bytes = 0;
  for_each_thread_pool([&bytes](const BufferPool& pool) { bytes += pool.bytes(); });
  SharedFramePool& shared = shared_frame_pool();
  std::lock_guard guard(shared.lock);
  return bytes + shared.pool.bytes();
}

namespace {

bool valid_surface_size(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxPixmapWidth &&
         height <= static_cast<std::uint32_t>(INT32_MAX);
}

}  // namespace

std::optional<Pixmap> Pixmap::allocate(std::uint32_t width, std::uint32_t height, bool zeroed) {
  if (!valid_surface_size(width, height)) return std::nullopt;
  const auto count = model::rgba_byte_count(width, height);
  if (!count) return std::nullopt;
  auto bytes = zeroed ? try_allocate_zeroed(*count) : try_allocate(*count);
  if (!bytes) return std::nullopt;
  return Pixmap(width, height, std::move(*bytes));
}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  return allocate(width, height, true);
}

std::optional<Pixmap> Pixmap::create_for_overwrite(std::uint32_t width, std::uint32_t height) {
  return allocate(width, height, false);
}

Pixmap::~Pixmap() { recycle_buffer(std::move(bytes_)); }

void Pixmap::clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

std::optional<model::RgbaImage> Pixmap::into_image() && {
  auto image = model::RgbaImage::from_bytes(width_, height_, std::move(bytes_));
  width_ = 0;
  height_ = 0;
  if (!image) return std::nullopt;
  return std::move(*image);
}

CoverageMask::~CoverageMask() { recycle_buffer(std::move(bytes_)); }

namespace {

std::uint64_t word_at(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Index of the first non-zero byte in [begin, end), or `end`.
std::size_t first_non_zero(const std::uint8_t* bytes, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  while (i + 8 <= end && word_at(bytes + i) == 0) i += 8;
  while (i < end && bytes[i] == 0) ++i;
  return i;
}

// Index of the last non-zero byte in [begin, end), or `begin` - 1 (wrapping) when none.
std::size_t last_non_zero(const std::uint8_t* bytes, std::size_t begin, std::size_t end) {
  std::size_t i = end;
  while (i >= begin + 8 && word_at(bytes + i - 8) == 0) i -= 8;
  while (i > begin && bytes[i - 1] == 0) --i;
  return i - 1;
}

}  // namespace

std::optional<PixelRect> content_bounds(const Pixmap& pixmap) {
  const std::size_t stride = pixmap.stride_bytes();
  std::uint32_t top = 0;
  while (top < pixmap.height() && first_non_zero(pixmap.row(top), 0, stride) == stride) ++top;
  if (top == pixmap.height()) return std::nullopt;
  std::uint32_t bottom = pixmap.height() - 1;
  while (first_non_zero(pixmap.row(bottom), 0, stride) == stride) --bottom;
  // Columns: each row only needs to look left of the leftmost content found so far and
  // right of the rightmost.
  std::size_t left = stride;  // in bytes
  std::size_t right = 0;      // one past the last non-zero byte
  for (std::uint32_t y = top; y <= bottom; ++y) {
    const std::uint8_t* row = pixmap.row(y);
    left = first_non_zero(row, 0, left);
    if (right < stride) {
      const std::size_t last = last_non_zero(row, right, stride);
      if (last + 1 > right && last < stride) right = last + 1;
    }
  }
  const std::uint32_t x0 = static_cast<std::uint32_t>(left / 4);
  const std::uint32_t x1 = static_cast<std::uint32_t>((right + 3) / 4);
  return PixelRect{x0, top, x1 - x0, bottom - top + 1};
}

std::optional<CoverageMask> CoverageMask::create(std::uint32_t width, std::uint32_t height) {
  if (!valid_surface_size(width, height)) return std::nullopt;
  const std::size_t stride = (std::size_t{width} + 3) / 4 * 4;
  auto bytes = try_allocate_zeroed(stride * height);
  if (!bytes) return std::nullopt;
  return CoverageMask(width, height, stride, std::move(*bytes));
}

}  // namespace orvane::scene
