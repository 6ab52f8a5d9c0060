#include "scene/pixmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::scene {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A thread that fills its own pool and then stays alive, idle, until told to end:
// a worker left behind by a render.
class IdleThreadWithPool {
 public:
  explicit IdleThreadWithPool(std::vector<std::size_t> sizes)
      : thread_([this, sizes] {
          std::vector<std::vector<std::uint8_t>> buffers;
          for (std::size_t size : sizes) buffers.push_back(std::move(*try_allocate(size)));
          for (auto& buffer : buffers) recycle_buffer(std::move(buffer));
          std::unique_lock lock(mutex_);
          filled_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return end_; });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return filled_; });
  }
  ~IdleThreadWithPool() { end(); }
  void end() {
    {
      std::lock_guard lock(mutex_);
      end_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool filled_ = false, end_ = false;
  std::thread thread_;
};

TEST(BufferPools, TrimEmptiesIdleThreadsPoolsAndKeepsTheSharedReserve) {
  trim_buffer_pools();
  const std::size_t start = pooled_buffer_bytes();
  ASSERT_LE(start, kBufferPoolReserveBytes);

  // Buffers of at most half a frame's size, which the shared pool's frames do not serve.
  IdleThreadWithPool idle({1 * kMiB, 2 * kMiB, 3 * kMiB});
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(std::move(*try_allocate(8 * kMiB)));
  for (auto& frame : frames) recycle_frame_buffer(std::move(frame));
  EXPECT_GE(pooled_buffer_bytes(), 6 * kMiB + 3 * 8 * kMiB);

  trim_buffer_pools();
  // The idle thread's pool is empty; of the three frames the shared pool keeps what
  // fits the reserve, two.
  EXPECT_EQ(pooled_buffer_bytes(), 2 * 8 * kMiB);

  // The pools serve as before: the next frame reuses a kept buffer, cleared on request.
  auto frame = try_allocate_zeroed(8 * kMiB);
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::count(frame->begin(), frame->end(), 0), std::ptrdiff_t(8 * kMiB));
  EXPECT_EQ(pooled_buffer_bytes(), 8 * kMiB);
  recycle_buffer(std::move(*frame));
  trim_buffer_pools();
}

TEST(BufferPools, AThreadsPoolLeavesWithTheThread) {
  trim_buffer_pools();
  const std::size_t start = pooled_buffer_bytes();
  {
    IdleThreadWithPool idle({1 * kMiB, 3 * kMiB});
    EXPECT_EQ(pooled_buffer_bytes(), start + 4 * kMiB);
    idle.end();
    EXPECT_EQ(pooled_buffer_bytes(), start);
  }
  // No pool of an ended thread is left to trim.
  trim_buffer_pools();
  EXPECT_LE(pooled_buffer_bytes(), kBufferPoolReserveBytes);
}

}  // namespace
}  // namespace orvane::scene
