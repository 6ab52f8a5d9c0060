#include "base/temporary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>

#include "base/fork_closed_fds.h"
#include "base/os_error.h"

namespace orvane::base {

std::expected<TemporaryFile, std::string> TemporaryFile::create(std::string_view directory,
                                                                std::string_view prefix,
                                                                std::string_view suffix,
                                                                int random_chars, int attempts) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::mt19937_64 generator((std::uint64_t{entropy()} << 32) ^ entropy());
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += prefix;
    for (int i = 0; i < random_chars; ++i) path += kAlphabet[pick(generator)];
    path += suffix;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    TemporaryFile file;
    file.owner_ = ForkOwner::current();
    file.path_ = std::move(path);
    file.fd_.reset(fd);
    return file;
  }
  return std::unexpected(std::string("too many temporary files exist"));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      owner_(other.owner_),
      kept_(std::exchange(other.kept_, true)) {
  other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this == &other) return *this;
  remove_unless_kept();
  path_ = std::move(other.path_);
  other.path_.clear();
  fd_ = std::move(other.fd_);
  owner_ = other.owner_;
  kept_ = std::exchange(other.kept_, true);
  return *this;
}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  remove_unless_kept();
}

void TemporaryFile::remove_unless_kept() {
  if (!kept_ && !path_.empty() && owner_.is_this_process()) ::unlink(path_.c_str());
}

mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    // "Umask:\t0022": up to four octal digits after white space.
    const std::size_t first = line.find_first_not_of(" \t", 6);
    if (first == std::string::npos) break;
    const char* digits = line.data() + first;
    mode_t mask = 0;
    const auto [end, error] = std::from_chars(digits, line.data() + line.size(), mask, 8);
    if (error != std::errc{} || end - digits > 4) break;
    return 0666 & ~mask;
  }
  return 0600;
}

std::string system_temp_dir() {
  // A $TMPDIR that names no folder would make every link and props file fail.
  const char* dir = std::getenv("TMPDIR");
  struct stat st;
  if (dir != nullptr && *dir != '\0' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
      ::access(dir, W_OK | X_OK) == 0)
    return dir;
  return "/tmp";
}

}  // namespace orvane::base
