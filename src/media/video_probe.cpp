/*
 * Turns a video file into its display size and duration by running ffprobe and reading its JSON
 * answer. probe_video() calls run_probe(), which calls run_ffprobe(); that last step checks the
 * file's content, starts the process and hands back plain JSON, which run_probe() maps onto the
 * records before video_metadata_from() reduces them. Failures travel as ProbeFailure and become a
 * RenderError only in probe_video(). parse_probe_output() enters the same mapping from a text, so
 * both ways in keep the same strict rules. No state is kept between calls.
 */
#include "media/video_probe.h"

#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "base/decimal_text.h"
#include "base/json_record.h"
#include "base/os_error.h"
#include "base/passed_file_names.h"
#include "base/process.h"
#include "base/regular_file.h"
#include "base/strict_json.h"
#include "base/unique_fd.h"
#include "base/utf8_text.h"
#include "media/audio_decoding.h"
#include "media/media_formats.h"
#include "model/white_space.h"

namespace orvane::media {
namespace {

using base::FieldNeed;
using Fault = std::unexpected<std::string>;

// Colons part the sections and commas the entries within one. The record shapes below read these
// same entries: the rotate tag arrives inside a stream's "tags" object and the rotation inside its
// "side_data_list". An entry added to a record but not here is not asked of ffprobe, so its member
// would stay empty.
constexpr std::string_view kShowEntries =
    "stream=index,codec_type,codec_name,width,height,avg_frame_rate,r_frame_rate,pix_fmt,duration"
    ":stream_tags=rotate:stream_side_data=rotation:format=duration";

// Records are objects only, and no key may come twice in one, named or not.
struct ProbeReaders : base::JsonReaders<ProbeReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = false;
  static constexpr base::RepeatedKeys kRepeatedKeys = base::RepeatedKeys::Any;
};

template <auto Member>
constexpr auto field(std::string_view key, FieldNeed need = FieldNeed::Optional) {
  return base::record_field<ProbeReaders, Member>(key, need);
}

}  // namespace

// The records, found beside them by the shared reader. A null `tags`,
// `side_data_list`, `streams` or `format` is refused: none of them is an
// optional value.

constexpr auto kSideData =
    base::record_shape<ProbeSideData>("ProbeSideData", field<&ProbeSideData::rotation>("rotation"));
// The parameter only selects the overload by its type; its value is not used. These functions
// stand outside the unnamed namespace because argument-dependent lookup searches the record's own
// namespace, and static keeps them local to this translation unit.
static constexpr const auto& shape_of(const ProbeSideData&) { return kSideData; }

// Only the index is required, since ffprobe leaves out what does not apply to a stream: a sound
// stream has no width or height. Whether a missing size matters is decided later, in
// video_metadata_from(), for the chosen stream alone.
constexpr auto kStream = base::record_shape<ProbeStream>(
    "ProbeStream", field<&ProbeStream::index>("index", FieldNeed::Required),
    field<&ProbeStream::codec_type>("codec_type"), field<&ProbeStream::codec_name>("codec_name"),
    field<&ProbeStream::width>("width"), field<&ProbeStream::height>("height"),
    field<&ProbeStream::avg_frame_rate>("avg_frame_rate"), field<&ProbeStream::r_frame_rate>("r_frame_rate"),
    field<&ProbeStream::pix_fmt>("pix_fmt"), field<&ProbeStream::duration>("duration"),
    field<&ProbeStream::tags>("tags"), field<&ProbeStream::side_data_list>("side_data_list"));
static constexpr const auto& shape_of(const ProbeStream&) { return kStream; }

constexpr auto kFormat =
    base::record_shape<ProbeFormat>("ProbeFormat", field<&ProbeFormat::duration>("duration"));
static constexpr const auto& shape_of(const ProbeFormat&) { return kFormat; }

// The format is held in a std::optional, for which null could pass as absent, so it takes the
// non-null form of field.
constexpr auto kOutput = base::record_shape<ProbeOutput>(
    "ProbeOutput", field<&ProbeOutput::streams>("streams"),
    base::non_null_field<ProbeReaders, &ProbeOutput::format>("format"));
static constexpr const auto& shape_of(const ProbeOutput&) { return kOutput; }

namespace {

// Takes JSON already parsed, so that run_probe() need not parse ffprobe's answer a second time.
std::expected<ProbeOutput, std::string> map_probe_output(const base::JsonValue& root) {
  ProbeOutput output;
  if (auto ok = ProbeReaders::read(root, output); !ok) return Fault(base::with_position(ok.error()));
  return output;
}

}  // namespace

std::expected<ProbeOutput, std::string> parse_probe_output(std::string_view json) {
  auto root = base::read_json(json);
  if (!root) return Fault(base::message(root.error()));
  return map_probe_output(*root);
}

// Side data wins over the tag even when its rotation is 0: with side data 0 and a tag of "90" the
// result is 0.
std::uint32_t probe_rotation(const ProbeStream& stream) {
  std::int64_t rotation = 0;
  bool found = false;
  // Entries without a rotation are passed over, as the list can also hold side data of other
  // kinds.
  for (const ProbeSideData& side_data : stream.side_data_list) {
    if (side_data.rotation) {
      rotation = *side_data.rotation;
      found = true;
      break;
    }
  }
  if (!found) {
    if (const auto tag = stream.tags.find("rotate"); tag != stream.tags.end()) {
      // "+90", "-270", "90"; anything else (blanks, a fraction, a lone sign,
      // beyond 32 bits) counts as no rotation.
      const auto tagged = base::read_signed_decimal(tag->second);
      if (tagged && *tagged >= std::numeric_limits<std::int32_t>::min() &&
          *tagged <= std::numeric_limits<std::int32_t>::max())
        rotation = static_cast<std::int32_t>(*tagged);
    }
  }
  // The remainder keeps the sign of its dividend, so 360 is added and the remainder taken again:
  // -90 gives 270, and 450 gives 90. Without the second remainder 90 would come out as 450.
  return static_cast<std::uint32_t>(((rotation % 360) + 360) % 360);
}

// An unusable text is no error but an absent duration, which lets video_metadata_from() try the
// next source.
std::optional<double> parse_probe_duration(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto value = base::read_decimal(*text);
  if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
  return value;
}

// Splits at the first slash: "30000/1001" gives about 29.97. "0/0", which ffprobe writes for an
// unknown rate, is stopped by the denominator test before any division.
std::optional<double> parse_frame_rate(std::string_view text) {
  double rate = 0.0;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const auto numerator = base::read_decimal(text.substr(0, slash));
    const auto denominator = base::read_decimal(text.substr(slash + 1));
    if (!numerator || !denominator || !(*denominator > 0.0)) return std::nullopt;
    rate = *numerator / *denominator;
  } else {
    const auto whole = base::read_decimal(text);
    if (!whole) return std::nullopt;
    rate = *whole;
  }
  // Catches what the parts alone do not show: "0/1" gives 0, and a quotient may overflow to
  // infinity.
  if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
  return rate;
}

// The pointer leads into probe.streams, so it is valid only while that probe lives and its list is
// unchanged.
const ProbeStream* first_video_stream(const ProbeOutput& probe) {
  for (const ProbeStream& candidate : probe.streams) {
    if (candidate.codec_type && *candidate.codec_type == "video") return &candidate;
  }
  return nullptr;
}

std::expected<VideoMetadata, std::string> video_metadata_from(const ProbeOutput& probe) {
  const ProbeStream* stream = first_video_stream(probe);
  if (!stream) return Fault("no video stream found");
  if (!stream->width || *stream->width == 0) return Fault("video width is missing");
  if (!stream->height || *stream->height == 0) return Fault("video height is missing");
  const std::uint32_t width = *stream->width;
  const std::uint32_t height = *stream->height;
  // The product is taken in 64 bits: 65536x65536 would wrap to 0 in 32 bits and pass. A frame of
  // exactly the limit, such as 8192x8192, is accepted.
  if (std::uint64_t{width} * height > kMaxVideoPixels) {
    return Fault("video dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                 " exceed the decoded-frame limit of " + std::to_string(kMaxVideoPixels) + " pixels");
  }
  VideoMetadata metadata{width, height, std::nullopt};
  // A quarter turn exchanges the sides: 1920x1080 at 90 degrees becomes 1080x1920. Any other
  // angle, 180 included, keeps them. The pixel limit above holds either way, as the product does
  // not change.
  if (const std::uint32_t rotation = probe_rotation(*stream); rotation == 90 || rotation == 270) {
    std::swap(metadata.width, metadata.height);
  }
  // The stream's own duration comes first and the container's is the fallback. A file with neither
  // is still accepted, with no duration.
  metadata.duration = parse_probe_duration(stream->duration);
  if (!metadata.duration && probe.format) metadata.duration = parse_probe_duration(probe.format->duration);
  return metadata;
}

std::string media_program_path(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "./" + std::string(path);
}

// The selection is copied into owned strings, so its views need to live only for this call.
std::vector<std::string> ffprobe_arguments(std::string_view path,
                                           std::initializer_list<std::string_view> selection) {
  std::vector<std::string> arguments = {"ffprobe", "-v", "error"};
  arguments.insert(arguments.end(), selection.begin(), selection.end());
  arguments.insert(arguments.end(), {"-of", "json"});
  arguments.insert(arguments.end(), kMediaInputOptions.begin(), kMediaInputOptions.end());
  // A name under /dev/fd is absolute and passes unchanged, so this serves passed descriptors as
  // well as paths.
  arguments.push_back(media_program_path(path));
  return arguments;
}

// The sound check runs only when the first check accepts the file and reports a sound-only format.
// Its reason is returned as Costly, which run_ffprobe() reports as Unreadable and not as Refused.
std::optional<ContentRefusal> video_input_refusal(int fd, const std::string& path) {
  bool sound_only = false;
  if (auto refused = video_content_refusal(fd, path, &sound_only)) return refused;
  if (!sound_only) return std::nullopt;
  if (auto gap = sound_gap_refusal(path, fd)) {
    return ContentRefusal{ContentRefusal::Kind::Costly, std::move(gap->reason)};
  }
  return std::nullopt;
}

std::expected<base::JsonValue, ProbeFailure> run_ffprobe(const std::string& path,
                                                         std::initializer_list<std::string_view> selection,
                                                         int opened) {
  // The check gives the refusal in words that name the file. A file that is
  // not a regular file is refused here; one that cannot be opened for another
  // reason (missing, no permission) is left to ffprobe, which reports it as
  // before.
  base::UniqueFd own;
  if (opened < 0) {
    auto file = base::open_regular_file(path, base::kNoFileSizeLimit);
    if (file) {
      own = std::move(file->fd);
    } else if (file.error().kind == base::RegularFileError::Kind::NotRegular) {
      return std::unexpected(ProbeFailure{ProbeFailure::Kind::Unreadable, base::describe(file.error())});
    }
  }
  // The descriptor checked is the caller's, or else the one just opened. If neither exists the
  // check is skipped, and ffprobe's own failure becomes the error.
  if (const int checked = opened < 0 ? own.get() : opened; checked >= 0) {
    if (auto refused = video_input_refusal(checked, path)) {
      switch (refused->kind) {
        case ContentRefusal::Kind::Unlisted:
          return std::unexpected(ProbeFailure{ProbeFailure::Kind::Refused, std::move(refused->text)});
        case ContentRefusal::Kind::Costly:
          return std::unexpected(ProbeFailure{ProbeFailure::Kind::Unreadable, std::move(refused->text)});
      }
      // Each kind returns above. A new ContentRefusal kind needs its own case, since reaching this
      // line is undefined behaviour.
      std::unreachable();
    }
  }
  // Closes only a descriptor opened here; one given by the caller is never put in own and stays
  // the caller's to close.
  own.reset();
  const int passed[] = {opened};
  // Must outlive the run, because ffprobe opens its input by this name. run_to_completion()
  // returns after the process has ended, so a local is enough.
  const base::PassedFileNames input_name =
      opened < 0 ? base::PassedFileNames() : base::PassedFileNames(std::span(&path, 1));
  auto run = opened < 0 ? base::run_to_completion(ffprobe_arguments(path, selection))
                        : base::run_to_completion(ffprobe_arguments(input_name.names()[0], selection), passed);
  if (!run) return std::unexpected(ProbeFailure{ProbeFailure::Kind::Start, base::os_error_text(run.error())});
  // The status is tested before the output is parsed, so a failed run is reported with ffprobe's
  // own message and not as broken JSON.
  if (!run->status.success()) {
    return std::unexpected(ProbeFailure{ProbeFailure::Kind::Exit, base::lossy_text(run->err)});
  }
  auto root = base::read_json(run->out);
  if (!root) return std::unexpected(ProbeFailure{ProbeFailure::Kind::Json, base::message(root.error())});
  return std::move(*root);
}

// A well-formed answer that does not fit the records is reported as Json too, the same kind as a
// syntax fault.
std::expected<ProbeOutput, ProbeFailure> run_probe(const std::string& path, int opened) {
  auto root = run_ffprobe(path, {"-show_entries", kShowEntries}, opened);
  if (!root) return std::unexpected(std::move(root.error()));
  auto probe = map_probe_output(*root);
  if (!probe) return std::unexpected(ProbeFailure{ProbeFailure::Kind::Json, std::move(probe.error())});
  return std::move(*probe);
}

std::expected<VideoMetadata, model::RenderError> probe_video(const std::string& path, int opened) {
  // Path and ffprobe output are bytes that need not be UTF-8, hence lossy_text() before they enter
  // an error.
  const auto fail = [&](std::string reason) {
    return std::unexpected(model::RenderError::media_asset(base::lossy_text(path), std::move(reason)));
  };
  auto probe = run_probe(path, opened);
  if (!probe) {
    const ProbeFailure& failure = probe.error();
    // Refused alone becomes a security violation; the other kinds are asset errors. A new kind
    // must be given a case here, or control runs into std::unreachable().
    switch (failure.kind) {
      case ProbeFailure::Kind::Start: return fail("failed to run FFprobe: " + failure.text);
      case ProbeFailure::Kind::Exit:
        // Trimmed here because ProbeFailure keeps the error output as written, usually with a line
        // end.
        return fail("FFprobe failed: " + std::string(model::trim_white_space(failure.text)));
      case ProbeFailure::Kind::Json: return fail("invalid FFprobe JSON: " + failure.text);
      case ProbeFailure::Kind::Unreadable: return fail(failure.text);
      case ProbeFailure::Kind::Refused:
        return std::unexpected(model::RenderError::security_violation(base::lossy_text(path), failure.text));
    }
    std::unreachable();
  }
  auto metadata = video_metadata_from(*probe);
  if (!metadata) return fail(std::move(metadata.error()));
  return *metadata;
}

// The switch has no default, so a compiler can warn of a kind left out; the empty text is returned
// only for a value that is none of the listed kinds.
std::string message(const MediaError& error) {
  switch (error.kind) {
    case MediaError::Kind::FileNotFound: return "File not found: " + error.text;
    case MediaError::Kind::FfprobeExec: return "Failed to execute ffprobe: " + error.text;
    case MediaError::Kind::FfprobeParse: return "Failed to parse ffprobe output: " + error.text;
    case MediaError::Kind::SecurityViolation: return "Security violation for " + error.text;
    case MediaError::Kind::Unreadable: return "Cannot read " + error.text;
  }
  return {};
}

}  // namespace orvane::media
