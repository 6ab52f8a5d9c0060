#include "media/file_bytes.h"

#include <fcntl.h>

#include <cerrno>

#include "base/process.h"
#include "base/unique_fd.h"

namespace orvane::media {

std::expected<std::string, int> read_file_bytes(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string bytes;
  if (const int error = base::read_to_end(fd.get(), bytes); error != 0) return std::unexpected(error);
  return bytes;
}

}  // namespace orvane::media
