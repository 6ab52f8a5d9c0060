#include "base/fork_closed_fds.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace orvane::base {
namespace {

// Each slot holds 0 (free) or the token of one registered descriptor:
// (generation << 32) | descriptor. The generation makes a token of the
// parent's differ from every token its child registers later, even in the
// same slot for the same number.
std::array<std::atomic<std::uint64_t>, kForkClosedSlots> slots;
std::atomic<std::uint32_t> generation{1};

// The exclusion of fork() and registry changes, without a lock the child
// would inherit held: a change counts itself in `changes` and goes ahead only
// while no fork is announced in `forks`; a fork announces itself and waits
// until no change is counted. Sequentially consistent, so that of a change
// and a fork that start together at least one sees the other.
std::atomic<int> changes{0};
std::atomic<int> forks{0};

// The steps of add_fork_child_step(), filled from the front.
std::array<std::atomic<void (*)() noexcept>, kForkChildSteps> child_steps{};

class RegistryChange {
 public:
  RegistryChange() {
    for (;;) {
      changes.fetch_add(1);
      if (forks.load() == 0) return;
      changes.fetch_sub(1);
      while (forks.load() != 0) sched_yield();
    }
  }
  ~RegistryChange() { changes.fetch_sub(1); }
  RegistryChange(const RegistryChange&) = delete;
  RegistryChange& operator=(const RegistryChange&) = delete;
};

// In the parent, before the fork: no change may be half done in the child.
// Changes are a few system calls long.
void before_fork() {
  forks.fetch_add(1);
  while (changes.load() != 0) sched_yield();
}

void after_fork_in_parent() { forks.fetch_sub(1); }

// In the child: async-signal-safe only. The child has only the forking
// thread, so no other thread is counted in either number any more.
void after_fork_in_child() {
  for (std::atomic<std::uint64_t>& slot : slots) {
    const std::uint64_t token = slot.load(std::memory_order_relaxed);
    if (token == 0) continue;
    ::close(static_cast<int>(static_cast<std::uint32_t>(token)));
    slot.store(0, std::memory_order_relaxed);
  }
  generation.fetch_add(1);
  changes.store(0);
  forks.store(0);
  for (std::atomic<void (*)() noexcept>& step : child_steps) {
    void (*const run)() noexcept = step.load();
    if (run == nullptr) break;
    run();
  }
}

void install_fork_handlers() {
  // A function-local static: installed once, by the first caller. Failing to
  // install (ENOMEM) leaves forked children holding the descriptors, as
  // without this registry.
  static const bool installed =
      pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) == 0;
  (void)installed;
}

std::uint64_t token_of(int fd) {
  return (std::uint64_t{generation.load()} << 32) | static_cast<std::uint32_t>(fd);
}

// Claims a free slot for `fd`; false when none is free. Called inside a
// RegistryChange.
bool claim_slot(int fd, ForkClosedEntry& entry) {
  const std::uint64_t token = token_of(fd);
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    std::uint64_t expected = 0;
    if (slots[i].compare_exchange_strong(expected, token)) {
      entry = {i, token};
      return true;
    }
  }
  return false;
}

// Frees the entry; false when the slot no longer holds it (this process is a
// child of the one that registered it, whose handler closed it).
bool free_slot(ForkClosedEntry entry) {
  std::uint64_t expected = entry.token;
  return slots[entry.slot].compare_exchange_strong(expected, 0);
}

}  // namespace

int fork_closed_pipe(int fds[2], ForkClosedEntry entries[2]) noexcept {
  install_fork_handlers();
  const RegistryChange change;
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  if (claim_slot(fds[0], entries[0])) {
    if (claim_slot(fds[1], entries[1])) return 0;
    (void)free_slot(entries[0]);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return EMFILE;
}

void close_fork_closed(int fd, ForkClosedEntry entry) noexcept {
  const RegistryChange change;
  if (free_slot(entry)) ::close(fd);
}

void forget_fork_closed(ForkClosedEntry entry) noexcept {
  const RegistryChange change;
  (void)free_slot(entry);
}

std::uint32_t fork_generation() noexcept {
  install_fork_handlers();
  return generation.load();
}

bool add_fork_child_step(void (*step)() noexcept) noexcept {
  install_fork_handlers();
  for (std::atomic<void (*)() noexcept>& slot : child_steps) {
    void (*expected)() noexcept = nullptr;
    if (slot.compare_exchange_strong(expected, step)) return true;
  }
  return false;
}

}  // namespace orvane::base
