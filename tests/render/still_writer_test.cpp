#include "render/still_writer.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <png.h>
#include <webp/decode.h>

#include <optional>

#include "probe_support.h"
#include "scene/pixmap.h"

namespace orvane::render {
namespace {

namespace fs = std::filesystem;

// Pixels: transparent, premultiplied half red, opaque blue, opaque white.
model::RgbaImage sample_image() {
  return *model::RgbaImage::from_bytes(
      2, 2, {0, 0, 0, 0, 128, 0, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255});
}

std::vector<std::uint8_t> decode_png(const std::vector<std::uint8_t>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return pixels;
}

TEST(StillEncoding, PngAndWebpStoreStraightAlpha) {
  const std::vector<std::uint8_t> straight = {0,   0,   0,   0,   255, 0,   0,   128,
                                              0,   0,   255, 255, 255, 255, 255, 255};
  auto png = encode_still(sample_image(), OutputCodec::Png);
  ASSERT_TRUE(png);
  EXPECT_EQ(decode_png(*png), straight);

  auto webp = encode_still(sample_image(), OutputCodec::Webp);
  ASSERT_TRUE(webp);
  int w = 0, h = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(webp->data(), webp->size(), &w, &h);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 16), straight);  // lossless
  WebPFree(pixels);
}

TEST(StillEncoding, JpegIsTheFrameOverBlack) {
  auto jpeg = encode_still(sample_image(), OutputCodec::Jpeg);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
}

class StillWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("still_writer-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

FrameDrawer solid_drawer(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t>* frames) {
  return [w, h, frames](std::uint32_t frame) -> std::expected<model::RgbaImage, model::RenderError> {
    if (frames) frames->push_back(frame);
    auto image = model::RgbaImage::create(w, h);
    for (auto& b : image->bytes()) b = 255;
    return std::move(*image);
  };
}

TEST_F(StillWriterTest, WritesScaledFileAndReportsOnce) {
  struct Case {
    std::uint32_t w, h;
    double scale;
    std::uint32_t want_w, want_h;
  };
  const Case kCases[] = {{64, 36, 1.0, 64, 36}, {64, 36, 0.5, 32, 18}, {1921, 1080, 0.25, 480, 270}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.w);
    const std::string target = (dir_ / "still.png").string();
    RenderCallbacks callbacks;
    auto events = std::make_shared<std::vector<model::ProgressEvent>>();
    callbacks.on_progress = std::make_shared<const ProgressObserver>(
        [events](const model::ProgressEvent& e) { events->push_back(e); });
    std::vector<std::uint32_t> frames;
    auto r = write_still_image(solid_drawer(c.w, c.h, &frames), c.w, c.h, target, c.scale,
                               OutputCodec::Png, callbacks, 12);
    ASSERT_TRUE(r) << model::message(r.error());
    std::ifstream in(target, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    EXPECT_EQ(image.width, c.want_w);
    EXPECT_EQ(image.height, c.want_h);
    png_image_free(&image);
    EXPECT_EQ(frames, std::vector<std::uint32_t>{12});
    EXPECT_EQ(*events, (std::vector<model::ProgressEvent>{{1, 1, 12}}));
  }
}

// Drawing leaves its work buffers in the drawing thread's pool, here the
// caller's: a still render, written or failed, gives them back when it ends
// (the pools keep no more than their reserve), as a video render does.
TEST_F(StillWriterTest, GivesTheBuffersOfItsDrawingBack) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const FrameDrawer pooling = [](std::uint32_t) -> std::expected<model::RgbaImage, model::RenderError> {
    std::vector<std::vector<std::uint8_t>> work;
    for (int i = 0; i < 3; ++i) work.push_back(std::move(*scene::try_allocate(8 * kMiB)));
    for (auto& buffer : work) scene::recycle_buffer(std::move(buffer));
    EXPECT_GE(scene::pooled_buffer_bytes(), 3 * 8 * kMiB);
    return model::RgbaImage::create(4, 4).value();
  };
  for (const std::string& output : {(dir_ / "pooled.png").string(), (dir_ / "missing" / "x.png").string()}) {
    SCOPED_TRACE(output);
    auto r = write_still_image(pooling, 4, 4, output, 1.0, OutputCodec::Png, {}, 0);
    EXPECT_EQ(r.has_value(), fs::exists(output));
    EXPECT_LE(scene::pooled_buffer_bytes(), scene::kBufferPoolReserveBytes);
  }
}

// A new still gets the mode of any new file under the umask; a replaced one
// keeps its permission bits, and only those.
TEST_F(StillWriterTest, ModeOfANewFileOrOfTheReplacedOne) {
  struct Case {
    mode_t umask;
    std::optional<mode_t> existing;
    mode_t mode;
  };
  const Case kCases[] = {{022, std::nullopt, 0644}, {077, std::nullopt, 0600},
                         {022, 0640, 0640},         {077, 0644, 0644},
                         // set-user-ID, set-group-ID and sticky bits are not copied
                         {022, 04755, 0755},        {022, 02750, 0750},
                         {022, 01644, 0644},        {022, 07777, 0777}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.umask << " " << c.existing.value_or(0));
    const testing::ScopedUmask mask(c.umask);
    const std::string target = (dir_ / "mode.png").string();
    fs::remove(target);
    if (c.existing) {
      std::ofstream(target) << "old";
      fs::permissions(target, fs::perms(*c.existing));
    }
    auto r = write_still_image(solid_drawer(4, 4, nullptr), 4, 4, target, 1.0, OutputCodec::Png,
                               RenderCallbacks{}, 0);
    ASSERT_TRUE(r) << model::message(r.error());
    EXPECT_EQ(testing::file_mode(target), c.mode);
  }
}

TEST_F(StillWriterTest, FailuresKeepTheTarget) {
  struct Case {
    const char* name;
    double scale;
    bool cancel;
    std::string output;
    std::string message;
    bool drew;
  };
  const std::string target = (dir_ / "keep.webp").string();
  const Case kCases[] = {
      {"zero scale", 0.0, false, target,
       "Backend initialization failed: render scale must be finite and positive", true},
      {"cancelled", 1.0, true, target, "Render cancelled", false},
      {"missing directory", 1.0, false, (dir_ / "no" / "x.webp").string(),
       "Image encode error: Failed to create temporary output beside " +
           (dir_ / "no" / "x.webp").string() + ": No such file or directory (os error 2)",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target) << "precious";
    RenderCallbacks callbacks;
    callbacks.cancel->store(c.cancel);
    std::vector<std::uint32_t> frames;
    auto r = write_still_image(solid_drawer(8, 8, &frames), 8, 8, c.output, c.scale,
                               OutputCodec::Webp, callbacks, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(model::message(r.error()), c.message);
    EXPECT_EQ(frames.empty(), !c.drew);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".orvane-render-"));
  }
}

// A target that exists but is not a regular file (after symbolic links) is
// refused before anything is drawn or written, and stays what it was: a
// rename would turn a FIFO or a device into a regular file.
TEST_F(StillWriterTest, RefusesATargetThatIsNotARegularFile) {
  for (const auto& [kind, target] : testing::special_targets(dir_ / "special")) {
    SCOPED_TRACE(kind);
    const mode_t type = testing::file_type(target);
    std::vector<std::uint32_t> frames;
    auto r = write_still_image(solid_drawer(4, 4, &frames), 4, 4, target, 1.0, OutputCodec::Png,
                               RenderCallbacks{}, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(model::message(r.error()),
              "Image encode error: Output path exists and is not a regular file: " + target);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(testing::file_type(target), type);
    for (const auto& e : fs::directory_iterator(dir_ / "special"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".orvane-render-"));
  }
}

}  // namespace
}  // namespace orvane::render
