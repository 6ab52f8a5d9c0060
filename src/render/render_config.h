// The render request and its validation. `render_native` builds a RenderConfig,
// the render driver validates it first (before it reads a file, builds a
// composition or starts a process) and then consumes it. Also the closed
// enumerations naming the output format, backend and hardware-encoder choice,
// shared by the writers and the Python entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/os_path.h"

namespace orvane::render {

// The order is the numbering. The first six are video codecs, the rest stills.
enum class OutputCodec : std::uint8_t { H264, H265, Vp9, Av1, ProRes, Gif, Png, Jpeg, Webp };
// The video subset of OutputCodec, same order and numbering.
enum class VideoCodec : std::uint8_t { H264, H265, Vp9, Av1, ProRes, Gif };
enum class RenderBackend : std::uint8_t { Native, Browser, Gpu };
enum class HwAccel : std::uint8_t { Auto, Disabled, VideoToolbox, Nvenc };

// Variant names as messages print them: "H264", "ProRes", "Webp".
std::string_view codec_name(OutputCodec codec);
std::string_view codec_name(VideoCodec codec);
// ASCII-lower-cased variant names: "h264", "prores"; "native", "browser", "gpu".
std::string codec_summary_name(OutputCodec codec);
std::string_view backend_summary_name(RenderBackend backend);

bool is_still(OutputCodec codec);
// Only for the six video codecs; a still codec never reaches this conversion.
VideoCodec to_video_codec(OutputCodec codec);

struct RenderConfig {
  std::string output;
  std::optional<std::string> composition;
  std::optional<std::string> script;
  std::optional<std::string> props_path;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  double fps = 30.0;
  std::uint32_t duration = 180;
  std::uint32_t frame_start = 0;
  std::optional<std::uint32_t> frame_end;
  std::uint32_t frame_step = 1;
  double scale = 1.0;
  OutputCodec codec = OutputCodec::H264;
  RenderBackend backend = RenderBackend::Native;
  HwAccel hw_accel = HwAccel::Auto;
  std::uint32_t crf = 18;
  std::string preset = "fast";
  std::vector<std::string> sandbox_roots;
  bool permissive = false;
  std::vector<std::string> audio_files;
  std::optional<std::size_t> concurrency;
  std::optional<std::uint64_t> timeout;  // whole seconds; 0 is refused
};

struct RenderConfigError {
  enum class Kind : std::uint8_t {
    EmptyComposition,
    MissingCompositionSource,
    ConflictingCompositionSources,
    ScriptFileNotFound,
    PropsFileNotFound,
    AudioFileNotFound,
    InvalidZeroResolution,
    InvalidOddResolution,
    InvalidFps,
    InvalidDuration,
    InvalidFrameRange,
    InvalidFrameStep,
    InvalidConcurrency,
    InvalidOutputExtension,
    AudioNotSupported,
    InvalidTimeout,
    InvalidScale,
    InvalidCrf,
    InvalidPreset,
    NulInPath,
  };
  // The payloads, each named for what it holds.
  struct Resolution {  // InvalidZeroResolution, InvalidOddResolution
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
  };
  struct Frames {  // InvalidDuration's duration, InvalidFrameStep's step
    std::uint32_t count = 0;
    friend bool operator==(const Frames&, const Frames&) = default;
  };
  struct FrameRange {  // InvalidFrameRange
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t duration = 0;
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
  };
  struct Extension {  // InvalidOutputExtension: the codec's name, the extension given, those accepted
    std::string codec;
    std::string actual;
    std::string expected;
    friend bool operator==(const Extension&, const Extension&) = default;
  };
  struct Crf {  // InvalidCrf: the value, the accepted range ("0..=51"), the codec's name
    std::uint32_t value = 0;
    std::string range;
    std::string codec;
    friend bool operator==(const Crf&, const Crf&) = default;
  };
  struct PathWithNul {  // NulInPath: the path's role ("output", "script", "props", "audio",
                        // "sandbox root") and the path
    std::string role;
    std::string path;
    friend bool operator==(const PathWithNul&, const PathWithNul&) = default;
  };
  // Nothing, or one text: a path (the *FileNotFound kinds), a number's text
  // (InvalidFps, InvalidScale), a codec's name (AudioNotSupported) or a preset.
  using Payload = std::variant<std::monostate, std::string, Resolution, Frames, FrameRange, Extension, Crf,
                               PathWithNul>;

  Kind kind = Kind::EmptyComposition;
  Payload payload{};

  friend bool operator==(const RenderConfigError&, const RenderConfigError&) = default;
};

// The whole text of the error, e.g. "Invalid frame range: start 0, end 180,
// composition duration 180".
std::string message(const RenderConfigError& error);

// The debug form: the variant name with its payload, e.g.
// `InvalidFrameRange { start: 0, end: 180, duration: 180 }` or
// `ScriptFileNotFound("scene.rhai")`.
std::string debug_form(const RenderConfigError& error);

struct ValidatedRange {
  std::uint32_t frame_end = 0;    // resolved last frame, inclusive
  std::uint32_t frame_count = 0;  // frames to write
};

// The checks in their fixed order; the first failure is returned. Queries the
// file system only for the status of the script, props and audio paths. Before
// anything else, every path the render would hand to the operating system
// (output, script, props, audio files, sandbox roots) is refused when it holds
// a NUL byte: the system would see only the part before it, another file.
[[nodiscard]] std::expected<ValidatedRange, RenderConfigError> validate_render_config(
    const RenderConfig& config);

using base::file_extension;

}  // namespace orvane::render
