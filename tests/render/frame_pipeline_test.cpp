#include "render/frame_pipeline.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "base/process.h"

namespace orvane::render {
namespace {

// A pipe standing in for FFmpeg's input, read to the end on its own thread.
struct FakeEncoder {
  static std::array<int, 2> make_pipe() {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(::pipe(fds.data()), 0);
    return fds;
  }
  std::array<int, 2> fds = make_pipe();
  base::UniqueFd write_end{fds[1]};
  base::StreamDrainer reader{base::UniqueFd(fds[0])};
  ~FakeEncoder() { write_end.reset(); }  // the reader ends only at end of file
  std::string finish() {
    write_end.reset();
    return reader.finish().text;
  }
};

// A 2x1 frame whose every byte is the low byte of the frame number.
model::RgbaImage solid(std::uint32_t frame) {
  return *model::RgbaImage::from_bytes(2, 1, std::vector<std::uint8_t>(8, frame & 0xff));
}

// A pool like the render's: `workers` threads however many cores the machine
// has (the process-wide limit raised as the video writer raises it), and a
// slot kept for the writer, the one thread from outside, which joins the pool
// to start jobs and, at the end, to wait for them.
struct Pool {
  explicit Pool(std::size_t workers)
      : allow(tbb::global_control::max_allowed_parallelism, workers + 1),
        arena(static_cast<int>(workers) + 1, 1) {}
  tbb::global_control allow;
  tbb::task_arena arena;
};

// Counts the writer's entries into the pool.
class WriterEntries : public tbb::task_scheduler_observer {
 public:
  explicit WriterEntries(tbb::task_arena& pool) : tbb::task_scheduler_observer(pool) { observe(true); }
  ~WriterEntries() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) count.fetch_add(1);
  }
  std::atomic<int> count{0};
};

struct PipelineRun {
  std::vector<model::ProgressEvent> events;
  std::expected<void, model::RenderError> result;
  std::string written;
};

PipelineRun run_pipeline(RenderOptions options, std::size_t workers, const FrameDrawer& draw,
        OutputSize output = {2, 1}, Pool* given_pool = nullptr) {
  PipelineRun r;
  auto events = std::make_shared<std::vector<model::ProgressEvent>>();
  if (!options.callbacks.on_progress)
    options.callbacks.on_progress = std::make_shared<const ProgressObserver>(
        [events](const model::ProgressEvent& e) { events->push_back(e); });
  std::optional<Pool> own_pool;
  tbb::task_arena& pool = given_pool ? given_pool->arena : own_pool.emplace(workers).arena;
  FakeEncoder encoder;
  const PipelineContext ctx{options, Clock::now(), draw, output};
  r.result = render_frames_to_pipe(pool, options.frame_count, workers, ctx, encoder.write_end.get());
  r.written = encoder.finish();
  r.events = *events;
  return r;
}

TEST(FramePipeline, WritesInOrderWithinTheWindow) {
  for (std::size_t workers : {1u, 4u, 16u}) {
    SCOPED_TRACE(workers);
    RenderOptions options = RenderOptions::make(2, 1, 10, "/unused.mp4", 30);
    options.frame_start = 10;
    options.frame_step = 3;
    std::atomic<int> written{0};
    std::mutex m;
    std::vector<std::pair<std::uint32_t, int>> starts;  // (frame, frames written at its start)
    options.callbacks.on_encode = std::make_shared<const EncodeObserver>(
        [&written](std::uint32_t, std::uint32_t) { ++written; });
    FrameDrawer draw = [&](std::uint32_t frame) -> std::expected<model::RgbaImage, model::RenderError> {
      {
        std::lock_guard lock(m);
        starts.emplace_back(frame, written.load());
      }
      return solid(frame);
    };
    PipelineRun r = run_pipeline(options, workers, draw);
    ASSERT_TRUE(r.result);
    std::string expected;
    for (std::uint32_t i = 0; i < 10; ++i) expected += std::string(8, char(10 + 3 * i));
    EXPECT_EQ(r.written, expected);
    ASSERT_EQ(r.events.size(), 10u);
    for (std::uint32_t i = 0; i < 10; ++i)
      EXPECT_EQ(r.events[i], (model::ProgressEvent{i + 1, 10, 10 + 3 * i}));
    ASSERT_EQ(starts.size(), 10u);
    const int initial = static_cast<int>(std::min<std::size_t>(workers, 10));
    for (auto [frame, written_before] : starts) {
      const int index = static_cast<int>((frame - 10) / 3);
      if (index >= initial) {
        EXPECT_GE(written_before, index - initial + 1) << "frame " << frame;
      }
    }
  }
}

TEST(FramePipeline, NoFramesNoJobs) {
  int calls = 0;
  PipelineRun r = run_pipeline(RenderOptions::make(2, 1, 0, "/o", 30), 4, [&calls](std::uint32_t f) {
    ++calls;
    return std::expected<model::RgbaImage, model::RenderError>(solid(f));
  });
  EXPECT_TRUE(r.result);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r.written, "");
}

TEST(FramePipeline, FirstArrivingErrorWins) {
  // Frame 7 fails while frame 0 is still being drawn; frame 0 returns only
  // once the writer has stopped on frame 7's error, so nothing is written.
  // After its first eight entries into the pool (which start frames 0 to 7)
  // the writer joins the pool only to start frame 8, which needs frame 0
  // written first, or to wait for the jobs once it has stopped: its ninth
  // entry, or frame 0 being run by the writer itself during that wait, shows
  // that it stopped.
  Pool pool(8);
  WriterEntries entries(pool.arena);
  const std::thread::id writer = std::this_thread::get_id();
  std::atomic<bool> seven_failed{false};
  FrameDrawer draw = [&](std::uint32_t f) -> std::expected<model::RgbaImage, model::RenderError> {
    if (f == 7) {
      seven_failed = true;
      seven_failed.notify_all();
      return std::unexpected(model::RenderError::frame_failed(7, "broken"));
    }
    if (f == 0) {
      seven_failed.wait(false);
      // Bounded, so that a writer that waited for frame 0 would fail the test
      // rather than hang it.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::this_thread::get_id() != writer && entries.count.load() <= 8 &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return solid(f);
  };
  PipelineRun r = run_pipeline(RenderOptions::make(2, 1, 10, "/o", 30), 8, draw, {2, 1}, &pool);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(model::message(r.result.error()), "Failed to render frame 7: broken");
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.written, "");
}

TEST(FramePipeline, JobExceptionIsRethrownAfterCleanup) {
  FrameDrawer draw = [](std::uint32_t f) -> std::expected<model::RgbaImage, model::RenderError> {
    if (f == 2) throw std::runtime_error("composition bug");
    return solid(f);
  };
  EXPECT_THROW(run_pipeline(RenderOptions::make(2, 1, 5, "/o", 30), 2, draw), std::runtime_error);
}

TEST(FramePipeline, CancelFromProgressStopsBeforeTheNextWrite) {
  RenderOptions options = RenderOptions::make(2, 1, 10, "/o", 30);
  auto cancel = options.callbacks.cancel;
  auto count = std::make_shared<int>(0);
  options.callbacks.on_progress = std::make_shared<const ProgressObserver>(
      [cancel, count](const model::ProgressEvent&) {
        ++*count;
        cancel->store(true);
      });
  PipelineRun r = run_pipeline(options, 3, [](std::uint32_t f) {
    return std::expected<model::RgbaImage, model::RenderError>(solid(f));
  });
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), model::RenderError::cancelled());
  EXPECT_EQ(*count, 1);
  EXPECT_EQ(r.written.size(), 8u);
}

TEST(FramePipeline, AFrameThatTheCancelStoppedFailsAsCancelled) {
  // The cancel comes while frame 0 is drawn (from outside: no frame is
  // written, so no progress comes) and stops it with an error of its own, as
  // a scene script stopped by the cancel does: the render fails as
  // cancelled, not with the stopped frame's error.
  RenderOptions options = RenderOptions::make(2, 1, 10, "/o", 30);
  auto cancel = options.callbacks.cancel;
  PipelineRun r = run_pipeline(options, 1, [cancel](std::uint32_t f) -> std::expected<model::RgbaImage, model::RenderError> {
    if (f > 0) return solid(f);
    cancel->store(true);
    return std::unexpected(model::RenderError::frame_failed(0, "Rhai error: Script terminated"));
  });
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), model::RenderError::cancelled());
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.written, "");
}

TEST(FramePipeline, FramesAreFittedToTheOutputSize) {
  PipelineRun r = run_pipeline(RenderOptions::make(2, 1, 2, "/o", 30), 2,
              [](std::uint32_t f) {
                return std::expected<model::RgbaImage, model::RenderError>(
                    *model::RgbaImage::from_bytes(4, 2, std::vector<std::uint8_t>(32, 200 + f)));
              },
              OutputSize{2, 1});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.written, std::string(8, char(200)) + std::string(8, char(201)));
}

TEST(FitRenderedFrame, SizesAndLengths) {
  const std::vector<std::uint8_t> bytes(4 * 4 * 4, 77);
  auto same = fit_rendered_frame(std::span(bytes).first(3), 4, 4, 4, 4);  // no length test
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 3u);
  auto half = fit_rendered_frame(bytes, 4, 4, 2, 2);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, std::vector<std::uint8_t>(16, 77));
  auto short_buffer = fit_rendered_frame(std::span(bytes).first(63), 4, 4, 2, 2);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(model::message(short_buffer.error()),
            "Image encode error: rendered RGBA buffer has an invalid length");
  EXPECT_EQ(model::message(pipe_write_error(base::WriteResult::failed(EPIPE))),
            "Image encode error: FFmpeg pipe write error: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace orvane::render
