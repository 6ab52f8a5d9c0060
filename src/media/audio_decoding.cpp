#include "media/audio_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/source_text.h"
#include "base/utf8_text.h"
#include "media/file_bytes.h"
#include "media/media_formats.h"

namespace orvane::media {
namespace {

using model::RenderError;

struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// One sample of `data` at `index` as a float in -1..1 for integer formats; the
// integer scaling is done in float arithmetic, as the offset and reciprocal.
float sample_at(const std::uint8_t* data, std::size_t index, AVSampleFormat format) {
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return (static_cast<float>(data[index]) - 128.0f) * (1.0f / 128.0f);
    case AV_SAMPLE_FMT_S16: {
      std::int16_t s;
      std::memcpy(&s, data + index * 2, 2);
      return static_cast<float>(s) * (1.0f / 32768.0f);
    }
    case AV_SAMPLE_FMT_S32: {
      std::int32_t s;
      std::memcpy(&s, data + index * 4, 4);
      return static_cast<float>(s) * (1.0f / 2147483648.0f);
    }
    case AV_SAMPLE_FMT_S64: {
      std::int64_t s;
      std::memcpy(&s, data + index * 8, 8);
      return static_cast<float>(s) * (1.0f / 9223372036854775808.0f);
    }
    case AV_SAMPLE_FMT_FLT: {
      float s;
      std::memcpy(&s, data + index * 4, 4);
      return s;
    }
    case AV_SAMPLE_FMT_DBL: {
      double s;
      std::memcpy(&s, data + index * 8, 8);
      return static_cast<float>(s);
    }
    default:
      return 0.0f;
  }
}

// Appends the samples of `frame` to the channel lists (extra channels beyond
// the lists made from the first buffer are ignored).
void append_frame(const AVFrame& frame, scene::DecodedAudio& audio) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels <= 0) return;
  if (audio.sample_rate == 0 && frame.sample_rate > 0) {
    audio.sample_rate = static_cast<std::uint32_t>(frame.sample_rate);
  }
  if (audio.channels.empty()) audio.channels.resize(static_cast<std::size_t>(channels));
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const std::size_t count = static_cast<std::size_t>(std::max(frame.nb_samples, 0));
  const std::size_t lists = std::min(audio.channels.size(), static_cast<std::size_t>(channels));
  for (std::size_t c = 0; c < lists; ++c) {
    auto& list = audio.channels[c];
    list.reserve(list.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back(planar ? sample_at(frame.extended_data[c], i, format)
                            : sample_at(frame.extended_data[0], i * channels + c, format));
    }
  }
}

// The bytes of samples held.
std::uint64_t sample_bytes(const scene::DecodedAudio& audio) {
  std::uint64_t samples = 0;
  for (const auto& channel : audio.channels) samples += channel.size();
  return samples * sizeof(float);
}

// Why decoding stopped before the end of the file.
enum class Stop : std::uint8_t { None, Failed, TooLarge };

// Receives every frame the decoder has ready, while the samples stay within
// `max_bytes`.
Stop drain(AVCodecContext* codec, AVFrame* frame, scene::DecodedAudio& audio, std::uint64_t max_bytes) {
  for (;;) {
    const int rc = avcodec_receive_frame(codec, frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return Stop::None;
    if (rc == AVERROR_INVALIDDATA) return Stop::None;  // damaged data: go on with the next packet
    if (rc < 0) return Stop::Failed;
    const std::uint64_t adding = std::uint64_t{static_cast<unsigned>(std::max(frame->nb_samples, 0))} *
                                 static_cast<unsigned>(std::max(frame->ch_layout.nb_channels, 0)) * sizeof(float);
    if (sample_bytes(audio) + adding > max_bytes) return Stop::TooLarge;
    append_frame(*frame, audio);
    av_frame_unref(frame);
  }
}

}  // namespace

std::expected<scene::DecodedAudio, RenderError> decode_audio_file(const std::string& path) {
  // Looked at first so that a missing or unreadable file reports the system's
  // error, and a FIFO or device, which would stall or never end, or a file
  // over the sound files' limit, is refused; the file is then read through the
  // checked descriptor.
  const auto opened = open_sound_file(path);
  if (!opened) {
    return std::unexpected(
        RenderError::image_asset(base::source_in_message(base::lossy_text(path)),
                                 "failed to open audio file: " + opened.error()));
  }
  return decode_opened_audio_file(path, opened->get());
}

namespace {

RenderError decode_failure(const std::string& path, std::string reason) {
  return RenderError::image_asset(base::source_in_message(base::lossy_text(path)), std::move(reason));
}

std::string no_sound_reason(std::uint64_t bytes_without_sound) {
  return "no sound found within " + std::to_string(bytes_without_sound) + " bytes read";
}

// The first audio stream of the file `opened` holds, open for reading, the
// other streams discarded (skipped unread where the container allows), and
// reading limited to `bytes_without_sound` past the header (the stream probe
// included): see read_on().
struct SoundStream {
  MediaInput input;
  const AVStream* stream = nullptr;
  std::uint64_t bytes_without_sound = 0;

  // Reading may go on so many bytes past here: called for each packet that gave sound.
  void read_on() const { limit_reading(input, bytes_read(input) + bytes_without_sound); }
};

// A format outside the allowed list is SecurityViolation (the content must be
// one of them, and every other resource the demuxer would open is refused:
// media_formats.h); every other failure is a decode failure.
std::expected<SoundStream, RenderError> open_sound_stream(const std::string& path, int opened,
                                                          std::uint64_t bytes_without_sound) {
  auto input = open_media_input(opened, path);
  if (!input) {
    const MediaInputError& error = input.error();
    switch (error.kind) {
      case MediaInputError::Kind::Refused:
        return std::unexpected(
            RenderError::security_violation(base::source_in_message(base::lossy_text(path)), error.text));
      case MediaInputError::Kind::Unreadable:
        return std::unexpected(decode_failure(path, "unsupported audio format or probe failure: " + error.text));
    }
    std::unreachable();
  }
  SoundStream sound{std::move(*input), nullptr, bytes_without_sound};
  AVFormatContext* format = sound.input.get();
  sound.read_on();
  if (const int rc = avformat_find_stream_info(format, nullptr); rc < 0) {
    const std::string reason = reading_limited(sound.input)
                                   ? no_sound_reason(bytes_without_sound)
                                   : "unsupported audio format or probe failure: " + ffmpeg_error_text(rc);
    return std::unexpected(decode_failure(path, reason));
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->codec_id != AV_CODEC_ID_NONE) {
      sound.stream = format->streams[i];
      break;
    }
  }
  if (!sound.stream) return std::unexpected(decode_failure(path, "no supported audio track found in file"));
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != sound.stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  return sound;
}

}  // namespace

std::optional<RenderError> sound_gap_refusal(const std::string& path, int opened) {
  auto sound = open_sound_stream(path, opened, kMaxBytesWithoutSound);
  if (!sound) {
    if (sound.error().reason != no_sound_reason(kMaxBytesWithoutSound)) return std::nullopt;
  } else {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return std::nullopt;
    // A packet that comes once the limit is met is what the parser gathered
    // while looking: the reading has stopped there.
    while (!reading_limited(sound->input) && av_read_frame(sound->input.get(), packet.get()) >= 0) {
      if (packet->stream_index == sound->stream->index && !reading_limited(sound->input)) sound->read_on();
      av_packet_unref(packet.get());
    }
    if (!reading_limited(sound->input)) return std::nullopt;
  }
  return RenderError::media_asset(base::lossy_text(path), no_sound_reason(kMaxBytesWithoutSound));
}

std::expected<scene::DecodedAudio, RenderError> decode_opened_audio_file(const std::string& path, int opened,
                                                                         const AudioLimits& limits) {
  const auto fail = [&](std::string reason) { return std::unexpected(decode_failure(path, std::move(reason))); };
  auto sound = open_sound_stream(path, opened, limits.bytes_without_sound);
  if (!sound) return std::unexpected(std::move(sound.error()));
  AVFormatContext* format = sound->input.get();
  const AVStream* stream = sound->stream;
  int rc = 0;

  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return fail("failed to initialize audio decoder: no decoder for " +
                            std::string(avcodec_get_name(stream->codecpar->codec_id)));
  CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec) return fail("failed to initialize audio decoder: " + ffmpeg_error_text(AVERROR(ENOMEM)));
  if (rc = avcodec_parameters_to_context(codec.get(), stream->codecpar); rc < 0) {
    return fail("failed to initialize audio decoder: " + ffmpeg_error_text(rc));
  }
  if (rc = avcodec_open2(codec.get(), decoder, nullptr); rc < 0) {
    return fail("failed to initialize audio decoder: " + ffmpeg_error_text(rc));
  }

  scene::DecodedAudio audio;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return fail("failed to initialize audio decoder: " + ffmpeg_error_text(AVERROR(ENOMEM)));
  Stop stop = Stop::None;
  while (stop == Stop::None && av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index == stream->index) {
      const std::uint64_t before = sample_bytes(audio);
      rc = avcodec_send_packet(codec.get(), packet.get());
      if (rc == AVERROR(EAGAIN)) {
        // The decoder's output is full: take its frames, then hand the packet again.
        stop = drain(codec.get(), frame.get(), audio, limits.sample_bytes);
        rc = stop == Stop::None ? avcodec_send_packet(codec.get(), packet.get()) : 0;
      }
      // Damaged data skips the packet; any other failure ends decoding.
      if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) stop = Stop::Failed;
      if (stop == Stop::None) stop = drain(codec.get(), frame.get(), audio, limits.sample_bytes);
      if (sample_bytes(audio) > before) sound->read_on();
    }
    av_packet_unref(packet.get());
  }
  if (stop == Stop::None && avcodec_send_packet(codec.get(), nullptr) >= 0) {
    stop = drain(codec.get(), frame.get(), audio, limits.sample_bytes);  // the decoder's delayed samples
  }
  if (stop == Stop::TooLarge) {
    return std::unexpected(RenderError::media_asset(
        base::source_in_message(base::lossy_text(path)),
        "decoded audio exceeds the limit of " + std::to_string(limits.sample_bytes) + " bytes of samples"));
  }
  if ((audio.channels.empty() || audio.channels.front().empty()) && reading_limited(sound->input)) {
    return fail(no_sound_reason(limits.bytes_without_sound));
  }

  if (audio.channels.empty() || audio.channels.front().empty()) {
    return fail("no PCM audio samples decoded from file");
  }
  audio.duration_secs = audio.sample_rate == 0
                            ? 0.0
                            : static_cast<double>(audio.channels.front().size()) / audio.sample_rate;
  return audio;
}

std::expected<SharedAudio, RenderError> AudioCache::load(std::string_view source,
                                                         const AssetRoots& roots) {
  auto canonical = resolve_asset_path(roots, source);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::lock_guard lock(mutex_);
  if (const auto found = decoded_.find(*canonical); found != decoded_.end()) return found->second;
  // A file the check refuses is the render's error, as for the other media
  // nodes; only what cannot be decoded is ImageAsset.
  const auto opened = open_sound_file(*canonical);
  if (!opened) return std::unexpected(RenderError::media_asset(base::lossy_text(*canonical), opened.error()));
  auto audio = decode_opened_audio_file(*canonical, opened->get());
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto shared = std::make_shared<const scene::DecodedAudio>(std::move(*audio));
  decoded_.emplace(std::move(*canonical), shared);
  return shared;
}

}  // namespace orvane::media
