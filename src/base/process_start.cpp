#include "base/process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/fork_closed_fds.h"

namespace orvane::base {
namespace {

// ---------------------------------------------------------------------------
// The child, between clone and exec

// The child's stack [in bytes]: its deepest frame is a sigaction() call. A
// guard page below it turns an overflow into a fault of the child instead of
// a write into the parent's memory.
constexpr std::size_t kChildStackBytes = 64 * 1024;

// The per-thread settings of the thread that asked for the start, which the
// child takes in place of the starter thread's (a child inherits those of the
// thread that made it).
struct CallerSettings {
  std::optional<int> nice;  // nullopt when it could not be read
  bool has_affinity = false;
  cpu_set_t affinity;  // the CPUs the caller may run on, when has_affinity

  // Of the calling thread.
  static CallerSettings of_this_thread() {
    CallerSettings settings;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0) settings.nice = nice;
    CPU_ZERO(&settings.affinity);
    // Fails with EINVAL on a machine of more than CPU_SETSIZE (1024) CPUs:
    // the child then keeps the starter thread's affinity.
    settings.has_affinity = ::sched_getaffinity(0, sizeof settings.affinity, &settings.affinity) == 0;
    return settings;
  }
};

struct ChildArgs {
  const StartPlan* plan;
  const CallerSettings* caller;
  pid_t parent;        // the starting process, as the child's getppid() must see it
  volatile int error;  // set by the child when it ends without exec
};

[[noreturn]] void child_fails(ChildArgs& args, int error) {
  args.error = error;
  ::_exit(127);
}

// dup2 clears FD_CLOEXEC on the target; a source already at its target keeps
// the flag, which is cleared by hand.
void place(ChildArgs& args, int source, int target) {
  if (source == target) {
    const int flags = ::fcntl(target, F_GETFD);
    if (flags < 0 || ::fcntl(target, F_SETFD, flags & ~FD_CLOEXEC) < 0) child_fails(args, errno);
    return;
  }
  if (::dup2(source, target) != target) child_fails(args, errno);
}

// Async-signal-safe calls only: the child shares the parent's memory, and
// another thread of the parent may hold any lock.
int child_main(void* raw) {
  ChildArgs& args = *static_cast<ChildArgs*>(raw);
  const StartPlan& plan = *args.plan;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(args, errno);
  // Dead before the request was made: the child was adopted already.
  if (::getppid() != args.parent) child_fails(args, ESRCH);
  if (plan.own_process_group && ::setpgid(0, 0) != 0) child_fails(args, errno);

  // The caller's nice value and CPUs. A nicer value is always granted; a less
  // nice one than the starter thread's needs CAP_SYS_NICE or room under
  // RLIMIT_NICE, and where the system refuses it the child keeps the starter
  // thread's, which is that of the first thread that started a program. The
  // starter thread's own settings never change.
  const CallerSettings& caller = *args.caller;
  if (caller.nice) (void)::setpriority(PRIO_PROCESS, 0, *caller.nice);
  if (caller.has_affinity) (void)::sched_setaffinity(0, sizeof caller.affinity, &caller.affinity);

  for (int target = 0; target < 3; ++target)
    if (plan.stdio[target] >= 0) place(args, plan.stdio[target], target);
  for (std::size_t i = 0; i < plan.passed.size(); ++i)
    place(args, plan.passed[i], 3 + static_cast<int>(i));

  // A handler of the parent's would run its code in this copy; exec resets
  // handlers anyway. SIGPIPE is ignored by the interpreter, and an ignored
  // signal would survive exec.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;  // SIGKILL, SIGSTOP, the C library's own
    if (signal != SIGPIPE && (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL)) continue;
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    (void)::sigaction(signal, &by_default, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // As execvp(3): a candidate that is missing or not executable passes to the
  // next one; any other failure ends the search.
  bool denied = false;
  int error = ENOENT;
  for (const std::string& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv, plan.envp);
    error = errno;
    switch (error) {
      case EACCES:
        denied = true;
        continue;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        continue;
      default:
        child_fails(args, error);
    }
  }
  child_fails(args, denied ? EACCES : error);
}

// ---------------------------------------------------------------------------
// The starter thread

struct StartRequest {
  const StartPlan* plan = nullptr;
  CallerSettings caller;
  std::expected<pid_t, int> result = std::unexpected(0);
  bool done = false;
};

class Starter {
 public:
  Starter() = default;

  // False in a child of fork(): the thread serves the process that made it.
  bool serves_this_process() const { return owner_.is_this_process(); }

  std::expected<pid_t, int> start(const StartPlan& plan) {
    try {
      std::call_once(started_, [this] { launch(); });
    } catch (const std::system_error& e) {
      return std::unexpected(e.code().value() != 0 ? e.code().value() : EAGAIN);
    }
    StartRequest request{&plan, CallerSettings::of_this_thread()};
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&request);
    }
    asked_.notify_one();
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&request] { return request.done; });
    return request.result;
  }

 private:
  // The thread inherits a mask that blocks every signal, and keeps it.
  void launch() {
    void* stack = ::mmap(nullptr, kChildStackBytes + guard_bytes(), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throw std::system_error(errno, std::generic_category());
    if (::mprotect(stack, guard_bytes(), PROT_NONE) != 0) {
      const int error = errno;
      ::munmap(stack, kChildStackBytes + guard_bytes());
      throw std::system_error(error, std::generic_category());
    }
    stack_top_ = static_cast<std::byte*>(stack) + guard_bytes() + kChildStackBytes;

    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      ::munmap(stack, kChildStackBytes + guard_bytes());
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  static std::size_t guard_bytes() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
  }

  [[noreturn]] void serve() {
    // Named so that it can be told among the process's threads (top -H, ps -L).
    (void)::pthread_setname_np(::pthread_self(), kStarterThreadName);
    for (;;) {
      StartRequest* request = nullptr;
      {
        std::unique_lock lock(mutex_);
        asked_.wait(lock, [this] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      std::expected<pid_t, int> result = clone_child(*request->plan, request->caller);
      {
        std::lock_guard lock(mutex_);
        request->result = result;
        request->done = true;
      }
      answered_.notify_all();
    }
  }

  std::expected<pid_t, int> clone_child(const StartPlan& plan, const CallerSettings& caller) {
    ChildArgs args{&plan, &caller, plan.host != 0 ? plan.host : ::getpid(), 0};
    // CLONE_VFORK: this thread goes on once the child has exec'd or ended,
    // so the stack is free again and `args.error` is final.
    const pid_t pid = ::clone(&child_main, stack_top_, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
    if (pid < 0) return std::unexpected(errno);
    if (const int error = args.error; error != 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(error);
    }
    return pid;
  }

  const ForkOwner owner_ = ForkOwner::current();  // the process the thread serves
  std::once_flag started_;
  std::byte* stack_top_ = nullptr;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable answered_;
  std::deque<StartRequest*> queue_;
};

// The starter of this process. One of a parent is left as it is in a child of
// fork() (its lock may be held by a thread the child does not have), which
// makes one of its own; neither is ever destroyed, since the thread serves
// until the process ends.
std::atomic<Starter*> current_starter{nullptr};

Starter& starter_of_this_process() {
  Starter* starter = current_starter.load();
  while (starter == nullptr || !starter->serves_this_process()) {
    auto* fresh = new Starter();
    if (current_starter.compare_exchange_strong(starter, fresh)) return *fresh;
    delete fresh;  // another thread's came first: `starter` holds it now
  }
  return *starter;
}

}  // namespace

std::vector<std::string> program_candidates(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    if (directory.size() < PATH_MAX) {
      std::string candidate(directory);
      if (!candidate.empty()) candidate += '/';
      candidates.push_back(candidate + program);
    }
    if (colon == std::string_view::npos) break;
    directories.remove_prefix(colon + 1);
  }
  return candidates;
}

std::expected<pid_t, int> start_program(const StartPlan& plan) {
  return starter_of_this_process().start(plan);
}

}  // namespace orvane::base
