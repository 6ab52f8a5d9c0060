// The frame workers' yuv420p conversion against FFmpeg's own conversion of the
// same RGBA frames, and the colours of an H.264 render made through it.
//
// Tolerances: luma at most 1 code value apart everywhere (both sides compute
// the same BT.601 formula in fixed point with different rounding); chroma at
// most 2 apart on at least 99.9% of samples. FFmpeg filters chroma vertically
// with a bicubic kernel where we take the 2x2 mean; the two differ by more
// only at sharp colour edges.
//
// Even sides only: at an odd height FFmpeg spaces its chroma rows by
// height / ceil(height / 2) instead of 2 and pairs an odd last column with a
// zero pixel; ours keeps the exact 2:1 siting and pairs that column with
// itself (the encoders that take odd sides, VP9 and AV1, get true colours at
// the edge).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/yuv420p.h"
#include "composition/registry.h"
#include "render/native_backend.h"
#include "render/video_writer.h"

namespace orvane::render {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Draws HelloWorld frames at one size; everything it refers to lives here.
class HelloWorldFrames {
 public:
  HelloWorldFrames(std::uint32_t width, std::uint32_t height, std::uint32_t frames)
      : video_{30.0, width, height, frames} {
    auto composition = registry_.get_composition("HelloWorld");
    frames_ = std::move(*(*composition)->build(nlohmann::json::object(), video_));
    renderer_ = std::move(*make_native_backend(1 << 24, std::nullopt));
    draw_ = native_frame_drawer(*renderer_, *frames_, std::make_shared<FirstFrameSlot>(), video_);
  }
  FrameSource source() const {
    FrameSource source;
    source.draw = draw_;
    return source;
  }
  Bytes rgba(std::uint32_t frame) const { return std::move(*draw_(frame)).take_bytes(); }

 private:
  model::VideoConfig video_;
  composition::CompositionRegistry registry_ = composition::builtin_compositions();
  std::unique_ptr<composition::FrameRenderer> frames_;
  std::unique_ptr<scene::NativeRenderer> renderer_;
  FrameDrawer draw_;
};

class Yuv420pFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("yuv420p_frames-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // FFmpeg's conversion (its defaults for these arguments) of raw RGBA frames.
  Bytes ffmpeg_yuv420p(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
    const fs::path in = dir_ / "in.rgba", out = dir_ / "out.yuv";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()),
                                              static_cast<std::streamsize>(rgba.size()));
    const std::vector<std::string> argv = {
        "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
        std::to_string(width) + "x" + std::to_string(height), "-i", in.string(),
        "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()};
    auto run = base::run_to_completion(argv);
    EXPECT_TRUE(run && run->status.success()) << (run ? run->err : "spawn failed");
    return read_file(out);
  }

  fs::path dir_;
};

// Checks `ours` against `theirs` (frames of width x height, back to back).
void expect_within_tolerance(const Bytes& ours, const Bytes& theirs, std::uint32_t width,
                             std::uint32_t height) {
  const std::size_t frame = base::yuv420p_byte_count(width, height);
  const std::size_t luma = std::size_t{width} * height;
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_EQ(ours.size() % frame, 0u);
  int worst_luma = 0;
  std::size_t chroma_samples = 0, chroma_off = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int diff = std::abs(int{ours[i]} - int{theirs[i]});
    if (i % frame < luma) {
      worst_luma = std::max(worst_luma, diff);
    } else {
      ++chroma_samples;
      chroma_off += diff > 2;
    }
  }
  EXPECT_LE(worst_luma, 1);
  EXPECT_LE(chroma_off * 1000, chroma_samples) << chroma_off << " of " << chroma_samples;
}

TEST_F(Yuv420pFramesTest, MatchesFfmpegsOwnConversion) {
  struct Case {
    std::uint32_t width, height, frame;
  } const kCases[] = {{320, 180, 0}, {320, 180, 40}, {640, 360, 25}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " frame " << c.frame);
    const HelloWorldFrames hello(c.width, c.height, 60);
    const Bytes rgba = hello.rgba(c.frame);
    Bytes ours(base::yuv420p_byte_count(c.width, c.height));
    base::rgba_to_yuv420p(rgba, c.width, c.height, ours);
    expect_within_tolerance(ours, ffmpeg_yuv420p(rgba, c.width, c.height), c.width, c.height);
  }
}

// Lossless H.264 (crf 0) keeps the yuv420p frames FFmpeg was given, so the
// decoded video must match FFmpeg's conversion of the drawn RGBA frames, as
// the RGBA input path gave it, within the same tolerances; at a scale the
// conversion runs on the fitted frame.
TEST_F(Yuv420pFramesTest, H264RenderKeepsTheColoursOfTheRgbaPath) {
  constexpr std::uint32_t kFrames = 3;
  const HelloWorldFrames hello(320, 180, kFrames);
  for (double scale : {1.0, 0.5}) {
    SCOPED_TRACE(scale);
    const fs::path target = dir_ / "lossless.mp4";
    RenderOptions o = RenderOptions::make(320, 180, kFrames, target.string(), 30.0);
    o.hw_accel = HwAccel::Disabled;
    o.preset = "ultrafast";
    o.crf = 0;
    o.scale = scale;
    o.concurrency = 2;
    auto written = write_video_output(o, hello.source());
    ASSERT_TRUE(written) << model::message(written.error());
    const std::vector<std::string> decode = {"ffmpeg", "-v", "error", "-y", "-i", target.string(),
                                             "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                             (dir_ / "decoded.yuv").string()};
    auto run = base::run_to_completion(decode);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->err : "spawn failed");

    const auto out_w = static_cast<std::uint32_t>(320 * scale);
    const auto out_h = static_cast<std::uint32_t>(180 * scale);
    Bytes rgba;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      Bytes frame = hello.rgba(f);
      auto fitted = fit_rendered_frame(frame, 320, 180, out_w, out_h);
      ASSERT_TRUE(fitted);
      rgba.insert(rgba.end(), fitted->begin(), fitted->end());
    }
    expect_within_tolerance(read_file(dir_ / "decoded.yuv"), ffmpeg_yuv420p(rgba, out_w, out_h),
                            out_w, out_h);
  }
}

}  // namespace
}  // namespace orvane::render
