// What the render tests look at in a written file: what ffprobe finds in a
// video, and the file's permission bits under a chosen umask; and targets
// that are not regular files.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"

namespace orvane::render::testing {

// The `entries` (an ffprobe -show_entries list) of the first video stream of the
// file at `path`, frames counted by decoding, as "a,b,c\n"; empty when ffprobe fails.
inline std::string probe(const std::string& path, const char* entries) {
  const std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_frames",
                                         "-select_streams", "v:0", "-show_entries", entries,
                                         "-of", "csv=p=0", path};
  auto out = base::run_to_completion(argv);
  return out ? out->out : "";
}

// Sets the process umask for the scope (the tests run on one thread).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of the file at `path`; 0 when it cannot be read.
inline mode_t file_mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Entries in `dir` (which must exist) that an output path may name but a
// writer must not replace, as (description, path): a FIFO, a symbolic link to
// it, a directory, a socket and, where the process may make one (root), a
// character device like /dev/null. Made fresh; none is a real device.
inline std::vector<std::pair<std::string, std::string>> special_targets(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir / "directory");
  std::vector<std::pair<std::string, std::string>> made;
  const std::string fifo = (dir / "fifo.png").string();
  if (::mkfifo(fifo.c_str(), 0644) == 0) {
    made.emplace_back("FIFO", fifo);
    fs::create_symlink(fifo, dir / "link-to-fifo.png");
    made.emplace_back("symbolic link to a FIFO", (dir / "link-to-fifo.png").string());
  }
  made.emplace_back("directory", (dir / "directory").string());
  const std::string socket_path = (dir / "socket.png").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd >= 0 && socket_path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      made.emplace_back("socket", socket_path);
  }
  if (fd >= 0) ::close(fd);
  const std::string device = (dir / "null.png").string();
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    made.emplace_back("character device like /dev/null", device);
  return made;
}

// The file type bits of `path`, symbolic links not followed; 0 when missing.
inline mode_t file_type(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

}  // namespace orvane::render::testing
