// The media formats FFmpeg may read on the engine's behalf, and the checks that
// hold every FFmpeg input to them: the ffmpeg and ffprobe programs (video
// decoders, video probes, get_video_metadata, the encoder's sound tracks) and
// the in-process decoder (audio visualiser, get_audio_spectrum).
//
// FFmpeg picks a file's demuxer by its content, whatever its name, and some
// demuxers open further resources that the content names: a playlist (hls), a
// manifest (dash), a concat list (concat), an image sequence (image2), a
// movie's data references. So a file inside the asset sandbox could make FFmpeg
// read another anywhere. The engine therefore names the demuxers it allows, each
// of which reads its one input and nothing else; a file of any other format is
// refused before FFmpeg reads it, and FFmpeg itself is held to the same list
// (a file may change between the check and the read).
//
// Thread-safe; no state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct AVFormatContext;

namespace orvane::media {

// The demuxers FFmpeg may use, by the names its format_whitelist option takes
// (a demuxer matches when any of its comma-separated names is listed):
//   mov, mp4, m4a   MP4, MOV, M4A, 3GP (the demuxer "mov,mp4,m4a,3gp,3g2,mj2";
//                   its data references are off unless asked for, and never asked for)
//   matroska, webm  Matroska and WebM ("matroska,webm")
//   avi, mpegts     AVI, MPEG transport streams (.ts, .mts)
//   gif             animated GIF
//   mp3, aac, wav, aiff, flac, ogg
//                   MP3 (and MP2), raw ADTS AAC, WAV, AIFF, FLAC, Ogg (Vorbis, Opus)
//   mulaw           headerless mu-law (.ul), known by its extension only
inline constexpr std::string_view kMediaDemuxers =
    "mov,mp4,m4a,matroska,webm,avi,mpegts,gif,mp3,aac,wav,aiff,flac,ogg,mulaw";

// The options the ffmpeg and ffprobe programs get before each media file they
// read (before its "-i", or before ffprobe's input name).
inline constexpr std::array<std::string_view, 2> kMediaInputOptions = {"-format_whitelist",
                                                                       kMediaDemuxers};

// The demuxers of kMediaDemuxers that read a stream of sound only (a cover
// picture at most). Given as a video, a file of one of these is held to the
// limit of sound files.
inline constexpr std::string_view kSoundOnlyDemuxers = "mp3,aac,wav,aiff,flac,mulaw";

// The largest sound file the engine reads (audio nodes and tracks, audio
// visualisers, get_audio_spectrum), and the largest file of a sound-only
// format read as a video: refused before FFmpeg reads a byte. FFmpeg's raw
// stream demuxers (MP3, AAC, FLAC) look for the next frame through whatever
// the file holds, so a file of zeros is read whole whatever the render needs
// (about 16 s a GiB, measured with a sparse file that costs no disk); within
// this limit that stays a few seconds. 512 MiB holds 46 minutes of 16-bit
// 48 kHz stereo WAV, hours of MP3 or AAC. Containers of video (MP4, MKV, AVI,
// transport streams) are not limited: their structure says where the frames
// are, and the decoders read the frames the render asks for.
inline constexpr std::uint64_t kMaxSoundFileBytes = 536870912;

// The reason a file of the demuxer `name` ("hls") described as `description`
// ("Apple HTTP Live Streaming") is refused:
// "media format 'hls' (Apple HTTP Live Streaming) is not one FFmpeg may read
// here; allowed: mov,mp4,m4a,...". Callers report it as a SecurityViolation
// with the file's path (get_video_metadata in its own error).
[[nodiscard]] std::string refused_format_reason(std::string_view name, std::string_view description);

// The check before a program reads a file: the open regular file `fd` is
// probed from its start as FFmpeg probes it (its content, with the extension
// of `path` as a hint), by pread, so the descriptor's offset does not move.
// Returns refused_format_reason() when the content is a format outside
// kMediaDemuxers; nothing when it is one of them, or when no format is
// recognised or the file cannot be read (the program then reports that in its
// own words, as before).
[[nodiscard]] std::optional<std::string> unlisted_format_reason(int fd, const std::string& path);

// What the check of a video input found wrong with its content.
struct ContentRefusal {
  enum class Kind : std::uint8_t {
    Unlisted,  // a format outside kMediaDemuxers: `text` is refused_format_reason()
    // FFmpeg would read far more than it shows: a sound-only format over
    // kMaxSoundFileBytes, `text` "file of {size} bytes exceeds the limit of
    // 536870912 bytes for sound files (format '{name}')", or (video_probe.h's
    // video_input_refusal()) one with no sound within its reading limit
    Costly,
  };
  Kind kind;
  std::string text;
};

// unlisted_format_reason() for a file read as a video, which also refuses a
// file of a sound-only format (kSoundOnlyDemuxers) over kMaxSoundFileBytes.
// With `sound_only`, it is set to whether FFmpeg reads the file as one of
// kSoundOnlyDemuxers (from the same probe).
[[nodiscard]] std::optional<ContentRefusal> video_content_refusal(int fd, const std::string& path,
                                                                  bool* sound_only = nullptr);

// FFmpeg's text for one of its error codes ("Invalid data found when processing input").
[[nodiscard]] std::string ffmpeg_error_text(int code);

// How opening a file for the in-process decoder failed.
struct MediaInputError {
  enum class Kind : std::uint8_t {
    Unreadable,  // not recognised, or a read failed: `text` is FFmpeg's error text
    Refused,     // a format outside the list: `text` is refused_format_reason()
  };
  Kind kind;
  std::string text;
};

struct MediaInputClose {
  void operator()(AVFormatContext* context) const;
};
// An open demuxer with its reader of the descriptor; closing it frees both.
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputClose>;

// Opens the regular file `fd` (read by pread from its start; the offset does
// not move; the caller keeps the descriptor open as long as the result) for
// the in-process decoder. The content is probed with the extension of `path`
// as a hint and must be a format of `allowed` (kMediaDemuxers outside tests);
// the demuxer gets format_whitelist `allowed`, and every resource it would
// open beyond `fd` is refused: an io_open callback that refuses every open,
// and an empty protocol whitelist for opens that do not go through it (a
// nested demuxer's). FFmpeg's own log lines are silenced (they would land on
// the host's standard error; failures reach the caller as values).
[[nodiscard]] std::expected<MediaInput, MediaInputError> open_media_input(
    int fd, const std::string& path, std::string_view allowed = kMediaDemuxers);

// The bytes the reader of an input from open_media_input() has read of its
// file so far (seeks read nothing), and a bound on them: once `total` bytes
// are read, every read fails (AVERROR(EFBIG)) and reading_limited() is true.
[[nodiscard]] std::uint64_t bytes_read(const MediaInput& input);
void limit_reading(const MediaInput& input, std::uint64_t total);
[[nodiscard]] bool reading_limited(const MediaInput& input);

}  // namespace orvane::media
