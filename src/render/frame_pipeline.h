// The frame pipeline: frames are drawn, fitted to the output size, brought to
// FFmpeg's input format and written to FFmpeg's standard input strictly in
// frame order by the calling thread, with progress after each written frame.
// In parallel (render_frames_to_pipe), frames are drawn on a worker pool built
// for one render, at most as many in flight as there are workers, and frames
// that finish early wait in an ordered map; one at a time
// (render_frames_in_turn), each is drawn on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "base/process.h"
#include "model/render_error.h"
#include "render/ffmpeg_args.h"
#include "render/frame_source.h"
#include "render/render_options.h"

namespace orvane::render {

// What the jobs and the writer of one render share.
struct PipelineContext {
  const RenderOptions& options;  // frame_start, frame_step, callbacks
  Clock::time_point start;       // the writer's start instant (time-out)
  const FrameDrawer& draw;
  OutputSize output;  // frames are brought to this size before writing
  // What the jobs hand the writer: the fitted RGBA bytes, or those converted
  // to yuv420p on the job's thread (FFmpeg's input format, ffmpeg_args.h).
  InputPixelFormat format = InputPixelFormat::Rgba;
};

// A render's use of the buffer pools (scene/pixmap.h), for its lifetime. While
// any use lives, the buffers that drawing gives back stay pooled for the next
// frame; when the last one ends, the pools are trimmed (scene::trim_buffer_pools),
// so the render's threads, the caller's included, go idle holding no frame
// buffers and the process keeps only the pools' small reserve. Renders running
// at once share one count: the pools are trimmed only when the last of them
// ends, never under a render that is still drawing. Every writer holds one,
// still or video, whichever thread draws.
class BufferPoolUse {
 public:
  BufferPoolUse();
  ~BufferPoolUse();
  BufferPoolUse(const BufferPoolUse&) = delete;
  BufferPoolUse& operator=(const BufferPoolUse&) = delete;
};

// The worker pool of one render: a task arena of exactly `workers` threads.
//
// oneTBB's worker threads serve the whole process, and a process-wide setting
// caps how many there are (global_control's max_allowed_parallelism: the
// smallest live setting holds; by default one thread a core). An arena asking
// for more workers than the cap gets fewer, so every live RenderPool leases its
// count: one setting, shared by all of them, allows the workers of every live
// pool plus one. Renders running at once then each keep their own count, and
// neither caps nor lowers the other's. When the last pool ends, the setting goes
// (the default holds again). A pool is a use of the buffer pools: the last use
// to end trims them.
class RenderPool {
 public:
  // `workers` is at least 1. Throws what oneTBB throws when the arena cannot be
  // built.
  explicit RenderPool(std::size_t workers);
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  [[nodiscard]] tbb::task_arena& arena() { return arena_; }

 private:
  // This pool's share of the process-wide worker limit, for its lifetime.
  class Lease {
   public:
    explicit Lease(std::size_t workers);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    std::size_t workers_;
  };

  BufferPoolUse buffers_;  // first: it ends last, after the arena
  Lease lease_;            // before the arena: it is released after the arena has ended
  tbb::task_arena arena_;
};

// Writes frame_count frames (in context.format) to `ffmpeg_stdin` in order, starting jobs on
// `pool` (which runs `workers` threads). Returns after every started job has
// finished. A frame whose drawing runs out of memory fails the render with
// out_of_memory_error(frame); any other C++ exception of a job, or of the
// writer's own work, is rethrown here after that.
[[nodiscard]] std::expected<void, model::RenderError> render_frames_to_pipe(
    tbb::task_arena& pool, std::uint32_t frame_count, std::size_t workers,
    const PipelineContext& context, int ffmpeg_stdin);

// The same stream with one frame in flight: each frame is drawn on the calling
// thread once the previous one has been written and reported. A drawing that
// runs out of memory fails as above; a drawer's other C++ exception propagates.
[[nodiscard]] std::expected<void, model::RenderError> render_frames_in_turn(
    std::uint32_t frame_count, const PipelineContext& context, int ffmpeg_stdin);

// The bytes unchanged when the size already matches, else resized with
// Lanczos-3 (premultiplied channels resized as they are). ImageEncode
// "rendered RGBA buffer has an invalid length" when `bytes` is short, "failed to
// allocate the fitted frame" when its memory cannot be had.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, model::RenderError> fit_rendered_frame(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t target_width, std::uint32_t target_height);

// An allocation that fails (std::bad_alloc) anywhere in a render becomes the
// render's error, never a terminate or an exception that leaves the render:
// while frame `frame` was drawn, Frame "Failed to render frame {}: out of
// memory"; elsewhere in a writer, ImageEncode "Image encode error: out of
// memory"; elsewhere in the driver, its failure text is kOutOfMemoryText.
inline constexpr std::string_view kOutOfMemoryText = "out of memory";
[[nodiscard]] model::RenderError out_of_memory_error(std::optional<std::uint32_t> frame = std::nullopt);

// ImageEncode "FFmpeg pipe write error: {}" for a write_all() failure.
model::RenderError pipe_write_error(const base::WriteResult& failed);

// Logical processors available to this process (sched_getaffinity), or 4 when
// that cannot be determined.
std::size_t default_worker_count();

}  // namespace orvane::render
