// What a process does after fork(): the descriptors that a child made by
// fork() does not keep, the fork generation that tells a process whether it
// made a thing or inherited it, and the other steps a child takes at once.
// Every one of them runs from the one pthread_atfork registration here.
//
// fork() copies every descriptor of the process, and close-on-exec acts only
// at exec. A child that the interpreter forks while a render runs on another
// thread (multiprocessing's fork start method, os.fork) would hold the write
// end of the encoder's input, and the encoder would never see the end of its
// input while that child lives. The pipes of the child-process helper are
// therefore registered here (UniqueFd::fork_closed_pipe), and a pthread_atfork
// child handler closes every registered descriptor in each new child.
//
// The child of a threaded process may call only async-signal-safe functions
// until it execs: the child handler only loads and stores atomics and calls
// close(2), with no allocation and no lock. The registry is a fixed table of
// kForkClosedSlots entries, each an atomic word.
//
// Creating or closing a registered descriptor and fork() exclude each other:
// the fork waits, in the parent, for registrations and closes under way, and
// those started meanwhile wait until the fork has been made. So a child never
// keeps a pipe made just before its fork, and never closes a number that a
// close in the parent had just freed for another file.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::base {

// How many registered descriptors may be open at once in the process; one
// more makes the registration fail with EMFILE.
inline constexpr std::size_t kForkClosedSlots = 4096;

// One registered descriptor: where it is in the table and what the table
// holds for it. Empty (token 0) for a descriptor not registered.
struct ForkClosedEntry {
  std::uint32_t slot = 0;
  std::uint64_t token = 0;
};

// Creates a pipe (pipe2 with O_CLOEXEC) whose two ends are registered:
// fds[0] the read end, fds[1] the write end. Returns 0, the errno of pipe2,
// or EMFILE when the table has no room (nothing is then left open).
[[nodiscard]] int fork_closed_pipe(int fds[2], ForkClosedEntry entries[2]) noexcept;

// Closes `fd`, registered as `entry`, and frees its entry. In a child made by
// fork() after the registration, the child handler closed it already: then
// nothing is closed (the number may name another file of the child by now).
void close_fork_closed(int fd, ForkClosedEntry entry) noexcept;

// Frees `entry` without closing its descriptor (the caller takes it over).
void forget_fork_closed(ForkClosedEntry entry) noexcept;

// 1 in a process not made by fork(), one more in each child of fork() than in
// its parent (counted from the first call of any function here, which
// installs the fork handlers).
[[nodiscard]] std::uint32_t fork_generation() noexcept;

// The process that made a process resource (a child process to kill and reap,
// a temporary file or folder to remove, a count to give back), among a parent
// and the children fork() makes of it. A child of fork() inherits the object
// but not the resource, which belongs to the parent: every owner asks
// is_this_process() before acting on it, and leaves it alone otherwise.
// A default ForkOwner is no process's (is_this_process() is false).
class ForkOwner {
 public:
  ForkOwner() = default;
  // The calling process.
  [[nodiscard]] static ForkOwner current() noexcept { return ForkOwner(fork_generation()); }

  [[nodiscard]] bool is_this_process() const noexcept {
    return generation_ != 0 && generation_ == fork_generation();
  }

 private:
  explicit ForkOwner(std::uint32_t generation) : generation_(generation) {}
  std::uint32_t generation_ = 0;
};

// Adds a step that every child made by fork() from now on takes at once,
// after its registered descriptors are closed, in the order the steps were
// added. The step runs in the child of a threaded process: async-signal-safe
// calls only (stores to atomics, close(2)). At most kForkChildSteps steps;
// returns false when there is no room.
inline constexpr std::size_t kForkChildSteps = 8;
bool add_fork_child_step(void (*step)() noexcept) noexcept;

}  // namespace orvane::base
