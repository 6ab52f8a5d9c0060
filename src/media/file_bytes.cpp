/*
 * Opens media files through the shared regular-file helpers and turns their errors into text.
 * Images and similar files come back whole as bytes, while sound and video come back as an open
 * descriptor to stream from. The two streamed kinds differ only in the size limit passed on.
 */
#include "media/file_bytes.h"

#include <cstdint>
#include <utility>

#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "media/image_decoding.h"
#include "media/media_formats.h"

namespace orvane::media {

std::expected<std::string, std::string> read_media_file(const std::string& path) {
  auto bytes = base::read_regular_file<std::string>(path, kDecoderMemoryLimit);
  if (!bytes) return std::unexpected(base::describe(bytes.error()));
  return std::move(*bytes);
}

namespace {

std::expected<base::UniqueFd, std::string> open_streamed_file(const std::string& path, std::uint64_t limit) {
  auto opened = base::open_regular_file(path, limit);
  if (!opened) return std::unexpected(base::describe(opened.error()));
  // Ownership of the descriptor moves to the caller.
  return std::move(opened->fd);
}

}  // namespace

std::expected<base::UniqueFd, std::string> open_sound_file(const std::string& path) {
  return open_streamed_file(path, kMaxSoundFileBytes);
}

std::expected<base::UniqueFd, std::string> open_video_file(const std::string& path) {
  return open_streamed_file(path, base::kNoFileSizeLimit);
}

}  // namespace orvane::media
