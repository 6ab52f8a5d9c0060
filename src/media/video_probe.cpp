#include "media/video_probe.h"

#include <cmath>
#include <limits>

#include "base/decimal_text.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/strict_json.h"
#include "media/utf8_text.h"
#include "model/white_space.h"

namespace orvane::media {
namespace {

using base::JsonKind;
using base::JsonValue;
using Fault = std::unexpected<std::string>;

constexpr std::string_view kShowEntries =
    "stream=index,codec_type,codec_name,width,height,avg_frame_rate,r_frame_rate,pix_fmt,duration"
    ":stream_tags=rotate:stream_side_data=rotation:format=duration";

std::string at(const JsonValue& value) { return " at " + base::describe(value.position()); }

Fault wrong_type(const JsonValue& value, std::string_view expected) {
  return Fault("invalid type: " + std::string(base::kind_name(value.kind())) + ", expected " +
               std::string(expected) + at(value));
}

// An object whose keys are all distinct, as every record here must be.
std::expected<void, std::string> check_record(const JsonValue& value, std::string_view what) {
  if (value.kind() != JsonKind::Object) return wrong_type(value, what);
  if (const base::JsonMember* repeated = value.first_repeated_member()) {
    return Fault("duplicate field `" + repeated->key + "` at " + base::describe(repeated->key_position));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> optional_text(const JsonValue& record,
                                                                      const char* key) {
  const JsonValue* value = record.find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->kind() != JsonKind::String) return wrong_type(*value, "a string");
  return value->string();
}

template <class Int>
std::expected<std::optional<Int>, std::string> optional_integer(const JsonValue& record, const char* key,
                                                                std::string_view type_name) {
  const JsonValue* value = record.find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->kind() != JsonKind::Integer) return wrong_type(*value, type_name);
  if constexpr (std::is_signed_v<Int>) {
    const auto v = value->int64();
    if (!v || *v < std::numeric_limits<Int>::min() || *v > std::numeric_limits<Int>::max()) {
      return Fault("invalid value: integer out of range, expected " + std::string(type_name) + at(*value));
    }
    return static_cast<Int>(*v);
  } else {
    const auto v = value->uint64();
    if (!v || *v > std::numeric_limits<Int>::max()) {
      return Fault("invalid value: integer out of range, expected " + std::string(type_name) + at(*value));
    }
    return static_cast<Int>(*v);
  }
}

std::expected<ProbeStream, std::string> read_stream(const JsonValue& value) {
  if (auto ok = check_record(value, "a stream object"); !ok) return Fault(ok.error());
  ProbeStream stream;
  const JsonValue* index = value.find("index");
  if (!index) return Fault("missing field `index`" + at(value));
  auto index_value = optional_integer<std::uint64_t>(value, "index", "u64");
  if (!index_value) return Fault(index_value.error());
  if (!*index_value) return wrong_type(*index, "u64");
  stream.index = **index_value;

  struct TextField {
    const char* key;
    std::optional<std::string>* out;
  };
  const TextField kTexts[] = {{"codec_type", &stream.codec_type}, {"codec_name", &stream.codec_name},
                              {"avg_frame_rate", &stream.avg_frame_rate},
                              {"r_frame_rate", &stream.r_frame_rate}, {"pix_fmt", &stream.pix_fmt},
                              {"duration", &stream.duration}};
  for (const TextField& field : kTexts) {
    auto text = optional_text(value, field.key);
    if (!text) return Fault(text.error());
    *field.out = std::move(*text);
  }
  auto width = optional_integer<std::uint32_t>(value, "width", "u32");
  if (!width) return Fault(width.error());
  stream.width = *width;
  auto height = optional_integer<std::uint32_t>(value, "height", "u32");
  if (!height) return Fault(height.error());
  stream.height = *height;

  if (const JsonValue* tags = value.find("tags")) {
    if (auto ok = check_record(*tags, "a map of tags"); !ok) return Fault(ok.error());
    for (const base::JsonMember& tag : tags->members()) {
      if (tag.value.kind() != JsonKind::String) return wrong_type(tag.value, "a string");
      stream.tags.emplace(tag.key, tag.value.string());
    }
  }
  if (const JsonValue* side_data = value.find("side_data_list")) {
    if (side_data->kind() != JsonKind::Array) return wrong_type(*side_data, "a sequence");
    for (const JsonValue& item : side_data->elements()) {
      if (auto ok = check_record(item, "a side data object"); !ok) return Fault(ok.error());
      auto rotation = optional_integer<std::int32_t>(item, "rotation", "i32");
      if (!rotation) return Fault(rotation.error());
      stream.side_data_list.push_back({*rotation});
    }
  }
  return stream;
}

}  // namespace

std::expected<ProbeOutput, std::string> parse_probe_output(std::string_view json) {
  auto root = base::read_json(json);
  if (!root) return Fault(base::message(root.error()));
  if (auto ok = check_record(*root, "the ffprobe answer object"); !ok) return Fault(ok.error());
  ProbeOutput output;
  if (const JsonValue* streams = root->find("streams")) {
    if (streams->kind() != JsonKind::Array) return wrong_type(*streams, "a sequence");
    for (const JsonValue& item : streams->elements()) {
      auto stream = read_stream(item);
      if (!stream) return Fault(stream.error());
      output.streams.push_back(std::move(*stream));
    }
  }
  if (const JsonValue* format = root->find("format")) {
    if (auto ok = check_record(*format, "a format object"); !ok) return Fault(ok.error());
    auto duration = optional_text(*format, "duration");
    if (!duration) return Fault(duration.error());
    output.format = ProbeFormat{std::move(*duration)};
  }
  return output;
}

std::uint32_t probe_rotation(const ProbeStream& stream) {
  std::int64_t rotation = 0;
  bool found = false;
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
  return static_cast<std::uint32_t>(((rotation % 360) + 360) % 360);
}

std::optional<double> parse_probe_duration(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto value = base::read_decimal(*text);
  if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
  return value;
}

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
  if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
  return rate;
}

std::expected<VideoMetadata, std::string> video_metadata_from(const ProbeOutput& probe) {
  const ProbeStream* stream = nullptr;
  for (const ProbeStream& candidate : probe.streams) {
    if (candidate.codec_type && *candidate.codec_type == "video") {
      stream = &candidate;
      break;
    }
  }
  if (!stream) return Fault("no video stream found");
  if (!stream->width || *stream->width == 0) return Fault("video width is missing");
  if (!stream->height || *stream->height == 0) return Fault("video height is missing");
  const std::uint32_t width = *stream->width;
  const std::uint32_t height = *stream->height;
  if (std::uint64_t{width} * height > kMaxVideoPixels) {
    return Fault("video dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                 " exceed the decoded-frame limit of " + std::to_string(kMaxVideoPixels) + " pixels");
  }
  VideoMetadata metadata{width, height, std::nullopt};
  if (const std::uint32_t rotation = probe_rotation(*stream); rotation == 90 || rotation == 270) {
    std::swap(metadata.width, metadata.height);
  }
  metadata.duration = parse_probe_duration(stream->duration);
  if (!metadata.duration && probe.format) metadata.duration = parse_probe_duration(probe.format->duration);
  return metadata;
}

std::string media_program_path(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "./" + std::string(path);
}

std::vector<std::string> ffprobe_arguments(std::string_view path,
                                           std::initializer_list<std::string_view> selection) {
  std::vector<std::string> arguments = {"ffprobe", "-v", "error"};
  arguments.insert(arguments.end(), selection.begin(), selection.end());
  arguments.insert(arguments.end(), {"-of", "json", media_program_path(path)});
  return arguments;
}

std::expected<VideoMetadata, model::RenderError> probe_video(const std::string& path) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(model::RenderError::media_asset(lossy_text(path), std::move(reason)));
  };
  auto run = base::run_to_completion(ffprobe_arguments(path, {"-show_entries", kShowEntries}));
  if (!run) return fail("failed to run FFprobe: " + base::os_error_text(run.error()));
  if (!run->status.success()) {
    return fail("FFprobe failed: " + std::string(model::trim_white_space(lossy_text(run->err))));
  }
  auto probe = parse_probe_output(run->out);
  if (!probe) return fail("invalid FFprobe JSON: " + probe.error());
  auto metadata = video_metadata_from(*probe);
  if (!metadata) return fail(std::move(metadata.error()));
  return *metadata;
}

std::string message(const MediaError& error) {
  switch (error.kind) {
    case MediaError::Kind::FileNotFound: return "File not found: " + error.text;
    case MediaError::Kind::FfprobeExec: return "Failed to execute ffprobe: " + error.text;
    case MediaError::Kind::FfprobeParse: return "Failed to parse ffprobe output: " + error.text;
  }
  return {};
}

}  // namespace orvane::media
