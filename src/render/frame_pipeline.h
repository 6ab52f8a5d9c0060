// The native frame pipeline: frames are drawn in parallel on a worker pool
// built for one render and written to FFmpeg's standard input strictly in
// frame order by the calling thread, with progress after each written frame.
// At most as many frames are in flight as there are workers; frames that finish
// early wait in an ordered map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "model/render_error.h"
#include "model/rgba_image.h"
#include "render/ffmpeg_args.h"
#include "render/render_options.h"

namespace orvane::render {

// Draws one composition frame (absolute frame number) at the render's drawing
// size: premultiplied RGBA. Called from several pool threads at once.
using FrameDrawer = std::function<std::expected<model::RgbaImage, model::RenderError>(std::uint32_t)>;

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

// The worker pool of one render: a task arena of exactly `workers` threads.
//
// oneTBB's worker threads serve the whole process, and a process-wide setting
// caps how many there are (global_control's max_allowed_parallelism: the
// smallest live setting holds; by default one thread a core). An arena asking
// for more workers than the cap gets fewer, so every live RenderPool leases its
// count: one setting, shared by all of them, allows the workers of every live
// pool plus one. Renders running at once then each keep their own count, and
// neither caps nor lowers the other's. When the last pool ends, the setting goes
// (the default holds again) and the buffer pools are trimmed
// (scene::trim_buffer_pools): the render's threads go idle holding no frame
// buffers, and the process keeps only the pools' small reserve.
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

  Lease lease_;  // before the arena: it is released after the arena has ended
  tbb::task_arena arena_;
};

// Writes frame_count frames (in context.format) to `ffmpeg_stdin` in order, starting jobs on
// `pool` (which runs `workers` threads). Returns after every started job has
// finished. A job's C++ exception is rethrown here after that.
[[nodiscard]] std::expected<void, model::RenderError> render_frames_to_pipe(
    tbb::task_arena& pool, std::uint32_t frame_count, std::size_t workers,
    const PipelineContext& context, int ffmpeg_stdin);

// The bytes unchanged when the size already matches, else resized with
// Lanczos-3 (premultiplied channels resized as they are). ImageEncode
// "rendered RGBA buffer has an invalid length" when `bytes` is short, "failed to
// allocate the fitted frame" when its memory cannot be had.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, model::RenderError> fit_rendered_frame(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t target_width, std::uint32_t target_height);

// ImageEncode "FFmpeg pipe write error: {}" for a write_all() failure.
model::RenderError pipe_write_error(int error);

// Logical processors available to this process (sched_getaffinity), or 4 when
// that cannot be determined.
std::size_t default_worker_count();

}  // namespace orvane::render
