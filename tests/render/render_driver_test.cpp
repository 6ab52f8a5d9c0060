/*
 * Drives run_render from a config to a written file on small renders, and checks the error text
 * and what is left on disk when it fails. The fixture's hello gives a config that renders; a test
 * changes it, and outcome runs it and returns "ok" or the error. Rows with two faults pin the
 * order of validation, props and backend. Other tests call summary_line, image_cache_bytes and
 * resolve_asset_roots directly. Environment variables changed here hold for the whole process, not
 * just for one test.
 */
#include "render/render_driver.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <regex>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "../child_peak_memory.h"
#include "base/process.h"

namespace orvane::render {
namespace {

namespace fs = std::filesystem;

class RenderDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("render_driver-" + std::to_string(::getpid()));
    // Tests of one process share this path, and several assert that no output or temporary file
    // exists, so what an earlier test wrote has to go first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The name's extension must fit the codec, or validation refuses the config. Width and height
  // are small but even, as H264 needs, and the six frames are 0 to 5.
  RenderConfig hello(const std::string& name, OutputCodec codec = OutputCodec::H264) {
    RenderConfig c;
    c.output = (dir_ / name).string();
    c.composition = "HelloWorld";
    c.width = 160;
    c.height = 90;
    c.duration = 6;
    c.codec = codec;
    c.hw_accel = HwAccel::Disabled;
    c.preset = "ultrafast";
    return c;
  }
  std::string outcome(const RenderConfig& c) {
    auto r = run_render({}, RenderCallbacks{}, c, registry_);
    return r ? "ok" : r.error().text;
  }
  fs::path dir_;
  composition::CompositionRegistry registry_ = composition::builtin_compositions();
};

TEST_F(RenderDriverTest, HelloWorldVideoAndStill) {
  auto events = std::make_shared<std::vector<model::ProgressEvent>>();
  RenderCallbacks callbacks;
  callbacks.on_progress = std::make_shared<const ProgressObserver>(
      [events](const model::ProgressEvent& e) { events->push_back(e); });
  RenderConfig video = hello("hello.mp4");
  // Starting at 2 leaves frames 2, 3, 4 and 5: four events, the last of which reads 4 of 4 at
  // frame 5.
  video.frame_start = 2;
  auto r = run_render({}, callbacks, video, registry_);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(events->size(), 4u);
  EXPECT_EQ(events->back(), (model::ProgressEvent{4, 4, 5}));
  // ffprobe counts the frames by decoding them, so the number does not rest on the file's header.
  // No stream is selected, so a second one would add a line and break the comparison.
  const std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                         "stream=codec_name,width,height,nb_read_frames", "-of",
                                         "csv=p=0", video.output};
  auto probe = base::run_to_completion(argv);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->out, "h264,160,90,4\n");

  RenderConfig still = hello("hello.png", OutputCodec::Png);
  still.frame_start = 3;
  EXPECT_EQ(outcome(still), "ok");
  EXPECT_GT(fs::file_size(still.output), 100u);
}

TEST_F(RenderDriverTest, FailuresInDriverOrder) {
  const fs::path props = dir_ / "props.json";
  // The parser takes the n as the start of null and stops at the o. After two spaces, "a" in
  // quotes, a colon and a space, that is column 9 of the second line, as the row below expects.
  std::ofstream(props) << "{\n  \"a\": nope\n}";
  struct Case {
    const char* name;
    std::function<void(RenderConfig&)> edit;
    std::string expected;
  };
  const Case kCases[] = {
      {"validation first", [](RenderConfig& c) { c.width = 0; },
       "Invalid resolution: width (0) and height (90) must be greater than 0"},
      {"props before gpu",
       [&props](RenderConfig& c) {
         c.props_path = props.string();
         c.backend = RenderBackend::Gpu;
       },
       "Invalid props JSON in " + props.string() +
           ": parse error at line 2, column 9: syntax error while parsing value - invalid "
           "literal; last read: '\"a\": no'"},
      {"unknown composition", [](RenderConfig& c) { c.composition = "Nope"; },
       "Unknown composition 'Nope'. Available compositions: "},
      {"gpu",
       [](RenderConfig& c) { c.backend = RenderBackend::Gpu; },
       "The GPU backend is not compiled into this build; rebuild with GPU support enabled to use "
       "it, or choose the native backend"},
      {"browser without a worker",
       [](RenderConfig& c) {
         ::unsetenv("ORVANE_BROWSER_WORKER");
         c.backend = RenderBackend::Browser;
       },
       "Browser backend requires ORVANE_BROWSER_WORKER"},
      {"script that does not compile",
       [&props](RenderConfig& c) {
         c.composition.reset();
         // The broken JSON file doubles as the script. It exists, so validation lets the config
         // through and the failure comes from compiling it.
         c.script = props.string();
       },
       "Failed to prepare composition: Rhai compile error: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = hello("x.mp4");
    c.edit(config);
    const std::string text = outcome(config);
    // Compares just the start, since some texts go on with a list or a compiler's words. A text
    // shorter than expected fails the comparison and does not throw.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
    EXPECT_FALSE(fs::exists(config.output));
  }
}

// A composition whose frame `hungry` cannot get its memory.
class HungryComposition final : public composition::Composition {
 public:
  explicit HungryComposition(std::uint32_t hungry) : hungry_(hungry) {}
  std::string_view id() const override { return "Hungry"; }
  std::expected<std::unique_ptr<composition::FrameRenderer>, composition::CompositionError> build_with_events(
      const nlohmann::json&, const model::VideoConfig&, model::TimeEventSchedule) const override {
    return std::make_unique<Frames>(hungry_);
  }

 private:
  struct Frames final : composition::FrameRenderer {
    explicit Frames(std::uint32_t hungry) : hungry(hungry) {}
    std::expected<model::NodeList, composition::CompositionError> render_frame(std::uint32_t frame) const override {
      // Thrown, not returned as a CompositionError, to take the path of a real failed allocation;
      // whatever calls render_frame has to catch it.
      if (frame == hungry) throw std::bad_alloc();
      return model::NodeList{};
    }
    std::expected<std::optional<std::vector<model::AudioTrack>>, composition::CompositionError> audio_tracks()
        const override {
      return std::optional<std::vector<model::AudioTrack>>{std::vector<model::AudioTrack>{}};
    }
    std::uint32_t hungry;
  };
  std::uint32_t hungry_;
};

// An allocation that fails anywhere in a render is the render's error, named
// where it happened, with nothing left behind: never a terminate, never an
// exception out of the driver.
TEST_F(RenderDriverTest, RunningOutOfMemoryIsTheRendersError) {
  struct Case {
    const char* name;
    std::uint32_t hungry;  // the frame whose scene cannot be had
    OutputCodec codec;
    bool observer_hungry;  // the progress observer cannot allocate either
    std::string expected;
  };
  const Case kCases[] = {
      {"frame 0, drawn by the driver", 0, OutputCodec::H264, false, "out of memory"},
      {"a frame job", 3, OutputCodec::H264, false, "Failed to render frame 3: out of memory"},
      {"a still", 2, OutputCodec::Png, false, "Failed to render frame 2: out of memory"},
      {"the writer", 99, OutputCodec::H264, true, "Image encode error: out of memory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    composition::CompositionRegistry registry;
    ASSERT_TRUE(registry.register_composition(std::make_unique<HungryComposition>(c.hungry)));
    RenderConfig config = hello(c.codec == OutputCodec::Png ? "hungry.png" : "hungry.mp4", c.codec);
    config.composition = "Hungry";
    // The still starts at frame 2 so that it asks for the frame that throws; from the default
    // start of 0 the row would not fail.
    config.frame_start = c.codec == OutputCodec::Png ? 2 : 0;
    RenderCallbacks callbacks;
    if (c.observer_hungry) {
      callbacks.on_progress =
          std::make_shared<const ProgressObserver>([](const model::ProgressEvent&) { throw std::bad_alloc(); });
    }
    auto r = run_render({}, callbacks, config, registry);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.expected);
    EXPECT_FALSE(fs::exists(config.output));
    // Temporary files with this prefix would lie beside the output, so a missing output alone does
    // not show that they were removed.
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".orvane-render-"));
  }
}

// Props are refused, never half-read: a number outside the double range is a
// parse failure like any other, and a text over the size limit is refused
// before it is read in whole. Reaching the GPU message means the props were
// accepted.
TEST_F(RenderDriverTest, PropsFailuresNameTheFile) {
  const fs::path props = dir_ / "props.json";
  const std::string shown = "Invalid props JSON in " + props.string() + ": ";
  const std::string too_long = shown + "props text is longer than the limit of 67108864 bytes";
  const std::string accepted = "The GPU backend is not compiled into this build";
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string expected;
  };
  // Writes size - 1 spaces and a 1, exactly size bytes. JSON allows leading white space, so the
  // limit alone decides. The size is captured by copy because the parameter is gone when the row
  // runs.
  const auto padded = [&](std::size_t size) {
    return [&props, size] { std::ofstream(props) << std::string(size - 1, ' ') << '1'; };
  };
  // 1e400 and -1e309 lie past the largest double, about 1.8e308 in magnitude. The sparse row
  // extends an empty file to 200 * 1048576 = 209715200 bytes without writing them, over three
  // times the limit.
  const Case kCases[] = {
      {"overflow", [&] { std::ofstream(props) << R"({"a": 1e400})"; },
       shown + "number overflow parsing '1e400'"},
      {"negative overflow", [&] { std::ofstream(props) << "[-1e309]"; },
       shown + "number overflow parsing '-1e309'"},
      {"at the limit", padded(kMaxPropsBytes), accepted},
      {"one byte over", padded(kMaxPropsBytes + 1), too_long},
      {"200 MiB, sparse", [&] { std::ofstream(props).close(); fs::resize_file(props, 200u << 20); },
       too_long},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.write();
    RenderConfig config = hello("x.png", OutputCodec::Png);
    config.props_path = props.string();
    config.backend = RenderBackend::Gpu;
    const std::string text = outcome(config);
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
  }
}

// A props file of 200 MiB costs no more memory than a small one: the render
// that refuses it runs in a process of its own whose peak resident size is
// measured (reading and parsing it in whole peaked at several times its size).
TEST_F(RenderDriverTest, OversizedPropsAreRefusedWithoutReadingThem) {
  // True means the check was done in the other process, so this one returns; the body below is
  // what runs in the measured one.
  if (peak_memory::checked_in_child(128 * 1024)) return;
  const fs::path props = dir_ / "big.json";
  {
    std::ofstream out(props);
    out << "{\"a\": \"";
    // The text goes out in pieces of 1 MiB because the test's own memory counts in the measured
    // peak, and one string of 200 MiB would swamp it.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out << chunk;
    // Closes the string and the object, so the JSON is well formed and its size is the one reason
    // to refuse it.
    out << "\"}";
  }
  RenderConfig config = hello("x.png", OutputCodec::Png);
  config.props_path = props.string();
  EXPECT_EQ(outcome(config), "Invalid props JSON in " + props.string() +
                                 ": props text is longer than the limit of 67108864 bytes");
  fs::remove_all(dir_);
}

TEST_F(RenderDriverTest, SummaryLine) {
  RenderConfig c = hello("/tmp/out \"q\".mp4");
  c.output = "/tmp/out \"q\".mp4";
  // The keys come in alphabetical order, the quotes in the path are escaped and the elapsed time
  // keeps its .0. End and count are the arguments, not derived from the config, whose duration is
  // 6.
  EXPECT_EQ(summary_line(c, 179, 180, 1523.0),
            R"({"backend":"native","codec":"h264","elapsed_ms":1523.0,"frame_end":179,)"
            R"("frame_start":0,"frames":180,"ok":true,"output":"/tmp/out \"q\".mp4"})");
}

// A plus sign may lead the digits, but a space, an exponent, a zero or a lack of digits gives
// nullopt. 18446744073709551615 is the largest 64-bit value and passes; one more is refused and
// does not wrap to 0.
TEST(ImageCacheBytes, EnvironmentForms) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> expected;
  };
  const Case kCases[] = {{"+1000", 1000},  {" 1000", std::nullopt}, {"1e6", std::nullopt},
                         {"0", std::nullopt}, {"", std::nullopt},     {"+", std::nullopt},
                         {"18446744073709551615", 18446744073709551615u},
                         {"18446744073709551616", std::nullopt},     {nullptr, std::nullopt}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("ORVANE_IMAGE_CACHE_BYTES", c.value, 1);
    } else {
      ::unsetenv("ORVANE_IMAGE_CACHE_BYTES");
    }
    // The variable changes from row to row within one process, so image_cache_bytes must read it
    // on each call; a value kept from the first call would fail here.
    EXPECT_EQ(image_cache_bytes(), c.expected);
  }
  ::unsetenv("ORVANE_IMAGE_CACHE_BYTES");
}

// nullopt and an empty list are different answers: the first is for a built-in composition without
// roots or a permissive config, the second for roots that were given but do not exist. A missing
// root must not turn into no limit.
TEST_F(RenderDriverTest, AssetRoots) {
  // The expected paths must be canonical because the result is: dir_ / "." has to come back as the
  // directory itself.
  const std::string real = fs::canonical(dir_).string();
  const std::string cwd = fs::canonical(fs::current_path()).string();
  struct Case {
    const char* name;
    std::function<void(RenderConfig&)> edit;
    std::optional<std::vector<std::string>> expected;
  };
  const Case kCases[] = {
      {"composition: none", [](RenderConfig&) {}, std::nullopt},
      {"permissive wins",
       [this](RenderConfig& c) {
         c.permissive = true;
         c.sandbox_roots = {dir_.string()};
       },
       std::nullopt},
      {"missing roots dropped",
       [this](RenderConfig& c) { c.sandbox_roots = {"/no/such/dir", (dir_ / ".").string()}; },
       std::vector<std::string>{real}},
      {"only missing roots", [](RenderConfig& c) { c.sandbox_roots = {"/no/such/dir"}; },
       std::vector<std::string>{}},
      {"script directory",
       [this](RenderConfig& c) {
         c.composition.reset();
         // The script file is not created; its root comes from the directory part of the path,
         // which does exist.
         c.script = (dir_ / "s.rhai").string();
       },
       std::vector<std::string>{real}},
      {"bare script name",
       [](RenderConfig& c) {
         c.composition.reset();
         c.script = "s.rhai";
       },
       std::vector<std::string>{cwd}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = hello("x.mp4");
    c.edit(config);
    EXPECT_EQ(resolve_asset_roots(config), c.expected);
  }
}

}  // namespace
}  // namespace orvane::render
