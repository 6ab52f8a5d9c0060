// What a video file holds, asked of the ffprobe program: the display size of
// the frames the FFmpeg decoder will write (rotation applied) and the duration.
// Also the small pieces the Python media helpers share: MediaError and the
// frame-rate text parser.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"
#include "media/media_formats.h"
#include "model/render_error.h"

namespace orvane::media {

// The largest decoded frame, in pixels, that a video may have.
inline constexpr std::uint64_t kMaxVideoPixels = 67108864;

struct ProbeSideData {
  std::optional<std::int32_t> rotation;
};

struct ProbeStream {
  std::uint64_t index = 0;
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> duration;
  std::map<std::string, std::string> tags;
  std::vector<ProbeSideData> side_data_list;
};

struct ProbeFormat {
  std::optional<std::string> duration;
};

struct ProbeOutput {
  std::vector<ProbeStream> streams;
  std::optional<ProbeFormat> format;
};

struct VideoMetadata {
  std::uint32_t width = 0;   // display size: the stream's, swapped for 90 and 270 degrees
  std::uint32_t height = 0;
  std::optional<double> duration;  // seconds, finite and above 0 when present

  friend bool operator==(const VideoMetadata&, const VideoMetadata&) = default;
};

// Reads ffprobe's JSON answer strictly: a repeated key, a value of the wrong
// type or range, a missing stream index or trailing text is an error whose text
// names the fault and its line and column.
[[nodiscard]] std::expected<ProbeOutput, std::string> parse_probe_output(std::string_view json);

// The metadata of the first video stream, or the reason there is none usable:
// "no video stream found", "video width is missing", "video height is missing",
// "video dimensions {w}x{h} exceed the decoded-frame limit of 67108864 pixels".
[[nodiscard]] std::expected<VideoMetadata, std::string> video_metadata_from(const ProbeOutput& probe);

// Rotation in whole degrees 0..359: the first side-data rotation, else the
// "rotate" tag as a strict signed 32-bit integer, else 0.
[[nodiscard]] std::uint32_t probe_rotation(const ProbeStream& stream);

// A duration text as seconds when it is a finite number above 0.
[[nodiscard]] std::optional<double> parse_probe_duration(const std::optional<std::string>& text);

// "30000/1001", "25/1", "30" to a finite rate above 0, else nothing.
[[nodiscard]] std::optional<double> parse_frame_rate(std::string_view text);

// The path as ffprobe and ffmpeg must receive it: a relative path gets a
// leading "./" so that a name beginning with "-" is not read as an option and
// one holding ":" is not read as a protocol.
[[nodiscard]] std::string media_program_path(std::string_view path);

// ffprobe's command line, the one place it is built: errors only, then
// `selection` (the streams and entries to show), JSON output and the file as
// media_program_path() gives it.
[[nodiscard]] std::vector<std::string> ffprobe_arguments(
    std::string_view path, std::initializer_list<std::string_view> selection);

// video_content_refusal() (media_formats.h) of a video input, and for a file
// of a sound-only format also the check of sound files before FFmpeg reads
// them (audio_decoding.h's sound_gap_refusal(): Costly with its reason): a
// file of zeros named .mp3 within the size limit is refused at once instead of
// read whole by ffprobe and the decoder. The check before ffprobe starts and
// before each decoder starts.
[[nodiscard]] std::optional<ContentRefusal> video_input_refusal(int fd, const std::string& path);

// Why ffprobe gave no answer to use.
struct ProbeFailure {
  enum class Kind : std::uint8_t {
    Start,  // the program could not be started: the operating system's error text
    Exit,   // it exited unsuccessfully: its error output as text, untrimmed
    Json,   // its answer is unreadable: the JSON reader's fault, or (run_probe) parse_probe_output()'s
    Refused,  // not run: the file is a format outside the allowed list (refused_format_reason())
    // not run: the file is not a regular file (base::describe(): "not a
    // regular file", the directory's system text), or FFmpeg would read far
    // more of it than it shows (video_input_refusal(): Costly)
    Unreadable,
  };
  Kind kind;
  std::string text;
};

// Runs ffprobe on `path` with ffprobe_arguments(path, selection) and reads its
// answer as one strict JSON value, not yet mapped onto records: the one place
// ffprobe runs, for run_probe and for the module's get_video_metadata, which
// reads the answer leniently. A regular file whose content is a format outside
// the allowed list (media_formats.h) is refused before ffprobe starts; ffprobe
// itself is held to the list too. So are a FIFO, a folder or a device, which
// ffprobe would wait on for ever or fail on, and a file of a sound-only format
// over the limit of sound files, which ffprobe would read whole. With `opened` (not -1), a descriptor of the file
// that the caller opened and checked, ffprobe reads that one, passed to it as
// its first descriptor under a name keeping the extension of `path`
// (base::PassedFileNames), and never opens `path`,
// which may name a FIFO by then. Blocks until ffprobe exits; no time-out.
[[nodiscard]] std::expected<base::JsonValue, ProbeFailure> run_ffprobe(
    const std::string& path, std::initializer_list<std::string_view> selection, int opened = -1);

// Runs ffprobe on `path` (through `opened`, as run_ffprobe() says) for every
// entry the records above hold and reads its answer strictly
// (parse_probe_output()'s rules): the probe of video nodes.
[[nodiscard]] std::expected<ProbeOutput, ProbeFailure> run_probe(const std::string& path, int opened = -1);

// The first stream whose codec_type is "video", or null.
[[nodiscard]] const ProbeStream* first_video_stream(const ProbeOutput& probe);

// Runs ffprobe on a resolved video file (through `opened`, as run_ffprobe()
// says; FFprobe's own messages then name the file as /dev/fd/3). Errors are
// MediaAsset with `path` and "failed to run FFprobe: {}", "FFprobe failed: {}",
// "invalid FFprobe JSON: {}", a reason of video_metadata_from(), or the
// reason a file is not read (ProbeFailure::Kind::Unreadable); a format
// outside the allowed list is SecurityViolation with `path` and
// refused_format_reason().
[[nodiscard]] std::expected<VideoMetadata, model::RenderError> probe_video(const std::string& path,
                                                                         int opened = -1);

// The error of the Python media helpers.
struct MediaError {
  enum class Kind : std::uint8_t {
    FileNotFound,  // "File not found: {}"
    FfprobeExec,   // "Failed to execute ffprobe: {}"
    FfprobeParse,  // "Failed to parse ffprobe output: {}"
    // "Security violation for {}": the file is a format outside the allowed
    // list; the text is "{path}: {refused_format_reason()}".
    SecurityViolation,
    // "Cannot read {}": the file is not read (ProbeFailure::Kind::Unreadable);
    // the text is "{path}: {reason}".
    Unreadable,
  };
  Kind kind;
  std::string text;

  friend bool operator==(const MediaError&, const MediaError&) = default;
};

[[nodiscard]] std::string message(const MediaError& error);

}  // namespace orvane::media
