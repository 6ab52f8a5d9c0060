#include "media/audio_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/source_text.h"
#include "base/utf8_text.h"
#include "media/file_bytes.h"

namespace orvane::media {
namespace {

using model::RenderError;

struct FormatClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Reading from a descriptor, as the libraries' "file" protocol reads a file
// it opened itself: the same bytes, seekable, the size known.
constexpr int kIoBufferBytes = 32768;  // the size the libraries give a file's reader

int read_descriptor(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<const int*>(opaque);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_descriptor(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<const int*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// The reader and its buffer, which the format context does not free when the
// caller supplied them.
struct IoFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IoPtr = std::unique_ptr<AVIOContext, IoFree>;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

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

// Receives every frame the decoder has ready; false when decoding must stop.
bool drain(AVCodecContext* codec, AVFrame* frame, scene::DecodedAudio& audio) {
  for (;;) {
    const int rc = avcodec_receive_frame(codec, frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc == AVERROR_INVALIDDATA) return true;  // damaged data: go on with the next packet
    if (rc < 0) return false;
    append_frame(*frame, audio);
    av_frame_unref(frame);
  }
}

}  // namespace

std::expected<scene::DecodedAudio, RenderError> decode_audio_file(const std::string& path) {
  // Looked at first so that a missing or unreadable file reports the system's
  // error, and a FIFO or device, which would stall or never end, is refused;
  // the file is then read through the checked descriptor.
  const auto opened = open_media_file(path);
  if (!opened) {
    return std::unexpected(
        RenderError::image_asset(base::source_in_message(base::lossy_text(path)),
                                 "failed to open audio file: " + opened.error()));
  }
  return decode_opened_audio_file(path, opened->get());
}

std::expected<scene::DecodedAudio, RenderError> decode_opened_audio_file(const std::string& path, int opened) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(
        RenderError::image_asset(base::source_in_message(base::lossy_text(path)), std::move(reason)));
  };
  // The libraries' own log lines would land on the host's standard error;
  // failures reach the caller as errors instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return fail("failed to open audio file: " + av_error_text(AVERROR(ENOMEM)));
  int fd = opened;
  IoPtr io(avio_alloc_context(buffer, kIoBufferBytes, 0, &fd, read_descriptor, nullptr, seek_descriptor));
  if (!io) {
    av_free(buffer);
    return fail("failed to open audio file: " + av_error_text(AVERROR(ENOMEM)));
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail("failed to open audio file: " + av_error_text(AVERROR(ENOMEM)));
  raw->pb = io.get();
  // The name is only looked at (the format probe weighs its extension), never
  // opened. The "file" whitelist keeps a demuxer that opens further files
  // named inside this one (playlists, references) to local files, and
  // "concat:", "http:" and the like inside the path are not protocols here.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return fail("unsupported audio format or probe failure: " + av_error_text(rc));  // frees `raw`
  FormatPtr format(raw);
  if (rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
    return fail("unsupported audio format or probe failure: " + av_error_text(rc));
  }

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->codec_id != AV_CODEC_ID_NONE) {
      stream = format->streams[i];
      break;
    }
  }
  if (!stream) return fail("no supported audio track found in file");

  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return fail("failed to initialize audio decoder: no decoder for " +
                            std::string(avcodec_get_name(stream->codecpar->codec_id)));
  CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec) return fail("failed to initialize audio decoder: " + av_error_text(AVERROR(ENOMEM)));
  if (rc = avcodec_parameters_to_context(codec.get(), stream->codecpar); rc < 0) {
    return fail("failed to initialize audio decoder: " + av_error_text(rc));
  }
  if (rc = avcodec_open2(codec.get(), decoder, nullptr); rc < 0) {
    return fail("failed to initialize audio decoder: " + av_error_text(rc));
  }

  scene::DecodedAudio audio;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return fail("failed to initialize audio decoder: " + av_error_text(AVERROR(ENOMEM)));
  bool decoding = true;
  while (decoding && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream->index) {
      rc = avcodec_send_packet(codec.get(), packet.get());
      if (rc == AVERROR(EAGAIN)) {
        // The decoder's output is full: take its frames, then hand the packet again.
        decoding = drain(codec.get(), frame.get(), audio);
        rc = decoding ? avcodec_send_packet(codec.get(), packet.get()) : 0;
      }
      // Damaged data skips the packet; any other failure ends decoding.
      if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) decoding = false;
      if (decoding) decoding = drain(codec.get(), frame.get(), audio);
    }
    av_packet_unref(packet.get());
  }
  if (decoding && avcodec_send_packet(codec.get(), nullptr) >= 0) {
    drain(codec.get(), frame.get(), audio);  // the decoder's delayed samples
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
  auto audio = decode_audio_file(*canonical);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto shared = std::make_shared<const scene::DecodedAudio>(std::move(*audio));
  decoded_.emplace(std::move(*canonical), shared);
  return shared;
}

}  // namespace orvane::media
