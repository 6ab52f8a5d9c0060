// Files created exclusively under a fresh random name: the temporary output
// beside a render's target, and the props file of a render. The file is
// removed when the owner goes away unless it was kept (renamed into place),
// and only by the process that created it: a child made by fork() leaves the
// parent's files alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/fork_closed_fds.h"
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
  void remove_unless_kept();

  std::string path_;
  UniqueFd fd_;
  ForkOwner owner_;  // the creating process
  bool kept_ = false;
};

// The permission bits that a file created with mode 0666 gets under the
// process's umask: what a finished output should have unless it replaces a
// file whose mode it keeps (a TemporaryFile itself is created 0600). The umask
// is read from /proc/self/status, because umask(2) can read it only by
// changing it, which would race with other threads creating files; when it
// cannot be read the answer is 0600, which never shows a file to others.
[[nodiscard]] mode_t new_file_mode();

// $TMPDIR when it names a folder this process may create files in (as
// Python's tempfile takes it), else "/tmp".
std::string system_temp_dir();

}  // namespace orvane::base
