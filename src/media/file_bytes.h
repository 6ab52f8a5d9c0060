// Reading the files that scene nodes name. Media files are opened as fonts
// are (base/regular_file.h): only a regular file, opened without blocking, so
// a FIFO or a device named as an image cannot stall or flood a render, and a
// file the decoders may take at all is read only when it is no larger than
// their memory limit.
#pragma once

#include <expected>
#include <string>

#include "base/unique_fd.h"

namespace orvane::media {

// The bytes of an image, SVG, GIF or Lottie file at `path`: a regular file of
// at most kDecoderMemoryLimit (512 MiB) bytes, refused before it is read
// otherwise. The error is the reason as base::describe() words it ("not a
// regular file", "file of {} bytes exceeds the limit of 536870912 bytes", or
// the operating system's text); callers wrap it in the error of their kind.
[[nodiscard]] std::expected<std::string, std::string> read_media_file(const std::string& path);

// For the files FFmpeg reads in a stream: the same check, and the checked
// descriptor (close-on-exec). Readers go through it, never through `path`
// again, which may name a FIFO or a device by then: FFmpeg and ffprobe get it
// as a passed descriptor (base::SpawnOptions). The error is as above. A sound
// file (audio nodes and tracks, audio visualisers, get_audio_spectrum) may
// hold at most kMaxSoundFileBytes (media_formats.h); a video file has no size
// limit here (video_input_refusal() holds one of a sound-only format to it).
[[nodiscard]] std::expected<base::UniqueFd, std::string> open_sound_file(const std::string& path);
[[nodiscard]] std::expected<base::UniqueFd, std::string> open_video_file(const std::string& path);

}  // namespace orvane::media
