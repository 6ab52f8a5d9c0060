#include "media/media_formats.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>

#include "base/regular_file.h"

namespace orvane::media {
namespace {

// The size the libraries give a file's reader.
constexpr int kIoBufferBytes = 32768;

// A regular file read from its start by pread, with a position of its own, so
// that the descriptor's offset (shared with whoever else holds the open file)
// never moves: the same bytes the libraries' "file" protocol reads, seekable,
// the size known.
struct DescriptorReader {
  int fd = -1;
  std::int64_t position = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t read_limit = std::numeric_limits<std::uint64_t>::max();  // limit_reading()
};

int read_descriptor(void* opaque, std::uint8_t* buffer, int size) {
  auto& reader = *static_cast<DescriptorReader*>(opaque);
  if (reader.bytes_read >= reader.read_limit) return AVERROR(EFBIG);
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), reader.read_limit - reader.bytes_read));
  for (;;) {
    const ssize_t n = ::pread(reader.fd, buffer, wanted, static_cast<off_t>(reader.position));
    if (n > 0) {
      reader.position += n;
      reader.bytes_read += static_cast<std::uint64_t>(n);
      return static_cast<int>(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_descriptor(void* opaque, std::int64_t offset, int whence) {
  auto& reader = *static_cast<DescriptorReader*>(opaque);
  struct stat info {};
  const auto size = [&]() -> std::int64_t { return ::fstat(reader.fd, &info) != 0 ? AVERROR(errno) : info.st_size; };
  std::int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size();
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = reader.position + offset; break;
    case SEEK_END: {
      const std::int64_t end = size();
      if (end < 0) return end;
      target = end + offset;
      break;
    }
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  reader.position = target;
  return target;
}

// The reader, its buffer and its state, none of which a format context frees
// when the caller supplied the reader.
struct IoFree {
  void operator()(AVIOContext* io) const {
    delete static_cast<DescriptorReader*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IoPtr = std::unique_ptr<AVIOContext, IoFree>;

std::expected<IoPtr, int> descriptor_io(int fd) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return std::unexpected(AVERROR(ENOMEM));
  auto* reader = new DescriptorReader{fd};
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, reader, read_descriptor, nullptr, seek_descriptor);
  if (!io) {
    delete reader;
    av_free(buffer);
    return std::unexpected(AVERROR(ENOMEM));
  }
  return IoPtr(io);
}

void silence_ffmpeg_log() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The name the libraries see: only looked at (the probe weighs its extension,
// a demuxer would resolve relative names against it), never opened, and
// "concat:", "http:" and the like inside the path are no protocols here.
std::string input_url(const std::string& path) { return "file:" + path; }

bool allowed_format(const AVInputFormat& format, std::string_view allowed) {
  const std::string list(allowed);
  return av_match_list(format.name, list.c_str(), ',') > 0;
}

// Every open a demuxer asks for beyond its own input.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The demuxer FFmpeg would pick for the content of `io`, or its error.
std::expected<const AVInputFormat*, int> probe(AVIOContext* io, const std::string& url) {
  const AVInputFormat* format = nullptr;
  const int score = av_probe_input_buffer2(io, &format, url.c_str(), nullptr, 0, 0);
  if (score < 0) return std::unexpected(score);
  if (!format) return std::unexpected(AVERROR_INVALIDDATA);
  return format;
}

}  // namespace

std::string ffmpeg_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string refused_format_reason(std::string_view name, std::string_view description) {
  std::string reason = "media format '" + std::string(name) + "'";
  if (!description.empty()) reason += " (" + std::string(description) + ")";
  return reason + " is not one FFmpeg may read here; allowed: " + std::string(kMediaDemuxers);
}

namespace {

std::string refusal(const AVInputFormat& format) {
  return refused_format_reason(format.name, format.long_name ? format.long_name : "");
}

}  // namespace

namespace {

// The demuxer FFmpeg would pick for the open regular file `fd`, probed by
// pread; null when none is recognised or the file cannot be read.
const AVInputFormat* probed_format(int fd, const std::string& path) {
  silence_ffmpeg_log();
  auto io = descriptor_io(fd);
  if (!io) return nullptr;
  const auto format = probe(io->get(), input_url(path));
  return format ? *format : nullptr;
}

}  // namespace

std::optional<std::string> unlisted_format_reason(int fd, const std::string& path) {
  const AVInputFormat* format = probed_format(fd, path);
  if (!format || allowed_format(*format, kMediaDemuxers)) return std::nullopt;
  return refusal(*format);
}

std::optional<ContentRefusal> video_content_refusal(int fd, const std::string& path, bool* sound_only) {
  const AVInputFormat* format = probed_format(fd, path);
  const bool sound = format && allowed_format(*format, kSoundOnlyDemuxers);
  if (sound_only) *sound_only = sound;
  if (!format) return std::nullopt;
  if (!allowed_format(*format, kMediaDemuxers)) return ContentRefusal{ContentRefusal::Kind::Unlisted, refusal(*format)};
  struct stat info {};
  if (!sound || ::fstat(fd, &info) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size <= kMaxSoundFileBytes) return std::nullopt;
  const base::RegularFileError too_large{base::RegularFileError::Kind::TooLarge, 0, size, kMaxSoundFileBytes};
  return ContentRefusal{ContentRefusal::Kind::Costly,
                        base::describe(too_large) + " for sound files (format '" + format->name + "')"};
}

namespace {

DescriptorReader& reader_of(const MediaInput& input) { return *static_cast<DescriptorReader*>(input->pb->opaque); }

}  // namespace

std::uint64_t bytes_read(const MediaInput& input) { return reader_of(input).bytes_read; }

void limit_reading(const MediaInput& input, std::uint64_t total) { reader_of(input).read_limit = total; }

bool reading_limited(const MediaInput& input) {
  const DescriptorReader& reader = reader_of(input);
  return reader.bytes_read >= reader.read_limit;
}

void MediaInputClose::operator()(AVFormatContext* context) const {
  AVIOContext* io = context->pb;
  avformat_close_input(&context);  // a reader the caller supplied stays open
  if (io) IoFree{}(io);
}

std::expected<MediaInput, MediaInputError> open_media_input(int fd, const std::string& path,
                                                            std::string_view allowed) {
  using Kind = MediaInputError::Kind;
  silence_ffmpeg_log();
  auto io = descriptor_io(fd);
  if (!io) return std::unexpected(MediaInputError{Kind::Unreadable, ffmpeg_error_text(io.error())});
  const std::string url = input_url(path);
  const auto format = probe(io->get(), url);
  if (!format) return std::unexpected(MediaInputError{Kind::Unreadable, ffmpeg_error_text(format.error())});
  if (!allowed_format(**format, allowed)) {
    return std::unexpected(MediaInputError{Kind::Refused, refusal(**format)});
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(MediaInputError{Kind::Unreadable, ffmpeg_error_text(AVERROR(ENOMEM))});
  raw->pb = io->get();
  raw->io_open = refuse_open;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", std::string(allowed).c_str(), 0);
  av_dict_set(&options, "protocol_whitelist", "", 0);
  const int rc = avformat_open_input(&raw, url.c_str(), *format, &options);
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(MediaInputError{Kind::Unreadable, ffmpeg_error_text(rc)});  // `raw` is freed
  (void)io->release();  // freed with the context from here on
  return MediaInput(raw);
}

}  // namespace orvane::media
