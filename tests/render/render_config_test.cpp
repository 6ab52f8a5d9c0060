/*
 * Pins the exact texts, debug forms and resolved frame ranges that validate_render_config gives
 * back, and the suffix rule of file_extension. In the two error tables a row is an edit applied to
 * a new config from hello, which passes by itself, so the outcome comes from that edit alone. Rows
 * that break two things at once show which check speaks first. Numbers that a row does not set,
 * such as height 1080 and duration 180, come from the defaults of RenderConfig.
 */
#include "render/render_config.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace orvane::render {
namespace {

namespace fs = std::filesystem;

// Sets just the output and one composition source. The .mp4 name fits the default codec, H264, so
// a row that switches the codec must switch the output too, or it would fail on the extension.
RenderConfig hello(std::string output = "out.mp4") {
  RenderConfig c;
  c.output = std::move(output);
  c.composition = "HelloWorld";
  return c;
}

std::string validation_message(const RenderConfig& c) {
  auto r = validate_render_config(c);
  return r ? std::string("ok") : message(r.error());
}

class RenderConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the directory: create_directories accepts one that exists, and the file is
    // rewritten.
    dir_ = fs::path(ORVANE_TEST_TMP) / ("render_config-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "present.rhai").string();
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before a test looks at it.
    std::ofstream(file_) << "fn render(ctx, props) {}";
  }
  fs::path dir_;
  std::string file_;
};

TEST_F(RenderConfigTest, MessagesOfEachCheck) {
  struct Case {
    const char* name;
    void (*edit)(RenderConfig&);
    const char* expected;
  };
  const Case kCases[] = {
      {"valid", [](RenderConfig&) {}, "ok"},
      {"blank composition", [](RenderConfig& c) { c.composition = " \t\u3000"; },
       "Composition name cannot be empty"},
      {"no source", [](RenderConfig& c) { c.composition.reset(); },
       "Provide exactly one composition source: --composition <ID> or --script <PATH>"},
      {"both sources, script missing", [](RenderConfig& c) { c.script = "/nonexistent.rhai"; },
       "--composition and --script cannot be used together"},
      {"script missing",
       [](RenderConfig& c) {
         // Without this reset the row would stop at the check for two sources, as the row above
         // does, and the missing file would not be reached.
         c.composition.reset();
         c.script = "/nonexistent.rhai";
       },
       "Rhai script file not found: /nonexistent.rhai"},
      {"script is a directory",
       [](RenderConfig& c) {
         c.composition.reset();
         c.script = "/tmp";
       },
       "Rhai script file not found: /tmp"},
      {"props missing", [](RenderConfig& c) { c.props_path = "/no/props.json"; },
       "Props file not found: /no/props.json"},
      {"zero width", [](RenderConfig& c) { c.width = 0; },
       "Invalid resolution: width (0) and height (1080) must be greater than 0"},
      {"odd width", [](RenderConfig& c) { c.width = 1919; },
       "Invalid resolution: width (1919) and height (1080) must be even numbers for video "
       "encoding"},
      {"zero fps", [](RenderConfig& c) { c.fps = 0; },
       "Invalid FPS: 0 must be a finite number greater than 0"},
      {"negative fps", [](RenderConfig& c) { c.fps = -1; },
       "Invalid FPS: -1 must be a finite number greater than 0"},
      {"zero duration", [](RenderConfig& c) { c.duration = 0; },
       "Invalid duration: 0 must be greater than 0 frames"},
      {"nan scale", [](RenderConfig& c) { c.scale = std::numeric_limits<double>::quiet_NaN(); },
       "Invalid scale: NaN; expected a finite value greater than 0"},
      {"zero step", [](RenderConfig& c) { c.frame_step = 0; },
       "Invalid frame step: 0; expected a value greater than zero"},
      {"zero concurrency", [](RenderConfig& c) { c.concurrency = 0; },
       "Invalid concurrency: expected a value greater than zero"},
      {"end past duration", [](RenderConfig& c) { c.frame_end = 180; },
       "Invalid frame range: start 0, end 180, composition duration 180"},
      {"start after end",
       [](RenderConfig& c) {
         c.frame_start = 5;
         c.frame_end = 4;
       },
       "Invalid frame range: start 5, end 4, composition duration 180"},
      {"zero timeout", [](RenderConfig& c) { c.timeout = 0; },
       "Timeout must be greater than zero seconds"},
      {"crf above h264 max", [](RenderConfig& c) { c.crf = 52; },
       "Invalid CRF 52 for H264; expected 0..=51"},
      {"capital preset", [](RenderConfig& c) { c.preset = "Fast"; },
       "Invalid encoder preset 'Fast'; expected ultrafast, superfast, veryfast, faster, fast, "
       "medium, slow, slower, veryslow, or placebo"},
      {"wrong extension", [](RenderConfig& c) { c.output = "clip.mov"; },
       "Output extension '.mov' is invalid for H264; expected .mp4"},
      {"dot file has no extension", [](RenderConfig& c) { c.output = "dir/.mp4"; },
       "Output extension '.' is invalid for H264; expected .mp4"},
      {"upper-case extension", [](RenderConfig& c) { c.output = "clip.MP4"; }, "ok"},
      {"jpeg extensions",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Jpeg;
         c.output = "photo.png";
       },
       "Output extension '.png' is invalid for Jpeg; expected .jpg or .jpeg"},
      {"gif audio",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Gif;
         c.output = "a.gif";
         // This file does not exist either, yet the text is about the codec: audio with GIF is
         // refused before the file is looked for.
         c.audio_files = {"/no/such.mp3"};
       },
       "Audio tracks are not supported for Gif output"},
      {"audio missing last", [](RenderConfig& c) { c.audio_files = {"/no/such.mp3"}; },
       "Audio file not found: /no/such.mp3"},
      {"still with step",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Png;
         c.output = "a.png";
         c.frame_step = 2;
       },
       "Invalid frame step: 2; expected a value greater than zero"},
      {"still range",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Png;
         c.output = "a.png";
         c.frame_start = 10;
         // The range is in order and below 180, so a video could have it; a still cannot span more
         // than one frame.
         c.frame_end = 12;
       },
       "Invalid frame range: start 10, end 12, composition duration 180"},
      {"odd gif", [](RenderConfig& c) {
         c.codec = OutputCodec::Gif;
         c.output = "a.gif";
         c.width = 1919;
       }, "ok"},
      {"vp9 crf 60 and any preset",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Vp9;
         c.output = "a.webm";
         c.crf = 60;
         // 60 is past the H264 limit of 51 but within the 63 of Vp9, and the list of preset names
         // is not applied to Vp9.
         c.preset = "Whatever";
       },
       "ok"},
      {"vp9 crf 64",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Vp9;
         c.output = "a.webm";
         c.crf = 64;
       },
       "Invalid CRF 64 for Vp9; expected 0..=63"},
      // A NUL byte ends the C string the system sees: each path is refused
      // before any other check, even when the part before the NUL exists.
      {"nul in output", [](RenderConfig& c) { c.output = std::string("victim.txt\0.mp4", 15); },
       "Invalid output path \"victim.txt\\0.mp4\": file name contained an unexpected NUL byte"},
      {"nul in script",
       [](RenderConfig& c) {
         c.composition.reset();
         // The length must be given, because from a bare literal std::string stops at the NUL and
         // would hold just the 13 characters of /etc/hostname. Here 13 + 1 for the NUL + 5 for
         // .rhai makes 19.
         c.script = std::string("/etc/hostname\0.rhai", 19);
       },
       "Invalid script path \"/etc/hostname\\0.rhai\": file name contained an unexpected NUL byte"},
      {"nul in props", [](RenderConfig& c) { c.props_path = std::string("/etc/hostname\0", 14); },
       "Invalid props path \"/etc/hostname\\0\": file name contained an unexpected NUL byte"},
      {"nul in audio", [](RenderConfig& c) { c.audio_files = {"/etc/hostname", std::string("/etc/hostname\0", 14)}; },
       "Invalid audio path \"/etc/hostname\\0\": file name contained an unexpected NUL byte"},
      {"nul in sandbox root", [](RenderConfig& c) { c.sandbox_roots = {std::string("/tmp\0x", 6)}; },
       "Invalid sandbox root path \"/tmp\\0x\": file name contained an unexpected NUL byte"},
      {"nul in output before a bad size",
       [](RenderConfig& c) {
         c.width = 0;
         // Two faults, a zero width and a NUL. The expected text names the path, so the NUL check
         // runs ahead of the size check.
         c.output = std::string("\0", 1);
       },
       "Invalid output path \"\\0\": file name contained an unexpected NUL byte"},
      {"prores any crf",
       [](RenderConfig& c) {
         c.codec = OutputCodec::ProRes;
         c.output = "a.mov";
         c.crf = 1000;
       },
       "ok"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = hello();
    c.edit(config);
    EXPECT_EQ(validation_message(config), c.expected);
  }
}

// Covers debug_form, where strings are quoted and escaped. The range row sets just a start of 200:
// the end resolves to 180 - 1 = 179 before the comparison, and that is the end reported. The
// extension row gives a.MOV and gets mov, so the suffix is lowercased on the way.
TEST_F(RenderConfigTest, DebugFormsNameTheVariantAndPayload) {
  struct Case {
    const char* name;
    void (*edit)(RenderConfig&);
    const char* expected;
  };
  const Case kCases[] = {
      {"no source", [](RenderConfig& c) { c.composition.reset(); }, "MissingCompositionSource"},
      {"script missing",
       [](RenderConfig& c) {
         c.composition.reset();
         c.script = "/nonexistent.rhai";
       },
       "ScriptFileNotFound(\"/nonexistent.rhai\")"},
      {"odd size", [](RenderConfig& c) { c.width = 1919; }, "InvalidOddResolution(1919, 1080)"},
      {"range", [](RenderConfig& c) { c.frame_start = 200; },
       "InvalidFrameRange { start: 200, end: 179, duration: 180 }"},
      {"extension", [](RenderConfig& c) { c.output = "a.MOV"; },
       "InvalidOutputExtension { codec: \"H264\", actual: \"mov\", expected: \".mp4\" }"},
      {"crf",
       [](RenderConfig& c) {
         c.codec = OutputCodec::Vp9;
         c.output = "a.webm";
         c.crf = 64;
       },
       "InvalidCrf { value: 64, range: \"0..=63\", codec: \"Vp9\" }"},
      {"nul", [](RenderConfig& c) { c.output = std::string("a\0.mp4", 6); },
       "NulInPath { role: \"output\", path: \"a\\0.mp4\" }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = hello();
    c.edit(config);
    auto result = validate_render_config(config);
    // error() may be read only when there is no value, so a config that passes unexpectedly ends
    // the test here.
    ASSERT_FALSE(result);
    EXPECT_EQ(debug_form(result.error()), c.expected);
  }
}

// The end is inclusive and the count is (end - start) / step + 1, with the division rounded down:
// 0 to 9 by 3 takes frames 0, 3, 6 and 9, so 4. With no end, a video runs to duration - 1 = 179
// and a still ends at its start.
TEST_F(RenderConfigTest, ResolvedRangeAndCount) {
  struct Case {
    const char* name;
    OutputCodec codec;
    const char* output;
    std::uint32_t start;
    std::optional<std::uint32_t> end;
    std::uint32_t step;
    std::uint32_t want_end;
    std::uint32_t want_count;
  };
  const Case kCases[] = {
      {"whole video", OutputCodec::H264, "a.mp4", 0, std::nullopt, 1, 179, 180},
      {"step rounds up", OutputCodec::H264, "a.mp4", 0, 9, 3, 9, 4},
      {"one frame", OutputCodec::H264, "a.mp4", 179, 179, 1, 179, 1},
      {"still defaults to start", OutputCodec::Png, "a.png", 10, std::nullopt, 1, 10, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = hello(c.output);
    config.codec = c.codec;
    config.frame_start = c.start;
    config.frame_end = c.end;
    config.frame_step = c.step;
    auto r = validate_render_config(config);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->frame_end, c.want_end);
    EXPECT_EQ(r->frame_count, c.want_count);
  }
}

// One file serves as script, props and audio although its text is neither JSON nor sound:
// validation asks whether the files are there, not what is in them.
TEST_F(RenderConfigTest, ExistingScriptPropsAndAudioPass) {
  RenderConfig config = hello();
  config.composition.reset();
  config.script = file_;
  config.props_path = file_;
  config.audio_files = {file_};
  EXPECT_EQ(validation_message(config), "ok");
}

// The dot that counts is the last one in the final path component, unless it starts the name. Thus
// dir.x/name has no extension, a.tar.gz gives gz, and the slash at the end of d/b.webm/ is
// ignored. The case is kept: MOV stays MOV.
TEST(FileExtension, FinalComponentOnly) {
  struct Case {
    const char* path;
    // An empty view differs from nullopt: "a." has an extension that is empty, "noext" has none.
    std::optional<std::string_view> ext;
  };
  const Case kCases[] = {
      {"a.mp4", "mp4"},     {"dir.x/name", std::nullopt}, {".mp4", std::nullopt},
      {"a.", ""},           {"a.tar.gz", "gz"},           {"/x/y.MOV", "MOV"},
      {"noext", std::nullopt}, {"..", std::nullopt},      {"d/b.webm/", "webm"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_extension(c.path), c.ext);
  }
}

}  // namespace
}  // namespace orvane::render
