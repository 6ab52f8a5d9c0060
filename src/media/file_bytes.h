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

// For the files FFmpeg reads in a stream (video, audio): the same check, with
// no size limit, and the checked descriptor (close-on-exec). Readers go through
// it, never through `path` again, which may name a FIFO or a device by then:
// FFmpeg and ffprobe get it as a passed descriptor (base::SpawnOptions). The
// error is as above.
[[nodiscard]] std::expected<base::UniqueFd, std::string> open_media_file(const std::string& path);

// The bytes of the file at `path`, or the errno of the failed open or read
// (reading a directory fails with EISDIR).
[[nodiscard]] std::expected<std::string, int> read_file_bytes(const std::string& path);

}  // namespace orvane::media
