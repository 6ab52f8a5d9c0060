// Opening and reading files named from outside (fonts, images, SVG, GIF and
// Lottie files, and the media files FFmpeg reads): only a regular file, and no
// larger than its reader may take. A FIFO would block an open or a read for
// ever, a device (/dev/zero) never ends, and a sparse file of gigabytes costs
// nothing on disk: each is refused before a byte is read. Thread-safe; no
// state.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace orvane::base {

struct RegularFileError {
  enum class Kind {
    Os,          // a failed system call: `os_error` holds its errno
    NotRegular,  // a directory (`directory`), FIFO, socket or device
    TooLarge,    // `size` bytes, over `limit`
    NulInPath,   // the path holds a NUL byte (kNulInPathText)
  };
  Kind kind = Kind::Os;
  int os_error = 0;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  bool directory = false;
};

// The reason as messages quote it: the operating system's text (also for a
// directory, as reading one would fail: "Is a directory (os error 21)"), the
// NUL-byte text, "not a regular file", or "file of {size} bytes exceeds the
// limit of {limit} bytes".
[[nodiscard]] std::string describe(const RegularFileError& error);

// No limit: for a file another program reads in a stream.
inline constexpr std::uint64_t kNoFileSizeLimit = std::numeric_limits<std::uint64_t>::max();

// Opens `path` (symbolic links followed) for reading when it is a regular file
// of at most `limit` bytes. The status is looked at before the open, so a
// device is never opened, and again on the descriptor, since the path may have
// been swapped meanwhile; the open itself does not block (O_NONBLOCK), so a
// FIFO swapped in cannot stall it. Returns the descriptor (blocking reads of a
// regular file are unaffected by the flag) and the file's size.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
[[nodiscard]] std::expected<OpenedFile, RegularFileError> open_regular_file(const std::string& path,
                                                                           std::uint64_t limit);

// The whole file, checked as open_regular_file() checks it, into a byte
// container (std::string, std::vector<unsigned char>). At most one byte past
// the limit is read, so a file that grows while it is read is refused too.
template <class Bytes>
[[nodiscard]] std::expected<Bytes, RegularFileError> read_regular_file(const std::string& path,
                                                                       std::uint64_t limit) {
  auto opened = open_regular_file(path, limit);
  if (!opened) return std::unexpected(opened.error());
  Bytes bytes;
  bytes.resize(static_cast<std::size_t>(opened->size));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() > limit) {
        return std::unexpected(RegularFileError{RegularFileError::Kind::TooLarge, 0, bytes.size(), limit});
      }
      const std::uint64_t room = limit - bytes.size();
      bytes.resize(bytes.size() + static_cast<std::size_t>(std::min<std::uint64_t>(room, 65535) + 1));
    }
    const ssize_t n = ::read(opened->fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RegularFileError{RegularFileError::Kind::Os, errno, 0, limit});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace orvane::base
