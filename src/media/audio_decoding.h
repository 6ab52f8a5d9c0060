// Whole audio files decoded to 32-bit float samples (FFmpeg's libraries: MP3,
// AAC in MP4, WAV/PCM and the other formats of media_formats.h's list), and the
// render's cache of them. The audio visualiser reaches
// load_audio() through the media services; get_audio_spectrum calls
// decode_audio_file() directly.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "media/asset_sandbox.h"
#include "model/render_error.h"
#include "scene/media_services.h"

namespace orvane::media {

using SharedAudio = std::shared_ptr<const scene::DecodedAudio>;

// The most decoded samples one file may give, in bytes of 32-bit floats
// (about 46 minutes of 48 kHz stereo): the whole file is decoded and kept, and
// a sound file within its size limit can hold far more (512 MiB of 128 kbit/s
// MP3 is 9 hours, 12 GB of samples).
inline constexpr std::uint64_t kMaxDecodedAudioBytes = 1073741824;

// The most bytes of a file read past its header, or past the last packet that
// gave sound, before decoding stops there. FFmpeg's MP3, AAC and FLAC parsers
// look for the next frame through whatever the file holds, gathering it into
// one packet: a file of zeros within the size limit took 10 s and 1 GB to be
// found silent. A real file gives sound every few kilobytes; the packets of
// other streams (a video's) are skipped unread where the container allows.
inline constexpr std::uint64_t kMaxBytesWithoutSound = 16777216;

// The limits of one decoding; the defaults outside tests.
struct AudioLimits {
  std::uint64_t sample_bytes = kMaxDecodedAudioBytes;
  std::uint64_t bytes_without_sound = kMaxBytesWithoutSound;
};

// Decodes the first audio track of the file at `path`, to its end or to
// kMaxBytesWithoutSound past the last sound found: a regular
// file of at most kMaxSoundFileBytes (media_formats.h), refused otherwise
// before a byte is read ("failed to open audio file: not a regular file",
// "failed to open audio file: file of {n} bytes exceeds the limit of
// 536870912 bytes"). Damaged
// packets are skipped; a read or decode failure mid-stream ends decoding with
// what was decoded so far. A file whose content is a format outside the
// allowed list (a playlist, a manifest, a concat list, ...) is refused with
// SecurityViolation and refused_format_reason() (media_formats.h), and nothing
// it names is opened. Every other failure is ImageAsset with `path` (as text):
// "failed to open audio file: {}", "unsupported audio format or probe failure: {}",
// "no supported audio track found in file", "failed to initialize audio decoder: {}",
// "no PCM audio samples decoded from file", "no sound found within 16777216
// bytes read" (kMaxBytesWithoutSound). A file that decodes to more than
// kMaxDecodedAudioBytes of samples is MediaAsset with `path` and "decoded
// audio exceeds the limit of 1073741824 bytes of samples": a limit, not a file
// that cannot be decoded, so the audio visualiser fails the frame with it.
[[nodiscard]] std::expected<scene::DecodedAudio, model::RenderError> decode_audio_file(
    const std::string& path);

// decode_audio_file() of a file the caller opened and checked
// (open_sound_file): the libraries read through `opened` only, never `path`
// again, which may name a FIFO by then; `path` names the file in errors, and
// its extension helps the format probe as it does for a file opened by name.
// The descriptor is read by pread (its offset does not move) and stays the
// caller's to close.
[[nodiscard]] std::expected<scene::DecodedAudio, model::RenderError> decode_opened_audio_file(
    const std::string& path, int opened, const AudioLimits& limits = {});

// The check of a sound file before FFmpeg (the encoder) reads it, as
// decode_opened_audio_file() would read it: its first sound stream must give a
// packet within kMaxBytesWithoutSound read of the header and of the last
// packet, to its end. Else MediaAsset with `path` and "no sound found within
// 16777216 bytes read": FFmpeg would read on through whatever the file holds
// (a file of zeros named .mp3, sparse, costs no disk and kept a render busy
// about 16 s a GiB). Every other failure is left to FFmpeg, which reports it in
// its own words, as before. Reads by pread: the descriptor's offset does not move.
[[nodiscard]] std::optional<model::RenderError> sound_gap_refusal(const std::string& path, int opened);

// Decoded audio of one render by canonical path; no eviction. A file is decoded
// under the cache's lock, so it is decoded once however many workers ask.
class AudioCache {
 public:
  AudioCache() = default;
  AudioCache(const AudioCache&) = delete;
  AudioCache& operator=(const AudioCache&) = delete;

  // The sandbox's errors pass unchanged; a file that is not a regular file or
  // is over kMaxSoundFileBytes is MediaAsset with the canonical path and the
  // reason ("not a regular file", ...); decoding failures (ImageAsset, as
  // decode_audio_file() gives them) are not cached.
  [[nodiscard]] std::expected<SharedAudio, model::RenderError> load(std::string_view source,
                                                                    const AssetRoots& roots);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, SharedAudio> decoded_;
};

}  // namespace orvane::media
