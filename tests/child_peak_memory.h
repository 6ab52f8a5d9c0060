// Peak resident memory of one test's work, measured in a process of its own:
// the test binary runs again with only the calling test selected and
// ORVANE_PEAK_CHILD set, so nothing the parent process already holds (engine
// contexts, caches, other tests' pages) counts, and the figure is the child's
// whole high-water mark as the kernel reports it (ru_maxrss of wait4).
//
// Use: the test body starts with
//   if (peak_memory::checked_in_child(256 * 1024)) return;
// and then does the measured work with ordinary expectations; a failed
// expectation makes the child exit non-zero. A child that runs longer than
// its limit is killed and reported as timed out.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::peak_memory {

inline constexpr const char* kPeakChildVariable = "ORVANE_PEAK_CHILD";

inline bool in_child() { return std::getenv(kPeakChildVariable) != nullptr; }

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
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kPeakChildVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string quiet = "--gtest_brief=1";
  std::string filter_arg = filter;
  char* argv[] = {exe.data(), filter_arg.data(), quiet.data(), nullptr};

  ChildPeak result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  // A child still running after `limit` is killed: the work it measures hangs.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      done = wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done != pid) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

// In the test process: runs the calling test again in a child, expects it to
// pass within `limit` with a peak resident size below `max_kib`, and returns
// true (the test is done). In the child: returns false, and the test goes on
// to do its work.
inline bool checked_in_child(long max_kib, std::chrono::seconds limit = std::chrono::seconds(120)) {
  if (in_child()) return false;
  const ChildPeak child = run_this_test_in_child(limit);
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_LT(child.peak_kib, max_kib) << "peak " << child.peak_kib << " KiB";
  return true;
}

}  // namespace orvane::peak_memory
