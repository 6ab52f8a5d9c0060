// The one way this process starts a program: the step under ChildProcess::spawn
// that makes the child and execs it, so that every program it starts dies
// with it.
//
// Every child is made by one thread that lives as long as the process (the
// starter thread), through clone(CLONE_VM | CLONE_VFORK) onto a stack of its
// own. Before it execs, the child asks the kernel for SIGKILL at its parent's
// death (PR_SET_PDEATHSIG). That request follows the thread that made the
// child, not the process: a child made by a render thread would be killed as
// soon as that thread ended. The starter thread ends only with the process,
// so the child is killed when the process dies, whatever kills it (SIGKILL,
// an unhandled SIGTERM, a crash), as the kernel tears it down. A process that
// died between the clone and the request would be missed: the child then
// compares getppid() with the pid the starter recorded (not with 1, since a
// subreaper may adopt the orphan) and exits with status 127 without running
// the program.
//
// The child, which shares the parent's memory until it execs, makes only
// async-signal-safe calls on data prepared beforehand: no allocation, no lock.
// The starter thread blocks every signal, so no handler of the host runs in
// the child either. Nor does it go through the dynamic linker's lazy binder:
// every program that links this library is linked with "-z now", which binds
// each library function when the program loads (base/CMakeLists.txt).
//
// Per-thread settings: the child takes the nice value and the CPU affinity of
// the thread that asked for it, not those of the starter thread (which has
// those of the first thread that started a program, and keeps them). A nicer
// value than the starter thread's is always granted; a less nice one needs
// CAP_SYS_NICE or room under RLIMIT_NICE, and where the system refuses it the
// child runs at the starter thread's nice value. An affinity the system
// refuses leaves the child on the starter thread's CPUs.
//
// fork(): a child made by fork() has no starter thread; its first start makes
// its own (and the parent's stays with the parent).
//
// Threads: start_program() may be called from any thread; starts are served
// one at a time, in the order they were asked for.
#pragma once

#include <sys/types.h>

#include <array>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvane::base {

// The name of the starter thread (/proc/self/task/{tid}/comm).
inline constexpr char kStarterThreadName[] = "orvane-starter";

// Everything a start needs, prepared by the caller.
struct StartPlan {
  // Where the program may be: each path is tried in turn, as execvp(3) does
  // (see program_candidates()).
  std::vector<std::string> candidates;
  char* const* argv = nullptr;  // null-terminated
  char* const* envp = nullptr;  // null-terminated
  // The descriptor that becomes standard input, output and error; -1 keeps
  // the parent's. Placed first.
  std::array<int, 3> stdio = {-1, -1, -1};
  // Placed at 3, 4, ... after the standard streams: none of these numbers may
  // lie below 3 + passed.size().
  std::span<const int> passed;
  // The child leads a new process group of its own ID.
  bool own_process_group = false;
  // The process the child must find as its parent once its death signal is
  // set: 0 for this process, as in every start but a test's. A child that
  // finds another (its host died before the signal was set, and it was
  // adopted) ends without running the program, and the start reports ESRCH.
  pid_t host = 0;
};

// The paths at which execvp(3) looks for `program`: the name itself when it
// holds a slash, else each directory of $PATH (unset: "/bin:/usr/bin"; an
// empty entry: the current directory) followed by the name. An empty name
// has none.
[[nodiscard]] std::vector<std::string> program_candidates(const std::string& program);

// Starts the program on the starter thread. In the child: SIGKILL at the
// parent's death, a new process group when asked, the calling thread's nice
// value and CPU affinity (as far as the system allows), the descriptors placed
// (dup2 clears close-on-exec at the target; a source already at its target
// has the flag cleared), every signal handled by a function reset to its
// default, SIGPIPE reset to its default (an ignored signal survives exec), an
// empty signal mask, then execve() of each candidate in turn. Returns the
// child's pid, or the errno that ended the start: of the clone, of a step in
// the child, or of the exec (EACCES when a candidate was not executable and
// none ran; else the last candidate's error; ENOENT with no candidate).
[[nodiscard]] std::expected<pid_t, int> start_program(const StartPlan& plan);

}  // namespace orvane::base
