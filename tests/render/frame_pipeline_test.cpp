#include "render/frame_pipeline.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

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

struct PipelineRun {
  std::vector<model::ProgressEvent> events;
  std::expected<void, model::RenderError> result;
  std::string written;
};

PipelineRun run_pipeline(RenderOptions options, std::size_t workers, const FrameDrawer& draw,
        OutputSize output = {2, 1}) {
  PipelineRun r;
  auto events = std::make_shared<std::vector<model::ProgressEvent>>();
  if (!options.callbacks.on_progress)
    options.callbacks.on_progress = std::make_shared<const ProgressObserver>(
        [events](const model::ProgressEvent& e) { events->push_back(e); });
  tbb::task_arena pool(static_cast<int>(workers), 0);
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
  // Frame 0 waits until frame 7 has failed, then a moment more: frame 7 flags its
  // failure just before returning it, and its error must reach the writer first.
  std::atomic<bool> seven_failed{false};
  FrameDrawer draw = [&](std::uint32_t f) -> std::expected<model::RgbaImage, model::RenderError> {
    if (f == 7) {
      seven_failed = true;
      return std::unexpected(model::RenderError::frame_failed(7, "broken"));
    }
    if (f == 0) {
      while (!seven_failed) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return solid(f);
  };
  PipelineRun r = run_pipeline(RenderOptions::make(2, 1, 10, "/o", 30), 8, draw);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(model::message(r.result.error()), "Failed to render frame 7: broken");
  EXPECT_TRUE(r.events.empty());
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
  EXPECT_EQ(model::message(pipe_write_error(EPIPE)),
            "Image encode error: FFmpeg pipe write error: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace orvane::render
