#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/frame_pipeline.h"
#include "scene/pixmap.h"

namespace orvane::render {
namespace {

// Counts tasks that are running at the same moment: each arrives and waits until
// `expected` have arrived, or gives up after a generous time.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t expected) : expected_(expected) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_.notify_all();
    all_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                    [this] { return arrived_ >= expected_; });
  }
  [[nodiscard]] bool complete() {
    std::lock_guard lock(mutex_);
    return arrived_ >= expected_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  std::size_t expected_;
  std::size_t arrived_ = 0;
};

std::size_t active_worker_limit() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

// Two renders at once, each asking for more workers than the machine has cores
// (the case where the process-wide cap bites): every task of both runs at the same
// moment, so each pool has its whole count however the other is set. A cap set per
// pool would let the smaller setting hold for both and leave tasks waiting.
TEST(RenderPool, ConcurrentPoolsEachKeepTheirWholeCount) {
  const auto cores = static_cast<std::size_t>(tbb::info::default_concurrency());
  const std::size_t workers[] = {cores + 1, cores + 2};
  Rendezvous all(workers[0] + workers[1]);
  {
    RenderPool first(workers[0]), second(workers[1]);
    EXPECT_GE(active_worker_limit(), workers[0] + workers[1] + 1);
    std::vector<std::thread> renders;
    for (auto [pool, count] : {std::pair{&first, workers[0]}, std::pair{&second, workers[1]}}) {
      // Init-captures: clang before 16 cannot capture a structured binding itself.
      renders.emplace_back([pool = pool, count = count, &all] {
        tbb::task_group tasks;
        pool->arena().execute([&] {
          for (std::size_t i = 0; i < count; ++i) tasks.run([&all] { all.arrive(); });
          tasks.wait();
        });
      });
    }
    for (auto& render : renders) render.join();
    EXPECT_TRUE(all.complete());
  }
  // With no pool left the default holds again.
  EXPECT_EQ(active_worker_limit(), cores);
}

// The buffers a render's threads pooled are gone when its pool ends, though those
// threads stay alive and idle in the scheduler.
TEST(RenderPool, EndingTheLastPoolTrimsTheBufferPools) {
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  {
    RenderPool pool(4);
    Rendezvous all(4);  // four threads at once: four pools filled
    tbb::task_group tasks;
    pool.arena().execute([&] {
      for (int i = 0; i < 4; ++i)
        tasks.run([&all] {
          std::vector<std::vector<std::uint8_t>> buffers;
          for (int k = 0; k < 3; ++k) buffers.push_back(std::move(*scene::try_allocate(kBuffer)));
          for (auto& buffer : buffers) scene::recycle_buffer(std::move(buffer));
          all.arrive();
        });
      tasks.wait();
    });
    ASSERT_TRUE(all.complete());
    EXPECT_GE(scene::pooled_buffer_bytes(), 4 * 3 * kBuffer);
  }
  EXPECT_LE(scene::pooled_buffer_bytes(), scene::kBufferPoolReserveBytes);
}

}  // namespace
}  // namespace orvane::render
