// Owning file descriptor: closes on destruction, movable, empty (-1) by default.
// Used by the child-process helper and by anyone who keeps a raw descriptor.
// A descriptor made by fork_closed_pipe() is also registered for closing in
// children made by fork() (base/fork_closed_fds.h) until it is closed or
// released.
#pragma once

#include <unistd.h>

#include <expected>
#include <utility>

#include "base/fork_closed_fds.h"

namespace orvane::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), entry_(std::exchange(other.entry_, {})) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      entry_ = std::exchange(other.entry_, {});
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // A pipe (O_CLOEXEC) whose ends are closed in every child made by fork()
  // while they are open here: {read end, write end}, or the errno of pipe2
  // (EMFILE when the registry is full).
  [[nodiscard]] static std::expected<std::pair<UniqueFd, UniqueFd>, int> fork_closed_pipe() {
    int fds[2];
    ForkClosedEntry entries[2];
    if (int error = base::fork_closed_pipe(fds, entries)) return std::unexpected(error);
    std::pair<UniqueFd, UniqueFd> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
    ends.first.entry_ = entries[0];
    ends.second.entry_ = entries[1];
    return ends;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    if (entry_.token != 0) forget_fork_closed(std::exchange(entry_, {}));
    return std::exchange(fd_, -1);
  }
  // Closes the held descriptor (errors of close are not reportable usefully:
  // the descriptor is gone either way, see close(2)). A registered descriptor
  // inherited through fork() was closed by the fork already and is not closed
  // again.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      if (entry_.token != 0) {
        close_fork_closed(fd_, std::exchange(entry_, {}));
      } else {
        ::close(fd_);
      }
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
  ForkClosedEntry entry_;  // empty unless made by fork_closed_pipe()
};

}  // namespace orvane::base
