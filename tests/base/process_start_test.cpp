#include "base/process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "scoped_env.h"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(ProgramCandidates, FollowTheSearchPathAsExecvpDoes) {
  struct Case {
    std::optional<std::string> path;
    std::string program;
    std::vector<std::string> candidates;
  };
  const Case kCases[] = {
      {"/a:/b", "ffmpeg", {"/a/ffmpeg", "/b/ffmpeg"}},
      {"/a::/b:", "x", {"/a/x", "x", "/b/x", "x"}},  // an empty entry is the current folder
      {std::nullopt, "x", {"/bin/x", "/usr/bin/x"}},
      {"/a", "./x", {"./x"}},
      {"/a", "/usr/bin/env", {"/usr/bin/env"}},
      {"/a", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program + " with PATH " + c.path.value_or("(unset)"));
    const ScopedEnv path("PATH", c.path);
    EXPECT_EQ(program_candidates(c.program), c.candidates);
  }
}

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("process-start-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text, fs::perms perms) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text;
    fs::permissions(path, perms);
    return path.string();
  }

  fs::path dir_;
};

// What a start that cannot run its program reports, found as execvp finds it.
TEST_F(StartTest, AProgramThatCannotRunGivesTheErrorOfItsExec) {
  const std::string script = file("ok", "#!/bin/sh\nexit 3\n", fs::perms::owner_all);
  const std::string unexecutable = file("plain", "#!/bin/sh\nexit 0\n", fs::perms::owner_read);
  const std::string no_format = file("noformat", "just text\n", fs::perms::owner_all);
  fs::create_directories(dir_ / "first");
  fs::create_directories(dir_ / "second");
  file("first/tool", "#!/bin/sh\nexit 0\n", fs::perms::owner_read);  // found first, not executable
  file("second/tool", "#!/bin/sh\nexit 5\n", fs::perms::owner_all);
  struct Case {
    std::string program;
    std::optional<std::string> path;
    int error;  // 0: the program runs, exiting with `code`
    int code;
  };
  const Case kCases[] = {
      {script, std::nullopt, 0, 3},
      {unexecutable, std::nullopt, EACCES, 0},
      {dir_.string(), std::nullopt, EACCES, 0},
      {no_format, std::nullopt, ENOEXEC, 0},
      {"tool", (dir_ / "first").string() + ":" + (dir_ / "second").string(), 0, 5},
      {"tool", (dir_ / "first").string(), EACCES, 0},
      {"no-such-program-anywhere", (dir_ / "first").string(), ENOENT, 0},
  };
  const char* search_path = std::getenv("PATH");
  const std::optional<std::string> current =
      search_path != nullptr ? std::optional<std::string>(search_path) : std::nullopt;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    const ScopedEnv path("PATH", c.path ? c.path : current);
    auto child = ChildProcess::spawn(Args{c.program}, {});
    if (c.error != 0) {
      ASSERT_FALSE(child);
      EXPECT_EQ(child.error(), c.error);
      continue;
    }
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), c.code);
  }
}

// A descriptor already at the number it is to have in the child is passed
// too: its close-on-exec flag is cleared, as dup2 would clear it elsewhere.
TEST_F(StartTest, ADescriptorAlreadyAtItsTargetReachesTheProgram) {
  const std::string data = file("data", "at three", fs::perms::owner_read | fs::perms::owner_write);
  const int opened = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const int saved = ::fcntl(3, F_DUPFD_CLOEXEC, 10);  // whatever 3 is here, kept aside
  if (opened != 3) {
    ASSERT_EQ(::dup3(opened, 3, O_CLOEXEC), 3);
    ::close(opened);
  }
  const std::string argv0 = "cat", argv1 = "/dev/fd/3";
  char* const argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>(argv1.c_str()), nullptr};
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const int passed[] = {3};
  StartPlan plan;
  plan.candidates = program_candidates("cat");
  plan.argv = argv;
  plan.envp = environ;
  plan.stdio = {-1, out[1], -1};
  plan.passed = passed;
  const auto pid = start_program(plan);
  ::close(out[1]);
  if (saved >= 0) {
    ::dup3(saved, 3, O_CLOEXEC);
    ::close(saved);
  } else {
    ::close(3);
  }
  ASSERT_TRUE(pid) << pid.error();
  std::string text;
  ASSERT_EQ(read_to_end(out[0], text), 0);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "at three");
}

// A host made by fork(): it starts `sleep 60` from a thread that ends at once,
// tells the sleeper's ID and whether it outlived that thread, then waits to
// be killed.
struct Host {
  pid_t pid = -1;
  pid_t program = -1;
  bool outlived_the_thread = false;
};

std::optional<Host> start_host() {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  Host host;
  host.pid = ::fork();
  if (host.pid < 0) return std::nullopt;
  if (host.pid == 0) {
    ::close(report[0]);
    struct {
      pid_t program = -1;
      bool alive = false;
    } told;
    std::thread([&told] {
      auto child = ChildProcess::spawn(Args{"sleep", "60"}, {});
      if (!child) return;
      told.program = child->pid();
      new ChildProcess(std::move(*child));  // this host's to the end; never reaped by a destructor
    }).join();
    // Long enough for a signal sent at the thread's end to have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    told.alive = told.program > 0 && ::waitpid(told.program, &status, WNOHANG) == 0;
    (void)!::write(report[1], &told, sizeof told);
    for (;;) ::pause();
  }
  ::close(report[1]);
  struct {
    pid_t program = -1;
    bool alive = false;
  } told;
  const ssize_t n = ::read(report[0], &told, sizeof told);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof told)) {
    ::kill(host.pid, SIGKILL);
    ::waitpid(host.pid, nullptr, 0);
    return std::nullopt;
  }
  host.program = told.program;
  host.outlived_the_thread = told.alive;
  return host;
}

// Waits up to `limit` for an adopted `pid` to end, and reaps it.
std::optional<int> reaped_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Every program dies with the process that started it, however that process
// dies, and not with the thread that asked for it. This test adopts orphans
// (a subreaper, under which getppid() never becomes 1), so the program comes
// back here to be reaped. The bound is generous: the kill itself is immediate.
TEST(HostDeath, AProgramDiesWithItsHostNotWithTheThreadThatStartedIt) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::optional<Host> host = start_host();
    ASSERT_TRUE(host);
    ASSERT_GT(host->program, 0);
    EXPECT_TRUE(host->outlived_the_thread) << "the program ended with the thread that started it";
    ASSERT_EQ(::kill(host->pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(host->pid, &status, 0), host->pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    const std::optional<int> ended = reaped_within(host->program, std::chrono::seconds(5));
    if (!ended) {
      ::kill(host->program, SIGKILL);
      ::waitpid(host->program, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the program outlived its host";
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL);
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

}  // namespace
}  // namespace orvane::base
