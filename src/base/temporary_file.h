// Files created exclusively under a fresh random name: the temporary output
// beside a render's target, and the props file of a render. The file is
// removed when the owner goes away unless it was kept (renamed into place).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orvane::base {

class TemporaryFile {
 public:
  // Creates `directory`/`prefix` + `random_chars` characters of A-Z, a-z, 0-9
  // + `suffix`, opened read-write with O_CREAT | O_EXCL | O_NOFOLLOW and mode
  // 0600, so an existing name (or a planted symbolic link) is never reused.
  // A taken name is retried with another, up to `attempts` names in all; then
  // the error is "too many temporary files exist". Other failures give the
  // operating system's error text.
  [[nodiscard]] static std::expected<TemporaryFile, std::string> create(
      std::string_view directory, std::string_view prefix, std::string_view suffix,
      int random_chars = 6, int attempts = 65536);

  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file unless keep() was called; errors of the removal are ignored.
  ~TemporaryFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The file now belongs elsewhere (it was renamed into place): do not remove it.
  void keep() { kept_ = true; }
  // Closes the descriptor; the file stays until destruction.
  void close() { fd_.reset(); }

 private:
  std::string path_;
  UniqueFd fd_;
  bool kept_ = false;
};

// $TMPDIR when set and not empty, else "/tmp".
std::string system_temp_dir();

}  // namespace orvane::base
