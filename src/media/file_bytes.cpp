#include "media/file_bytes.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/process.h"
#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "media/image_decoding.h"

namespace orvane::media {

std::expected<std::string, std::string> read_media_file(const std::string& path) {
  auto bytes = base::read_regular_file<std::string>(path, kDecoderMemoryLimit);
  if (!bytes) return std::unexpected(base::describe(bytes.error()));
  return std::move(*bytes);
}

std::expected<base::UniqueFd, std::string> open_media_file(const std::string& path) {
  auto opened = base::open_regular_file(path, base::kNoFileSizeLimit);
  if (!opened) return std::unexpected(base::describe(opened.error()));
  return std::move(opened->fd);
}

std::expected<std::string, int> read_file_bytes(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string bytes;
  if (const int error = base::read_to_end(fd.get(), bytes); error != 0) return std::unexpected(error);
  return bytes;
}

}  // namespace orvane::media
