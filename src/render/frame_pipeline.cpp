#include "render/frame_pipeline.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

#include "base/parallelism.h"
#include "base/process.h"
#include "base/resample.h"
#include "base/saturating.h"
#include "base/yuv420p.h"
#include "scene/pixmap.h"

namespace orvane::render {

using model::RenderError;

namespace {

using FrameBytes = std::vector<std::uint8_t>;

// What a job sends the writer: its frame, its error, or its C++ exception.
struct RenderedFrame {
  std::uint32_t index = 0;
  std::variant<FrameBytes, RenderError, std::exception_ptr> outcome;
};

// An unbounded channel; messages sent after close() are dropped. A job whose
// message cannot be queued (no memory for it) reports through fail(), which
// allocates nothing, so the writer never waits for a message that cannot come.
class FrameChannel {
 public:
  void send(RenderedFrame message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }
  void fail(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(failure);
    }
    ready_.notify_one();
  }
  // The next message; once the queue is empty, the failure if there is one.
  RenderedFrame receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || failure_; });
    if (queue_.empty()) return RenderedFrame{0, failure_};
    RenderedFrame message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RenderedFrame> queue_;
  std::exception_ptr failure_;
  bool closed_ = false;
};

struct SharedState {
  FrameChannel channel;
  std::atomic<bool> stop{false};
};

// The fitted frame in the writer's format. The RGBA buffer goes back to this
// worker's pool for its next frame; the converted one comes from the pool and
// returns to it through the writer.
std::expected<FrameBytes, RenderError> to_output_format(FrameBytes rgba, OutputSize size,
                                                        InputPixelFormat format) {
  switch (format) {
    case InputPixelFormat::Rgba:
      return rgba;
    case InputPixelFormat::Yuv420p: {
      auto yuv = scene::try_allocate(base::yuv420p_byte_count(size.width, size.height));
      if (!yuv)
        return std::unexpected(RenderError::image_encode("failed to allocate a yuv420p frame"));
      base::rgba_to_yuv420p(rgba, size.width, size.height, *yuv);
      scene::recycle_buffer(std::move(rgba));
      return std::move(*yuv);
    }
  }
  std::unreachable();
}

std::uint32_t frame_number(const PipelineContext& ctx, std::uint32_t index) {
  return ctx.options.frame_start + index * ctx.options.frame_step;
}

// Frame `index` of the render drawn, fitted to the output size and in the
// writer's format.
std::expected<FrameBytes, RenderError> draw_fitted_frame(const PipelineContext& ctx, std::uint32_t index) {
  if (auto stop = stop_requested(ctx.options.callbacks, ctx.start)) return std::unexpected(*stop);
  auto image = ctx.draw(frame_number(ctx, index));
  // First: a drawing stopped by the cancel (a script ended, a wait given up)
  // fails with its own error, which is the cancel's.
  if (auto stop = stop_requested(ctx.options.callbacks, ctx.start)) return std::unexpected(*stop);
  if (!image) return std::unexpected(std::move(image.error()));
  FrameBytes rgba;
  if (image->width() == ctx.output.width && image->height() == ctx.output.height) {
    rgba = std::move(*image).take_bytes();
  } else {
    auto fitted = fit_rendered_frame(image->bytes(), image->width(), image->height(),
                                     ctx.output.width, ctx.output.height);
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    scene::recycle_buffer(std::move(*image).take_bytes());
    rgba = std::move(*fitted);
  }
  return to_output_format(std::move(rgba), ctx.output, ctx.format);
}

// draw_fitted_frame() with a failed allocation made the frame's error.
std::expected<FrameBytes, RenderError> draw_frame(const PipelineContext& ctx, std::uint32_t index) {
  try {
    return draw_fitted_frame(ctx, index);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error(frame_number(ctx, index)));
  }
}

// A pool job: draw_frame() with its other C++ exceptions caught, for the writer.
std::variant<FrameBytes, RenderError, std::exception_ptr> draw_job(const PipelineContext& ctx,
                                                                    std::uint32_t index) {
  try {
    auto bytes = draw_frame(ctx, index);
    if (!bytes) return std::move(bytes.error());
    return std::move(*bytes);
  } catch (...) {
    return std::current_exception();
  }
}

// Writes frame `index` of the render and reports it; its buffer goes to the
// shared pool for the next frame drawn on any thread.
std::expected<void, RenderError> write_frame(const PipelineContext& ctx, std::uint32_t index,
                                             std::uint32_t frame_count, FrameBytes bytes,
                                             int ffmpeg_stdin) {
  const RenderCallbacks& callbacks = ctx.options.callbacks;
  if (auto stop = stop_requested(callbacks, ctx.start)) return std::unexpected(*stop);
  if (const base::WriteResult written = base::write_all(ffmpeg_stdin, std::as_bytes(std::span(bytes)));
      !written.written())
    return std::unexpected(pipe_write_error(written));
  const model::ProgressEvent event{index + 1, frame_count, frame_number(ctx, index)};
  if (callbacks.on_progress && *callbacks.on_progress) (*callbacks.on_progress)(event);
  if (callbacks.on_encode && *callbacks.on_encode) (*callbacks.on_encode)(index + 1, frame_count);
  scene::recycle_frame_buffer(std::move(bytes));
  return {};
}

// The largest arena a render builds; a larger count asks for more threads than
// any system runs.
constexpr std::size_t kMaxPoolWorkers = std::size_t{1} << 20;

// The workers every live render pool leases, and the one setting that allows them.
struct WorkerLimit {
  std::mutex lock;
  std::size_t pools = 0;
  std::size_t workers = 0;
  std::unique_ptr<tbb::global_control> control;

  // Sets the cap to allow the leased workers beside one waiting thread, never
  // below the default. The new setting is made before the old one goes: while
  // both live the smaller holds, so the cap never falls below either value.
  void apply() {
    std::unique_ptr<tbb::global_control> next;
    const std::size_t wanted = base::saturating_add(workers, std::size_t{1});
    if (pools > 0 && wanted > static_cast<std::size_t>(tbb::info::default_concurrency()))
      next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, wanted);
    control = std::move(next);
  }
};

WorkerLimit& worker_limit() {
  static WorkerLimit limit;
  return limit;
}

// The live uses of the buffer pools.
struct BufferPoolUses {
  std::mutex lock;
  std::size_t live = 0;
};

BufferPoolUses& buffer_pool_uses() {
  static BufferPoolUses uses;
  return uses;
}

}  // namespace

BufferPoolUse::BufferPoolUse() {
  BufferPoolUses& uses = buffer_pool_uses();
  std::lock_guard guard(uses.lock);
  ++uses.live;
}

BufferPoolUse::~BufferPoolUse() {
  BufferPoolUses& uses = buffer_pool_uses();
  // Under the lock: no render starts while the pools are being emptied.
  std::lock_guard guard(uses.lock);
  if (--uses.live == 0) scene::trim_buffer_pools();
}

RenderPool::Lease::Lease(std::size_t workers) : workers_(workers) {
  WorkerLimit& limit = worker_limit();
  std::lock_guard guard(limit.lock);
  ++limit.pools;
  limit.workers += workers_;
  try {
    limit.apply();
  } catch (...) {
    --limit.pools;
    limit.workers -= workers_;
    throw;
  }
}

RenderPool::Lease::~Lease() {
  WorkerLimit& limit = worker_limit();
  std::lock_guard guard(limit.lock);
  --limit.pools;
  limit.workers -= workers_;
  try {
    limit.apply();
  } catch (...) {
    // The old setting stays: a cap too high for a while is harmless.
  }
}

RenderPool::RenderPool(std::size_t workers)
    : lease_(std::min(workers, kMaxPoolWorkers)),
      arena_(static_cast<int>(std::min(workers, kMaxPoolWorkers)), 0) {
  arena_.initialize();
}

RenderError out_of_memory_error(std::optional<std::uint32_t> frame) {
  if (frame) return RenderError::frame_failed(*frame, std::string(kOutOfMemoryText));
  return RenderError::image_encode(std::string(kOutOfMemoryText));
}

RenderError pipe_write_error(const base::WriteResult& failed) {
  return RenderError::image_encode("FFmpeg pipe write error: " + base::write_error_text(failed));
}

std::size_t default_worker_count() { return base::available_parallelism().value_or(4); }

std::expected<FrameBytes, RenderError> fit_rendered_frame(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::uint32_t target_width,
                                                          std::uint32_t target_height) {
  if (width == target_width && height == target_height)
    return FrameBytes(bytes.begin(), bytes.end());
  auto needed = model::rgba_byte_count(width, height);
  if (!needed || bytes.size() < *needed)
    return std::unexpected(RenderError::image_encode("rendered RGBA buffer has an invalid length"));
  auto out_size = model::rgba_byte_count(target_width, target_height);
  if (!out_size)
    return std::unexpected(
        RenderError::image_encode("render scale produces dimensions outside the supported range"));
  if (*out_size == 0) return FrameBytes{};
  if (width == 0 || height == 0) return FrameBytes(*out_size);  // nothing to sample: transparent
  // Every byte is written: a pooled buffer (the previous frame's) serves.
  auto out = scene::try_allocate(*out_size);
  if (!out) return std::unexpected(RenderError::image_encode("failed to allocate the fitted frame"));
  base::resize_rgba(bytes.first(*needed), width, height, target_width, target_height,
                    base::ResampleFilter::kLanczos3, *out);
  return std::move(*out);
}

std::expected<void, RenderError> render_frames_to_pipe(tbb::task_arena& pool,
                                                       std::uint32_t frame_count,
                                                       std::size_t workers,
                                                       const PipelineContext& ctx,
                                                       int ffmpeg_stdin) {
  // Shared with the jobs; it lives until the last job has finished (below).
  auto shared = std::make_shared<SharedState>();
  tbb::task_group jobs;
  auto start_job = [&](std::uint32_t index) {
    pool.execute([&jobs, shared, &ctx, index] {
      jobs.run([shared, &ctx, index] {
        if (shared->stop.load()) return;
        try {
          shared->channel.send(RenderedFrame{index, draw_job(ctx, index)});
        } catch (...) {
          shared->channel.fail(std::current_exception());
        }
      });
    });
  };

  const std::uint32_t initial = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({workers, std::numeric_limits<std::uint32_t>::max(), frame_count}));
  std::uint32_t started = 0;

  std::map<std::uint32_t, FrameBytes> early;
  std::exception_ptr fatal;
  std::expected<void, RenderError> result;
  std::uint32_t next = 0;
  try {
  // Inside: a job that cannot be started (no memory for it) ends the render
  // after the jobs already started, like any other failure.
  for (; started < initial; ++started) start_job(started);
  while (next < frame_count) {
    auto ready = early.find(next);
    if (ready != early.end()) {
      FrameBytes bytes = std::move(ready->second);
      early.erase(ready);
      result = write_frame(ctx, next, frame_count, std::move(bytes), ffmpeg_stdin);
      if (!result) break;
      if (started < frame_count) start_job(started++);
      ++next;
      continue;
    }
    RenderedFrame message = shared->channel.receive();
    const bool drawn = std::visit(
        [&](auto& outcome) {
          using Outcome = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<Outcome, FrameBytes>) {
            early[message.index] = std::move(outcome);
            return true;
          } else if constexpr (std::is_same_v<Outcome, RenderError>) {
            result = std::unexpected(std::move(outcome));
            return false;
          } else {
            static_assert(std::is_same_v<Outcome, std::exception_ptr>);
            fatal = std::move(outcome);
            return false;
          }
        },
        message.outcome);
    if (!drawn) break;
  }
  } catch (...) {
    // An observer threw, or the writer's own work ran out of memory: clean up
    // as for any failure, then pass it on.
    fatal = std::current_exception();
  }

  early.clear();
  shared->channel.close();
  shared->stop.store(true);
  pool.execute([&jobs] { jobs.wait(); });
  if (fatal) std::rethrow_exception(fatal);
  return result;
}

std::expected<void, RenderError> render_frames_in_turn(std::uint32_t frame_count,
                                                       const PipelineContext& ctx,
                                                       int ffmpeg_stdin) {
  for (std::uint32_t index = 0; index < frame_count; ++index) {
    auto bytes = draw_frame(ctx, index);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto written = write_frame(ctx, index, frame_count, std::move(*bytes), ffmpeg_stdin); !written)
      return written;
  }
  return {};
}

}  // namespace orvane::render
