#include "render/browser_output.h"

#include <filesystem>

#include "../browser/worker_fixture.h"
#include "base/process.h"
#include "composition/registry.h"
#include "media/image_decoding.h"
#include "probe_support.h"

namespace orvane::render {
namespace {

namespace fs = std::filesystem;
using orvane::render::testing::probe;
using browser::testing::kPython;
using browser::testing::kWorkerScript;
using browser::testing::table_env;

class BrowserOutputTest : public browser::testing::WorkerTest {
 protected:
  // The environment of a render whose workers are the test worker.
  std::map<std::string, std::string> env(const std::string& query = "payload=rgba") const {
    return {{"ORVANE_BROWSER_WORKER", kWorkerScript},
            {"ORVANE_BROWSER_NODE", kPython},
            {"ORVANE_BROWSER_URL", url(query)},
            {"ORVANE_BROWSER_CONCURRENCY", "2"}};
  }
  RenderConfig config(const std::string& output) const {
    RenderConfig c;
    c.output = (dir_ / output).string();
    c.composition = "OnlyTheWorkersKnow";
    c.backend = RenderBackend::Browser;
    c.width = 16;
    c.height = 8;
    c.duration = 30;
    return c;
  }
  std::unique_ptr<browser::WebBackend> backend(const RenderConfig& c,
                                               std::map<std::string, std::string> vars) const {
    auto started = start_browser_backend(c, nlohmann::json::object(), {}, table_env(std::move(vars)));
    EXPECT_TRUE(started.has_value()) << started.error();
    return started ? std::move(*started) : nullptr;
  }
  std::vector<std::string> render_lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : browser::testing::read_lines(log_path()))
      if (line.find("\"render\"") != std::string::npos) lines.push_back(line);
    return lines;
  }
};

TEST_F(BrowserOutputTest, BackendFromTheEnvironment) {
  RenderConfig c = config("x.mp4");
  auto missing = start_browser_backend(c, nlohmann::json::object(), {}, table_env({}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Browser backend requires ORVANE_BROWSER_WORKER");

  auto vars = env();
  vars["ORVANE_BROWSER_NODE"] = "orvane-no-such-runtime";
  auto failed = start_browser_backend(c, nlohmann::json::object(), {}, table_env(vars));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            "Browser backend init failed: IO error: No such file or directory (os error 2)");

  // The request's concurrency wins over the variable; the transport asked
  // for as base64 is left out of requests, rgba_file becomes file.
  struct Case {
    const char* transport;
    std::optional<std::size_t> concurrency;
    std::size_t workers;
    const char* transport_member;
  };
  const Case cases[] = {
      {" BASE64 ", std::nullopt, 2, "\"transport\":null"},
      {"rgba_file", 3, 3, "\"transport\":\"file\""},
      {"png", 1, 1, "\"transport\":\"file\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.transport);
    fs::remove(log_path());
    c.concurrency = k.concurrency;
    vars = env();
    vars["ORVANE_BROWSER_TRANSPORT"] = k.transport;
    auto started = backend(c, vars);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->worker_count(), k.workers);
    ASSERT_TRUE(started->request_frame(30.0, 2, 2, 0).has_value());
    const auto lines = render_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(k.transport_member), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"composition\":\"OnlyTheWorkersKnow\""), std::string::npos);
  }
}

TEST_F(BrowserOutputTest, CompositionResolution) {
  const composition::CompositionRegistry registry = composition::builtin_compositions();
  std::unique_ptr<composition::Composition> placeholder;
  auto builtin = resolve_composition(registry, "HelloWorld", RenderBackend::Browser, placeholder);
  ASSERT_TRUE(builtin.has_value());
  EXPECT_EQ((*builtin)->id(), "HelloWorld");
  EXPECT_EQ(placeholder, nullptr);
  auto unknown = resolve_composition(registry, "Nope", RenderBackend::Browser, placeholder);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ((*unknown)->id(), "Nope");
  EXPECT_EQ(*unknown, placeholder.get());
  auto native = resolve_composition(registry, "Nope", RenderBackend::Native, placeholder);
  ASSERT_FALSE(native.has_value());
  EXPECT_TRUE(composition::message(native.error()).starts_with("Unknown composition 'Nope'. Available compositions: "));
}

TEST_F(BrowserOutputTest, VideoOfAFrameRangeScaledDown) {
  const testing::ScopedUmask mask(022);
  RenderConfig c = config("range.mp4");
  auto started = backend(c, env());
  ASSERT_TRUE(started);
  RenderOptions options = RenderOptions::make(16, 8, 4, c.output, 30.0);
  options.frame_start = 10;
  options.frame_step = 3;
  options.scale = 0.5;
  std::vector<model::ProgressEvent> progress;
  options.callbacks.on_progress = std::make_shared<const ProgressObserver>(
      [&progress](const model::ProgressEvent& e) { progress.push_back(e); });
  RenderEvent event;
  options.callbacks.on_event =
      std::make_shared<const EventObserver>([&event](const RenderEvent& e) { event = e; });
  auto written = render_browser_video(*started, options, nlohmann::json::object());
  ASSERT_TRUE(written.has_value()) << model::message(written.error());

  EXPECT_EQ(probe(c.output, "stream=width,height,nb_read_frames"), "8,4,4\n");
  EXPECT_EQ(testing::file_mode(c.output), 0644u);  // as any new file, not its temporary's 0600
  std::vector<std::string> frames;
  for (const std::string& line : render_lines()) {
    EXPECT_NE(line.find("\"width\":16,\"height\":8"), std::string::npos) << line;
    frames.push_back(line.substr(line.find("\"frame\":"), 11));
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"\"frame\":10,", "\"frame\":13,", "\"frame\":16,",
                                              "\"frame\":19,"}));
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[3].completed_frames, 4u);
  EXPECT_EQ(progress[3].frame, 19u);
  EXPECT_EQ(event.backend, "browser");
  EXPECT_EQ(event.cache_misses, 4u);
  EXPECT_EQ(event.cache_hits, 0u);
  EXPECT_EQ(event.width, 8u);
}

TEST_F(BrowserOutputTest, FramesAreFittedFromTheirOwnSize) {
  // The worker answers 2 x 2 whatever is asked; the video is 16 x 8.
  RenderConfig c = config("fitted.mp4");
  auto started = backend(c, env(answers({R"({"type":"frame","frame":{frame},"width":2,"height":2,"png_base64":"{png_2x2}"})"})));
  ASSERT_TRUE(started);
  for (VideoCodec codec : {VideoCodec::H264, VideoCodec::ProRes}) {
    RenderOptions options = RenderOptions::make(16, 8, 3, c.output, 30.0);
    options.codec = codec;
    if (codec == VideoCodec::ProRes) options.output = (dir_ / "fitted.mov").string();
    auto written = render_browser_video(*started, options, nlohmann::json::object());
    ASSERT_TRUE(written.has_value()) << model::message(written.error());
    EXPECT_EQ(probe(options.output, "stream=width,height,nb_read_frames"), "16,8,3\n");
  }
}

TEST_F(BrowserOutputTest, CancelFromProgressStopsBeforeTheNextRequest) {
  RenderConfig c = config("cancel.mp4");
  browser::testing::write_text(c.output, "old");
  auto started = backend(c, env());
  ASSERT_TRUE(started);
  RenderOptions options = RenderOptions::make(16, 8, 5, c.output, 30.0);
  options.callbacks.on_progress = std::make_shared<const ProgressObserver>(
      [cancel = options.callbacks.cancel](const model::ProgressEvent& e) {
        if (e.completed_frames == 2) cancel->store(true);
      });
  auto written = render_browser_video(*started, options, nlohmann::json::object());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, model::RenderError::Kind::Cancelled);
  EXPECT_EQ(render_lines().size(), 2u);
  EXPECT_EQ(browser::testing::read_text(c.output), "old");
}

TEST_F(BrowserOutputTest, FrameErrorEndsTheRenderAndKeepsTheTarget) {
  RenderConfig c = config("failed.mp4");
  auto started = backend(c, env(answers({R"({"type":"error","message":"page crashed"})"})));
  ASSERT_TRUE(started);
  auto written = render_browser_video(*started, RenderOptions::make(16, 8, 3, c.output, 30.0),
                                      nlohmann::json::object());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(model::message(written.error()), "Failed to render frame 0: page crashed");
  EXPECT_FALSE(fs::exists(c.output));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".orvane-render-"));
}

TEST_F(BrowserOutputTest, StillIsOneRequestScaled) {
  RenderConfig c = config("still.png");
  auto started = backend(c, env("payload=png"));
  ASSERT_TRUE(started);
  std::vector<model::ProgressEvent> progress;
  RenderCallbacks callbacks;
  callbacks.on_progress = std::make_shared<const ProgressObserver>(
      [&progress](const model::ProgressEvent& e) { progress.push_back(e); });
  auto written = write_browser_still_image(*started, 16, 8, 30.0, c.output, 0.5, OutputCodec::Png,
                                           callbacks, 2);
  ASSERT_TRUE(written.has_value()) << model::message(written.error());
  const std::string bytes = browser::testing::read_text(c.output);
  auto image = media::decode_raster_by_content(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width(), 8u);
  EXPECT_EQ(image->height(), 4u);
  // The test worker's colour of frame 2: red 32, green 128, blue 223.
  EXPECT_EQ(std::vector<std::uint8_t>(image->bytes().begin(), image->bytes().begin() + 4),
            (std::vector<std::uint8_t>{32, 128, 223, 255}));
  EXPECT_EQ(render_lines().size(), 1u);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].frame, 2u);
}

}  // namespace
}  // namespace orvane::render
