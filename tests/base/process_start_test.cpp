#include "base/process_start.h"

#include <errno.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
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
  fs::create_directories(dir_ / "empty");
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
      // A denied candidate is reported over a later one that is missing.
      {"tool", (dir_ / "first").string() + ":" + (dir_ / "empty").string(), EACCES, 0},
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

// The child's check that its host still lives as it starts: a child whose
// parent is not the host it was started for (adopted after the host died
// before the death signal was set) ends before it runs the program.
TEST_F(StartTest, AChildThatFindsAnotherParentNeverRunsTheProgram) {
  const std::string marker = (dir_ / "ran").string();
  const std::string argv0 = "touch";
  char* const argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>(marker.c_str()), nullptr};
  StartPlan plan;
  plan.candidates = program_candidates("touch");
  plan.argv = argv;
  plan.envp = environ;
  plan.host = ::getppid();  // alive, and not the child's parent
  ASSERT_GT(plan.host, 0);
  const auto refused = start_program(plan);
  EXPECT_FALSE(refused);
  if (refused) ::waitpid(*refused, nullptr, 0);
  else EXPECT_EQ(refused.error(), ESRCH);
  EXPECT_FALSE(fs::exists(marker));

  plan.host = 0;  // this process, as every start has it
  const auto started = start_program(plan);
  ASSERT_TRUE(started) << started.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*started, &status, 0), *started);
  EXPECT_TRUE(fs::exists(marker));
}

// What the kernel says of one thread.
struct ThreadSettings {
  int nice = 0;
  std::string cpus;  // Cpus_allowed_list
};

// The settings of the program `cat` started from the calling thread, read by
// itself.
std::optional<ThreadSettings> settings_of_a_started_program() {
  auto run = run_to_completion(Args{"cat", "/proc/self/stat", "/proc/self/status"});
  if (!run || !run->status.success()) return std::nullopt;
  const std::string& text = run->out;
  ThreadSettings settings;
  std::istringstream fields(text.substr(text.find(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;  // field 19: nice
  settings.nice = std::stoi(field);
  const std::size_t at = text.find("Cpus_allowed_list:");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream line(text.substr(at + 18));
  line >> settings.cpus;
  return settings;
}

// The nice value of the starter thread, found by its name among this
// process's threads.
std::optional<int> starter_thread_nice() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != kStarterThreadName) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.find(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) fields >> field;
    return std::stoi(field);
  }
  return std::nullopt;
}

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// What a host made by fork() reports: the settings of programs started from
// threads with other settings than the starter thread's.
struct NiceReport {
  int base = 0;                // the nice value of the thread that first started a program
  int nicer = 0;               // that of a thread asking later
  int nicer_child = -100;      // what its program got
  int starter_after = -100;    // the starter thread's, after serving it
  char nicer_cpus[32] = {};    // the one CPU that thread asked from, and its program's list
  char nicer_child_cpus[32] = {};
  int less_nice_child = -100;  // a program asked for by a thread less nice than the starter
  bool may_lower = false;      // whether this system lets a thread lower its nice value
};

// `work` in a process made by fork(), whose starter thread is its own; the
// report it fills comes back through a pipe.
template <class Work>
std::optional<NiceReport> in_a_fresh_host(Work work) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t host = ::fork();
  if (host < 0) return std::nullopt;
  if (host == 0) {
    NiceReport report;
    work(report);
    (void)!::write(pipe[1], &report, sizeof report);
    ::_exit(0);
  }
  ::close(pipe[1]);
  NiceReport report;
  const bool read = ::read(pipe[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(pipe[0]);
  ::waitpid(host, nullptr, 0);
  if (!read) return std::nullopt;
  return report;
}

void copy_text(const std::string& text, char (&out)[32]) { text.copy(out, sizeof out - 1); }

// A program takes the nice value and the CPUs of the thread that asks for it,
// not those of the starter thread, whose own stay those of the first thread
// that started a program.
TEST(CallerSettings, AProgramRunsAtTheNiceValueAndOnTheCpusOfTheThreadAskingForIt) {
  if (own_nice() > 12) GTEST_SKIP() << "this test runs too nice to be made nicer by 7";
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int last_cpu = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last_cpu = cpu;
  ASSERT_GE(last_cpu, 0);

  const auto report = in_a_fresh_host([last_cpu](NiceReport& r) {
    r.base = own_nice();
    (void)settings_of_a_started_program();  // the starter thread is made here, at `base`
    std::thread([&r, last_cpu] {
      r.nicer = r.base + 7;
      if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), r.nicer) != 0) return;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(last_cpu, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
      copy_text(std::to_string(last_cpu), r.nicer_cpus);
      if (const auto child = settings_of_a_started_program()) {
        r.nicer_child = child->nice;
        copy_text(child->cpus, r.nicer_child_cpus);
      }
    }).join();
    r.starter_after = starter_thread_nice().value_or(-100);
  });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->nicer_child, report->nicer) << "the program ran at the starter thread's nice value";
  EXPECT_STREQ(report->nicer_child_cpus, report->nicer_cpus);
  EXPECT_EQ(report->starter_after, report->base) << "the starter thread was made nicer";
}

// A thread less nice than the starter thread: its program is made less nice
// where the system allows a thread to lower its nice value, and runs at the
// starter thread's where it does not.
TEST(CallerSettings, AProgramOfALessNiceThreadIsLoweredWhereTheSystemAllows) {
  if (own_nice() > 12) GTEST_SKIP() << "this test runs too nice to be made nicer by 7";
  const auto report = in_a_fresh_host([](NiceReport& r) {
    r.base = own_nice();
    r.nicer = r.base + 7;
    std::mutex mutex;
    std::condition_variable turn;
    bool starter_made = false;
    // Made before this thread grows nicer, so it keeps `base`.
    std::thread less_nice([&] {
      std::unique_lock lock(mutex);
      turn.wait(lock, [&] { return starter_made; });
      if (const auto child = settings_of_a_started_program()) r.less_nice_child = child->nice;
    });
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), r.nicer) == 0) {
      (void)settings_of_a_started_program();  // the starter thread is made here, at `nicer`
      r.starter_after = starter_thread_nice().value_or(-100);
    }
    {
      std::lock_guard lock(mutex);
      starter_made = true;
    }
    turn.notify_one();
    less_nice.join();
    std::thread([&r] {
      // Whether a thread may go back from `nicer` to `base` here.
      r.may_lower = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), r.base) == 0;
    }).join();
  });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->starter_after, report->nicer);
  EXPECT_EQ(report->less_nice_child, report->may_lower ? report->base : report->nicer)
      << (report->may_lower ? "lowering is allowed here" : "lowering is refused here");
}

// The test program, as the Python module, binds every library function when
// it loads: a child between clone and exec never goes through the lazy
// binder.
TEST(CallerSettings, ThisProgramBindsItsLibraryFunctionsWhenItLoads) {
  bool now = false;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
          const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          for (; entry->d_tag != DT_NULL; ++entry) {
            if ((entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_BIND_NOW) != 0) ||
                (entry->d_tag == DT_FLAGS_1 && (entry->d_un.d_val & DF_1_NOW) != 0) || entry->d_tag == DT_BIND_NOW)
              *static_cast<bool*>(data) = true;
          }
        }
        return 1;  // the first object is the program itself
      },
      &now);
  EXPECT_TRUE(now);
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
