/*
 * Checks a render request before work starts and reduces it to the last frame and the number of
 * frames to write. Validation tests one rule after another and returns at the first broken one, so
 * the order of the checks decides which error a request with several faults reports. Later steps
 * also lean on earlier ones: the frame arithmetic needs a duration and a step already known to be
 * non-zero. An error pairs a kind with the payload of that kind, and the two text functions read
 * the payload back by kind, one as a sentence for the user and one as a structured form.
 */
#include "render/render_config.h"

#include <sys/stat.h>

#include <array>
#include <cassert>
#include <cmath>
#include <utility>

#include "base/ascii_text.h"
#include "base/debug_text.h"
#include "base/number_text.h"
#include "base/os_path.h"
#include "model/white_space.h"

namespace orvane::render {
namespace {

using Kind = RenderConfigError::Kind;

// Indexed by the numeric value of both codec enums, so the order here must follow theirs. A codec
// added in the middle of an enum but not here would shift the names after it without any compile
// error.
constexpr std::array<std::string_view, 9> kCodecNames = {"H264", "H265", "Vp9",  "Av1", "ProRes",
                                                         "Gif",  "Png",  "Jpeg", "Webp"};

// Compared exactly, so "Fast" is not accepted. The InvalidPreset message spells out the same list
// and has to change with this one.
constexpr std::array<std::string_view, 10> kPresets = {
    "ultrafast", "superfast", "veryfast", "faster", "fast",
    "medium",    "slow",      "slower",   "veryslow", "placebo"};

// stat(2) follows symbolic links; a failed query counts as missing.
bool is_regular_file(const std::string& path) {
  struct stat st;
  // c_str() is read only up to its first NUL byte, which is why validation rejects such paths
  // before it calls this. A directory or a device fails S_ISREG and is reported as not found.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lower case and without the dot, because the output's extension is lowered before the comparison.
// With several entries, their order is also the order in the error text.
std::vector<std::string_view> extensions_of(OutputCodec codec) {
  switch (codec) {
    case OutputCodec::H264:
    case OutputCodec::H265:
      return {"mp4"};
    case OutputCodec::Vp9:
    case OutputCodec::Av1:
      return {"webm"};
    case OutputCodec::ProRes:
      return {"mov"};
    case OutputCodec::Gif:
      return {"gif"};
    case OutputCodec::Png:
      return {"png"};
    case OutputCodec::Jpeg:
      return {"jpg", "jpeg"};
    case OutputCodec::Webp:
      return {"webp"};
  }
  // Reached only by a value outside the enumerators, which is undefined behaviour. Leaving out a
  // default case lets the compiler warn when a new codec has no extension here.
  std::unreachable();
}

// NaN and both infinities fail the first test; zero and negative numbers fail the second.
bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

// For kinds that carry nothing; the payload keeps its default and neither text function reads it
// for them.
RenderConfigError error(Kind kind) { return RenderConfigError{.kind = kind}; }

RenderConfigError error_text(Kind kind, std::string text) {
  return RenderConfigError{.kind = kind, .payload = std::move(text)};
}

// Serves both the duration and the step; `count` is the refused value itself.
RenderConfigError frames(Kind kind, std::uint32_t count) {
  return RenderConfigError{.kind = kind, .payload = RenderConfigError::Frames{count}};
}

RenderConfigError frame_range(std::uint32_t start, std::uint32_t end, std::uint32_t duration) {
  return RenderConfigError{.kind = Kind::InvalidFrameRange,
                           .payload = RenderConfigError::FrameRange{start, end, duration}};
}

std::string u32(std::uint32_t value) { return std::to_string(value); }

// The payload its kind carries; the constructions in this file keep the two in step.
template <class Payload>
const Payload& payload(const RenderConfigError& e) {
  // A payload of another type makes std::get throw std::bad_variant_access, so a new kind must be
  // built with the same type that both text functions read. The reference points into `e` and
  // lives no longer than it.
  return std::get<Payload>(e.payload);
}
const std::string& text(const RenderConfigError& e) { return payload<std::string>(e); }

}  // namespace

std::string_view codec_name(OutputCodec codec) {
  return kCodecNames[static_cast<std::size_t>(codec)];
}

// Uses the same table as the overload above, which holds only while a VideoCodec has the same
// number as its OutputCodec counterpart.
std::string_view codec_name(VideoCodec codec) {
  return kCodecNames[static_cast<std::size_t>(codec)];
}

// For example "ProRes" becomes "prores" and "H264" becomes "h264".
std::string codec_summary_name(OutputCodec codec) { return base::ascii_lower(codec_name(codec)); }

std::string_view backend_summary_name(RenderBackend backend) {
  switch (backend) {
    case RenderBackend::Native:
      return "native";
    case RenderBackend::Browser:
      return "browser";
    case RenderBackend::Gpu:
      return "gpu";
  }
  std::unreachable();
}

bool is_still(OutputCodec codec) {
  return codec == OutputCodec::Png || codec == OutputCodec::Jpeg || codec == OutputCodec::Webp;
}

VideoCodec to_video_codec(OutputCodec codec) {
  // The cast below carries the number over unchecked. The assertion disappears when NDEBUG is
  // defined, so callers must rule out stills themselves.
  assert(!is_still(codec) && "still codecs have no video codec");
  return static_cast<VideoCodec>(codec);
}

std::string message(const RenderConfigError& e) {
  switch (e.kind) {
    case Kind::EmptyComposition:
      return "Composition name cannot be empty";
    case Kind::MissingCompositionSource:
      return "Provide exactly one composition source: --composition <ID> or --script <PATH>";
    case Kind::ConflictingCompositionSources:
      return "--composition and --script cannot be used together";
    case Kind::ScriptFileNotFound:
      return "Rhai script file not found: " + text(e);
    case Kind::PropsFileNotFound:
      return "Props file not found: " + text(e);
    case Kind::AudioFileNotFound:
      return "Audio file not found: " + text(e);
    case Kind::InvalidZeroResolution:
    {
      const auto& size = payload<RenderConfigError::Resolution>(e);
      return "Invalid resolution: width (" + u32(size.width) + ") and height (" + u32(size.height) +
             ") must be greater than 0";
    }
    case Kind::InvalidOddResolution:
    {
      const auto& size = payload<RenderConfigError::Resolution>(e);
      return "Invalid resolution: width (" + u32(size.width) + ") and height (" + u32(size.height) +
             ") must be even numbers for video encoding";
    }
    case Kind::InvalidFps:
      // The payload is the number already formatted as text, so fractions and non-finite values
      // need no handling here.
      return "Invalid FPS: " + text(e) + " must be a finite number greater than 0";
    case Kind::InvalidDuration:
      return "Invalid duration: " + u32(payload<RenderConfigError::Frames>(e).count) +
             " must be greater than 0 frames";
    case Kind::InvalidFrameRange:
    {
      const auto& range = payload<RenderConfigError::FrameRange>(e);
      return "Invalid frame range: start " + u32(range.start) + ", end " + u32(range.end) +
             ", composition duration " + u32(range.duration);
    }
    case Kind::InvalidFrameStep:
      return "Invalid frame step: " + u32(payload<RenderConfigError::Frames>(e).count) +
             "; expected a value greater than zero";
    case Kind::InvalidConcurrency:
      return "Invalid concurrency: expected a value greater than zero";
    case Kind::InvalidOutputExtension:
    {
      const auto& extension = payload<RenderConfigError::Extension>(e);
      // A Jpeg render to "a.gif" reads: Output extension '.gif' is invalid for Jpeg; expected .jpg
      // or .jpeg. For a path without an extension the quotes hold only the dot.
      return "Output extension '." + extension.actual + "' is invalid for " + extension.codec + "; expected " +
             extension.expected;
    }
    case Kind::AudioNotSupported:
      return "Audio tracks are not supported for " + text(e) + " output";
    case Kind::InvalidTimeout:
      return "Timeout must be greater than zero seconds";
    case Kind::InvalidScale:
      return "Invalid scale: " + text(e) + "; expected a finite value greater than 0";
    case Kind::InvalidCrf:
    {
      const auto& crf = payload<RenderConfigError::Crf>(e);
      // With H264 and a value of 60 this reads: Invalid CRF 60 for H264; expected 0..=51.
      return "Invalid CRF " + u32(crf.value) + " for " + crf.codec + "; expected " + crf.range;
    }
    case Kind::InvalidPreset:
      return "Invalid encoder preset '" + text(e) +
             "'; expected ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, "
             "veryslow, or placebo";
    case Kind::NulInPath:
    {
      const auto& nul = payload<RenderConfigError::PathWithNul>(e);
      return "Invalid " + nul.role + " path " + base::debug_quoted(nul.path) + ": " +
             std::string(base::kNulInPathText);
    }
  }
  std::unreachable();
}

// Gives the kind's name followed by its payload: nothing, values in parentheses, or named fields
// in braces. Text is quoted and integers are bare, as in InvalidOddResolution(641, 480). The frame
// rate and the scale appear quoted because their payload is text.
std::string debug_form(const RenderConfigError& e) {
  using base::debug_quoted;
  switch (e.kind) {
    case Kind::EmptyComposition: return "EmptyComposition";
    case Kind::MissingCompositionSource: return "MissingCompositionSource";
    case Kind::ConflictingCompositionSources: return "ConflictingCompositionSources";
    case Kind::ScriptFileNotFound: return "ScriptFileNotFound(" + debug_quoted(text(e)) + ")";
    case Kind::PropsFileNotFound: return "PropsFileNotFound(" + debug_quoted(text(e)) + ")";
    case Kind::AudioFileNotFound: return "AudioFileNotFound(" + debug_quoted(text(e)) + ")";
    case Kind::InvalidZeroResolution:
    {
      const auto& size = payload<RenderConfigError::Resolution>(e);
      return "InvalidZeroResolution(" + u32(size.width) + ", " + u32(size.height) + ")";
    }
    case Kind::InvalidOddResolution:
    {
      const auto& size = payload<RenderConfigError::Resolution>(e);
      return "InvalidOddResolution(" + u32(size.width) + ", " + u32(size.height) + ")";
    }
    case Kind::InvalidFps: return "InvalidFps(" + debug_quoted(text(e)) + ")";
    case Kind::InvalidDuration:
      return "InvalidDuration(" + u32(payload<RenderConfigError::Frames>(e).count) + ")";
    case Kind::InvalidFrameRange:
    {
      const auto& range = payload<RenderConfigError::FrameRange>(e);
      return "InvalidFrameRange { start: " + u32(range.start) + ", end: " + u32(range.end) +
             ", duration: " + u32(range.duration) + " }";
    }
    case Kind::InvalidFrameStep:
      return "InvalidFrameStep(" + u32(payload<RenderConfigError::Frames>(e).count) + ")";
    case Kind::InvalidConcurrency: return "InvalidConcurrency";
    case Kind::InvalidOutputExtension:
    {
      const auto& extension = payload<RenderConfigError::Extension>(e);
      return "InvalidOutputExtension { codec: " + debug_quoted(extension.codec) +
             ", actual: " + debug_quoted(extension.actual) + ", expected: " + debug_quoted(extension.expected) +
             " }";
    }
    case Kind::AudioNotSupported: return "AudioNotSupported(" + debug_quoted(text(e)) + ")";
    case Kind::InvalidTimeout: return "InvalidTimeout";
    case Kind::InvalidScale: return "InvalidScale(" + debug_quoted(text(e)) + ")";
    case Kind::InvalidCrf:
    {
      const auto& crf = payload<RenderConfigError::Crf>(e);
      return "InvalidCrf { value: " + u32(crf.value) + ", range: " + debug_quoted(crf.range) +
             ", codec: " + debug_quoted(crf.codec) + " }";
    }
    case Kind::InvalidPreset: return "InvalidPreset(" + debug_quoted(text(e)) + ")";
    case Kind::NulInPath:
    {
      const auto& nul = payload<RenderConfigError::PathWithNul>(e);
      return "NulInPath { role: " + debug_quoted(nul.role) + ", path: " + debug_quoted(nul.path) + " }";
    }
  }
  std::unreachable();
}

namespace {

// The first path of the request that holds a NUL byte, with its role.
std::optional<RenderConfigError> nul_in_path(const RenderConfig& c) {
  auto refuse = [](std::string_view role, const std::string& path) -> std::optional<RenderConfigError> {
    if (!base::has_nul_byte(path)) return std::nullopt;
    // Role and path are copied, so the error stays valid after the request is gone.
    return RenderConfigError{.kind = Kind::NulInPath,
                             .payload = RenderConfigError::PathWithNul{std::string(role), path}};
  };
  if (auto e = refuse("output", c.output)) return e;
  if (c.script)
    if (auto e = refuse("script", *c.script)) return e;
  if (c.props_path)
    if (auto e = refuse("props", *c.props_path)) return e;
  for (const std::string& path : c.audio_files)
    if (auto e = refuse("audio", path)) return e;
  for (const std::string& root : c.sandbox_roots)
    if (auto e = refuse("sandbox root", root)) return e;
  return std::nullopt;
}

}  // namespace

// On success the result holds the last frame, inclusive, and the frame count. Files are only
// queried with stat(), not opened, so a file can still disappear between this check and its use.
std::expected<ValidatedRange, RenderConfigError> validate_render_config(const RenderConfig& c) {
  // Paths the system could not take whole.
  if (auto e = nul_in_path(c)) return std::unexpected(std::move(*e));
  // Exactly one composition source, and one that exists.
  if (c.composition && c.script) return std::unexpected(error(Kind::ConflictingCompositionSources));
  // Past this line exactly one of the two is set, which is what lets the else branch below
  // dereference the script without testing it.
  if (!c.composition && !c.script) return std::unexpected(error(Kind::MissingCompositionSource));
  if (c.composition) {
    // A name made only of white space counts as empty.
    if (model::trim_white_space(*c.composition).empty())
      return std::unexpected(error(Kind::EmptyComposition));
  } else if (!is_regular_file(*c.script)) {
    return std::unexpected(error_text(Kind::ScriptFileNotFound, *c.script));
  }
  // The props file.
  if (c.props_path && !is_regular_file(*c.props_path))
    return std::unexpected(error_text(Kind::PropsFileNotFound, *c.props_path));
  // The resolution: no zero side; even sides for the video codecs other than GIF.
  if (c.width == 0 || c.height == 0)
    return std::unexpected(
        RenderConfigError{.kind = Kind::InvalidZeroResolution,
                          .payload = RenderConfigError::Resolution{c.width, c.height}});
  const bool still = is_still(c.codec);
  // Video with 4:2:0 chroma stores one colour sample for each 2 by 2 block, which an odd side
  // cannot fill. So 641 by 480 is refused for H264 but accepted for Gif and Png. The sides are
  // tested as requested, before any scale.
  const bool needs_even = !still && c.codec != OutputCodec::Gif;
  if (needs_even && (c.width % 2 != 0 || c.height % 2 != 0))
    return std::unexpected(
        RenderConfigError{.kind = Kind::InvalidOddResolution,
                          .payload = RenderConfigError::Resolution{c.width, c.height}});
  // Frame rate, duration, scale, step and concurrency.
  if (!finite_positive(c.fps)) return std::unexpected(error_text(Kind::InvalidFps, base::shortest(c.fps)));
  // Must come before the default end is computed: 0 - 1 in unsigned arithmetic would wrap to the
  // largest value and let almost any range pass.
  if (c.duration == 0) return std::unexpected(frames(Kind::InvalidDuration, c.duration));
  if (!finite_positive(c.scale))
    return std::unexpected(error_text(Kind::InvalidScale, base::shortest(c.scale)));
  // Also guards the division by the step in the frame count.
  if (c.frame_step == 0) return std::unexpected(frames(Kind::InvalidFrameStep, c.frame_step));
  // An absent value is accepted; only an explicit zero is refused.
  if (c.concurrency && *c.concurrency == 0) return std::unexpected(error(Kind::InvalidConcurrency));
  // A still writes one frame: no step.
  if (still && c.frame_step != 1)
    return std::unexpected(frames(Kind::InvalidFrameStep, c.frame_step));
  // The frame range.
  const std::uint32_t end = c.frame_end ? *c.frame_end : still ? c.frame_start : c.duration - 1;
  // `end` is inclusive. Without an explicit end, a still ends at its start frame and a video at
  // its last frame: a duration of 100 gives 99. An explicit end of 100 is then refused, as is a
  // start beyond the end.
  if (!(c.frame_start <= end && end < c.duration))
    return std::unexpected(frame_range(c.frame_start, end, c.duration));
  // The time-out; a still's range of one frame.
  if (c.timeout && *c.timeout == 0) return std::unexpected(error(Kind::InvalidTimeout));
  // An explicit end is allowed for a still only when it equals the start. Frames 5 to 7 of a long
  // composition pass the range test above and are refused here.
  if (still && end != c.frame_start)
    return std::unexpected(frame_range(c.frame_start, end, c.duration));
  // Quality settings of the codecs that have them.
  std::optional<std::uint32_t> crf_max;
  // The limit stays empty for ProRes, Gif and the stills, whose quality value and preset are
  // therefore ignored here.
  if (c.codec == OutputCodec::H264 || c.codec == OutputCodec::H265) crf_max = 51;
  if (c.codec == OutputCodec::Vp9 || c.codec == OutputCodec::Av1) crf_max = 63;
  if (crf_max && c.crf > *crf_max)
    return std::unexpected(RenderConfigError{
        .kind = Kind::InvalidCrf,
        .payload = RenderConfigError::Crf{c.crf, "0..=" + u32(*crf_max), std::string(codec_name(c.codec))}});
  // An empty optional never equals a number, so this holds just for H264 and H265, the codecs
  // given the limit 51. Giving another codec that limit would subject it to the preset check too.
  if (crf_max == 51u) {
    bool known = false;
    for (std::string_view p : kPresets) known = known || p == c.preset;
    if (!known) return std::unexpected(error_text(Kind::InvalidPreset, c.preset));
  }
  // The output extension.
  const std::string actual = base::ascii_lower(file_extension(c.output).value_or(""));
  // The output's extension was lowered above, so "OUT.PNG" suits Png. A path without one yields an
  // empty string, which matches no entry.
  const std::vector<std::string_view> accepted = extensions_of(c.codec);
  bool extension_ok = false;
  std::string expected;
  // Runs through the whole list even after a match, since it also builds the expected text, such
  // as ".jpg or .jpeg".
  for (std::string_view ext : accepted) {
    extension_ok = extension_ok || ext == actual;
    if (!expected.empty()) expected += " or ";
    expected += '.';
    expected += ext;
  }
  if (!extension_ok)
    return std::unexpected(
        RenderConfigError{.kind = Kind::InvalidOutputExtension,
                          .payload = RenderConfigError::Extension{std::string(codec_name(c.codec)), actual, expected}});
  // Audio only for the video codecs other than GIF.
  if ((still || c.codec == OutputCodec::Gif) && !c.audio_files.empty())
    return std::unexpected(error_text(Kind::AudioNotSupported, std::string(codec_name(c.codec))));
  // The frame count.
  std::uint32_t count = end - c.frame_start + 1;  // cannot overflow: end < duration <= 2^32-1
  // Rounds up, because the first frame is written even when the last step is cut short. Frames 0
  // to 99 with step 30 give 100 / 30 = 3 plus 1 for the remainder, so 4 frames: 0, 30, 60 and 90.
  // Adding step - 1 before dividing could overflow; this form cannot.
  if (!still) count = count / c.frame_step + (count % c.frame_step != 0 ? 1 : 0);
  // The audio files, last.
  for (const std::string& path : c.audio_files)
    if (!is_regular_file(path)) return std::unexpected(error_text(Kind::AudioFileNotFound, path));
  // With a step above 1, `end` may be a frame that is not drawn: in the example above it is 99,
  // while the last frame drawn is 90.
  return ValidatedRange{end, count};
}

}  // namespace orvane::render
