// For tests of children that start processes of their own: this test process
// adopts the orphans (a child subreaper), so that it can reap them and tell a
// process group that is really gone from one whose members linger as zombies
// of a parent that never reaps them.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace orvane::testing {

// While alive, orphaned descendants of this process become its children.
class AdoptOrphans {
 public:
  AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// True once no process of group `pgid` is left, its adopted members reaped on
// the way; false when one is still there after `patience` (a SIGKILL takes
// effect a moment after kill() returns, and an orphan reaches its new parent
// only once its own parent is gone).
inline bool process_group_gone(pid_t pgid,
                               std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {
    }
    errno = 0;
    if (::kill(-pgid, 0) == -1 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orvane::testing
