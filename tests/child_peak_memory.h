// Peak resident memory of one test's work, measured in a process of its own:
// the test binary runs again with only the calling test selected and
// ORVANE_PEAK_CHILD set, so nothing the parent process already holds (engine
// contexts, caches, other tests' pages) counts. The figure is the child's own
// high-water mark (VmHWM of /proc/self/status, which starts afresh at exec),
// written by the child as it exits to a pipe it inherits. ru_maxrss of wait4
// would not do: it keeps the resident size the forked copy of the parent had
// before exec, so a 300 MiB test process would report 300 MiB for any child.
//
// Use: the test body starts with
//   if (peak_memory::checked_in_child(256 * 1024)) return;
// and then does the measured work with ordinary expectations; a failed
// expectation makes the child exit non-zero. A child that runs longer than
// its limit is killed and reported as timed out.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::peak_memory {

// Set in the child; its value is the descriptor the child reports its peak on.
inline constexpr const char* kPeakChildVariable = "ORVANE_PEAK_CHILD";

inline bool in_child() { return std::getenv(kPeakChildVariable) != nullptr; }

// This process's peak resident size in KiB, or 0 when /proc cannot tell.
inline long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// In the child, at exit: the peak goes to the parent's pipe as decimal text.
inline void report_peak_at_exit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit([] {
    const int fd = std::atoi(std::getenv(kPeakChildVariable));
    const std::string text = std::to_string(own_peak_kib());
    if (fd > 2) (void)!write(fd, text.data(), text.size());
  });
}

struct ChildPeak {
  int exit_code = -1;  // -1 when a signal ended the child or it could not start
  long peak_kib = 0;   // the child's peak resident size
  bool timed_out = false;
};

inline ChildPeak run_this_test_in_child(std::chrono::seconds limit = std::chrono::seconds(120)) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // Everything the child needs is built before fork: between fork and exec the
  // child of a threaded process may only make async-signal-safe calls.
  ChildPeak result;
  // Close-on-exec, so that children other threads start meanwhile do not hold
  // the write end; the child clears the flag on its own copy before exec.
  int report[2];
  if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return result;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kPeakChildVariable) + "=" + std::to_string(report[1]));
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string quiet = "--gtest_brief=1";
  std::string filter_arg = filter;
  char* argv[] = {exe.data(), filter_arg.data(), quiet.data(), nullptr};

  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (pid == 0) {
    fcntl(report[1], F_SETFD, 0);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(report[1]);
  // A child still running after `limit` is killed: the work it measures hangs.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      done = waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child has ended, so the pipe holds all it wrote (nothing when it died;
  // the read end does not block).
  char text[32] = {};
  const ssize_t got = read(report[0], text, sizeof text - 1);
  close(report[0]);
  if (done != pid) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (got > 0) result.peak_kib = std::atol(text);
  return result;
}

// In the test process: runs the calling test again in a child, expects it to
// pass within `limit` with a peak resident size above 0 and below `max_kib`,
// and returns true (the test is done). In the child: returns false, and the
// test goes on to do its work. A peak of 0 fails: the child could not read
// /proc or ended before its exit handler reported, so nothing was measured.
inline bool checked_in_child(long max_kib, std::chrono::seconds limit = std::chrono::seconds(120)) {
  if (in_child()) {
    report_peak_at_exit();
    return false;
  }
  const ChildPeak child = run_this_test_in_child(limit);
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_GT(child.peak_kib, 0) << "the child reported no peak resident size";
  EXPECT_LT(child.peak_kib, max_kib) << "peak " << child.peak_kib << " KiB";
  return true;
}

}  // namespace orvane::peak_memory
