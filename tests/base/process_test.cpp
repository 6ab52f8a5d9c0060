#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "opened_file.h"
#include "process_group_probe.h"
#include "scoped_env.h"

namespace orvane::base {
namespace {

using Args = std::vector<std::string>;

std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// The interpreter that loads the module ignores SIGPIPE; tests run that way too.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, old_); }
  sighandler_t old_ = SIG_DFL;
};

TEST_F(ProcessTest, MissingProgramIsEnoent) {
  auto child = ChildProcess::spawn(Args{"orvane-no-such-program"}, {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), ENOENT);
  EXPECT_EQ(os_error_text(child.error()), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, EmptyArgumentVectorIsRefused) {
  auto child = ChildProcess::spawn(Args{}, {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), EINVAL);
}

TEST_F(ProcessTest, ArgumentsReachTheProgramVerbatim) {
  // No shell in between: quotes, globs and substitutions stay text.
  const Args args = {"printf", "%s|%s", "$(echo hi); *", "-a b"};
  auto out = run_to_completion(args);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "$(echo hi); *|-a b");
}

TEST_F(ProcessTest, StdinAndStdoutPipesRoundTrip) {
  auto child = ChildProcess::spawn(Args{"cat"}, {Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(child);
  const std::string payload(300000, 'x');  // more than one default pipe buffer
  StreamDrainer reader(std::move(child->stdout_pipe()));
  ASSERT_EQ(write_all(child->stdin_pipe().get(), bytes_of(payload)), WriteResult{});
  child->stdin_pipe().reset();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(reader.finish().text, payload);
}

TEST_F(ProcessTest, ExitStatusKinds) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case kCases[] = {
      {"zero", "exit 0", 0, std::nullopt},
      {"code", "exit 3", 3, std::nullopt},
      {"signal", "kill -9 $$", std::nullopt, SIGKILL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = run_to_completion(Args{"sh", "-c", c.script});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status.code(), c.code);
    EXPECT_EQ(out->status.signal(), c.signal);
    EXPECT_EQ(out->status.success(), c.code == 0);
  }
}

TEST_F(ProcessTest, ChildGetsDefaultSigpipeEvenWhenParentIgnoresIt) {
  // With SIGPIPE ignored `yes` would see EPIPE and exit 1; by default it dies.
  auto child = ChildProcess::spawn(Args{"yes"}, {Stdio::Null, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(child);
  child->stdout_pipe().reset();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGPIPE);
}

TEST_F(ProcessTest, RunToCompletionReadsBothStreamsAtOnce) {
  // Each stream gets more than a pipe holds; reading one after the other would hang.
  auto out = run_to_completion(
      Args{"sh", "-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2; exit 5"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out.size(), 200000u);
  EXPECT_EQ(out->err.size(), 300000u);
  EXPECT_EQ(out->status.code(), 5);
}

TEST_F(ProcessTest, TryWaitKillAndReap) {
  auto child = ChildProcess::spawn(Args{"sleep", "30"}, {});
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  child->kill();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
  EXPECT_TRUE(child->reaped());
  child->kill();  // reaped: no signal to a pid that may be reused
  auto again = child->try_wait();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->signal(), SIGKILL);
}

TEST_F(ProcessTest, DestructorKillsAndReapsARunningChild) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn(Args{"sleep", "30"}, {});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessTest, WriteToClosedPipeReportsBrokenPipe) {
  auto child = ChildProcess::spawn(Args{"true"}, {Stdio::Pipe, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  const std::string payload(1 << 20, 'x');
  const WriteResult error = write_all(child->stdin_pipe().get(), bytes_of(payload));
  EXPECT_EQ(error, WriteResult::failed(EPIPE));
  EXPECT_EQ(write_error_text(error), "Broken pipe (os error 32)");
  EXPECT_EQ(write_error_text({WriteResult::Kind::WroteNothing}), "failed to write whole buffer");
}

// The first line of `fd`, read byte by byte (the writer's children keep the
// stream open, so it does not end).
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TEST_F(ProcessTest, OwnProcessGroupEndsWithTheChild) {
  // A shell that starts a grandchild in the background, prints its ID and
  // waits for its input to end; the grandchild would outlive it on its own.
  struct Case {
    const char* name;
    bool killed;  // else the shell ends by itself when its input closes
  };
  const Case kCases[] = {{"killed", true}, {"ended by itself", false}};
  const testing::AdoptOrphans adopt;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options{Stdio::Pipe, Stdio::Pipe, Stdio::Null};
    options.own_process_group = true;
    auto child = ChildProcess::spawn(Args{"sh", "-c", "sleep 60 & echo $!; cat"}, options);
    ASSERT_TRUE(child);
    const pid_t grandchild = std::stoi(read_line(child->stdout_pipe().get()));
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(::getpgid(grandchild), child->pid());
    if (c.killed) {
      child->kill_and_wait();
      EXPECT_EQ(child->wait()->signal(), SIGKILL);
    } else {
      child->stdin_pipe().reset();
      auto status = child->wait();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code(), 0);
    }
    EXPECT_TRUE(testing::process_group_gone(child->pid()));
  }
  // Seen by try_wait() as well.
  SpawnOptions options{Stdio::Null, Stdio::Pipe, Stdio::Null};
  options.own_process_group = true;
  auto child = ChildProcess::spawn(Args{"sh", "-c", "sleep 60 & echo $!"}, options);
  ASSERT_TRUE(child);
  (void)read_line(child->stdout_pipe().get());
  std::optional<ExitStatus> status;
  while (!status) {
    auto polled = child->try_wait();
    ASSERT_TRUE(polled);
    status = *polled;
  }
  EXPECT_EQ(status->code(), 0);
  EXPECT_TRUE(testing::process_group_gone(child->pid()));
}

TEST_F(ProcessTest, WriteWithADeadline) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(set_nonblocking(write_end.get()), 0);
  const auto capacity = static_cast<std::size_t>(::fcntl(write_end.get(), F_GETPIPE_SZ));
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  constexpr WriteResult kTimedOut{WriteResult::Kind::TimedOut};

  // What fits goes at once, even with the deadline passed.
  EXPECT_EQ(write_all_until(write_end.get(), bytes_of(std::string(20, 'a')), Clock::now()), WriteResult{});
  // Nobody reads: the rest waits for room until the deadline, and no longer.
  const std::string big(capacity, 'b');
  EXPECT_EQ(write_all_until(write_end.get(), bytes_of(big), Clock::now()), kTimedOut);
  const auto start = Clock::now();
  EXPECT_EQ(write_all_until(write_end.get(), bytes_of(big), start + 200ms), kTimedOut);
  const auto spent = Clock::now() - start;
  EXPECT_GE(spent, 200ms);
  EXPECT_LT(spent, 30s);
  EXPECT_EQ(write_error_text(kTimedOut), "write timed out");
  // A stop flag set while it waits ends the wait long before the deadline.
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(100ms);
    stop.store(true);
  });
  const auto waited_from = Clock::now();
  EXPECT_EQ(write_all_until(write_end.get(), bytes_of(big), waited_from + 600s, &stop),
            WriteResult{WriteResult::Kind::Stopped});
  stopper.join();
  EXPECT_LT(Clock::now() - waited_from, 300s);

  // A reader that takes the bytes lets a long write finish.
  std::string drained;
  std::thread reader([&] { (void)read_to_end(read_end.get(), drained); });
  const std::string payload(4 * capacity, 'c');
  EXPECT_EQ(write_all_until(write_end.get(), bytes_of(payload), Clock::now() + 60s), WriteResult{});
  write_end.reset();
  reader.join();
  EXPECT_TRUE(drained.starts_with(std::string(20, 'a') + 'b'));
  EXPECT_TRUE(drained.ends_with('b' + payload));

  // A reader that has gone is an error at once, whatever the deadline.
  ASSERT_EQ(::pipe(fds), 0);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  ASSERT_EQ(set_nonblocking(write_end.get()), 0);
  read_end.reset();
  EXPECT_EQ(write_all_until(write_end.get(), bytes_of(big), Clock::now() + 60s), WriteResult::failed(EPIPE));
}

// The read twin: what is there is read at once, the rest waited for until the
// deadline or the stop flag; the writer's end closing ends the read.
TEST_F(ProcessTest, ReadWithADeadline) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(set_nonblocking(read_end.get()), 0);
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  const auto write_text = [&](std::string_view text) {
    ASSERT_EQ(write_all(write_end.get(), std::as_bytes(std::span(text))), WriteResult{});
  };
  std::string got(4, '\0');
  const auto into = std::as_writable_bytes(std::span(got));

  write_text("abcd");
  EXPECT_EQ(read_exact_until(read_end.get(), into, Clock::now()), ReadResult{});
  EXPECT_EQ(got, "abcd");
  // Two bytes there, two never written: the deadline ends the wait, and no sooner.
  write_text("ef");
  const auto start = Clock::now();
  EXPECT_EQ(read_exact_until(read_end.get(), into, start + 200ms), ReadResult{ReadResult::Kind::TimedOut});
  EXPECT_GE(Clock::now() - start, 200ms);
  // A stop flag set while it waits ends the wait long before the deadline.
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(100ms);
    stop.store(true);
  });
  const auto waited_from = Clock::now();
  EXPECT_EQ(read_exact_until(read_end.get(), into, waited_from + 600s, &stop),
            ReadResult{ReadResult::Kind::Stopped});
  stopper.join();
  EXPECT_LT(Clock::now() - waited_from, 300s);
  // A writer that writes later completes the read; one that closes its end ends it.
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    write_text("ghij");
  });
  EXPECT_EQ(read_exact_until(read_end.get(), into, Clock::now() + 60s), ReadResult{});
  writer.join();
  EXPECT_EQ(got, "ghij");
  write_text("k");
  write_end.reset();
  EXPECT_EQ(read_exact_until(read_end.get(), into, Clock::now() + 60s), ReadResult{ReadResult::Kind::Ended});
  EXPECT_EQ(got[0], 'k');
}

TEST_F(ProcessTest, DrainerKeepsATalkativeChildRunning) {
  auto child = ChildProcess::spawn(
      Args{"sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; echo done >&2"},
      {Stdio::Null, Stdio::Null, Stdio::Pipe});
  ASSERT_TRUE(child);
  StreamDrainer drainer(std::move(child->stderr_pipe()));
  auto status = child->wait();  // would block forever without the drainer
  ASSERT_TRUE(status);
  auto result = drainer.finish();
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.text.size(), 1000005u);
  EXPECT_EQ(result.text.substr(result.text.size() - 5), "done\n");
}

TEST_F(ProcessTest, DrainerLimitKeepsTheFirstBytesAndClosesTheStream) {
  struct Case {
    std::size_t limit;
    std::size_t kept;
  };
  const Case kCases[] = {{0, 0}, {1, 1}, {6, 6}, {7, 6}, {100, 6}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    auto child = ChildProcess::spawn(Args{"sh", "-c", "printf abcdef >&2"},
                                      {Stdio::Null, Stdio::Null, Stdio::Pipe});
    ASSERT_TRUE(child);
    StreamDrainer drainer(std::move(child->stderr_pipe()), c.limit);
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(drainer.finish().text, std::string("abcdef").substr(0, c.kept));
  }
}

TEST_F(ProcessTest, EnlargedPipeReachesTheSystemLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  std::size_t size = enlarge_pipe(write_end.get());
  long limit = 0;
  if (std::FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    ASSERT_EQ(std::fscanf(f, "%ld", &limit), 1);
    std::fclose(f);
  }
  EXPECT_GE(size, 65536u);
  if (limit > 0) {
    EXPECT_EQ(size, static_cast<std::size_t>(limit));
  }
}

// --- Descriptors passed to a child ---

// Puts a close-on-exec copy of `fd` at `number` for the scope, and puts back
// what was there (the test runner may hold a descriptor at 3 or 4).
class DescriptorAt {
 public:
  DescriptorAt(int fd, int number) : number_(number) {
    const int flags = ::fcntl(number, F_GETFD);
    if (flags >= 0) {
      saved_flags_ = flags;
      saved_.reset(::fcntl(number, F_DUPFD_CLOEXEC, 100));
    }
    ok_ = ::dup3(fd, number, O_CLOEXEC) == number;
  }
  ~DescriptorAt() {
    if (saved_) {
      ::dup3(saved_.get(), number_, (saved_flags_ & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0);
    } else {
      ::close(number_);
    }
  }
  DescriptorAt(const DescriptorAt&) = delete;
  DescriptorAt& operator=(const DescriptorAt&) = delete;
  bool ok() const { return ok_; }

 private:
  int number_;
  UniqueFd saved_;
  int saved_flags_ = 0;
  bool ok_ = false;
};

class PassedDescriptorTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    dir_ = std::filesystem::path(ORVANE_TEST_TMP) / ("process-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ProcessTest::TearDown();
  }
  std::filesystem::path dir_;
};

// The child reads /dev/fd/3, /dev/fd/4 and /dev/fd/5 ("-" when one is not
// open), whatever numbers the parent's descriptors have: sources that are
// themselves targets (swapped, or already in place) land right, and a
// descriptor passed twice is read whole twice although the parent has read
// it to its end, since each open of /dev/fd/N gets an offset of its own.
TEST_F(PassedDescriptorTest, ChildReadsThePassedFilesFromThreeUp) {
  UniqueFd three = file_holding(dir_ / "three", "three");
  UniqueFd four = file_holding(dir_ / "four", "four");
  UniqueFd high = file_holding(dir_ / "high", "high");
  ASSERT_TRUE(three && four && high);
  std::string drained;
  ASSERT_EQ(read_to_end(high.get(), drained), 0);
  ASSERT_EQ(drained, "high");
  const DescriptorAt at3(three.get(), 3);
  const DescriptorAt at4(four.get(), 4);
  ASSERT_TRUE(at3.ok() && at4.ok());
  const int h = high.get();
  struct Case {
    const char* name;
    std::vector<int> passed;
    const char* read;
  };
  const Case kCases[] = {
      {"in list order", {h, 3}, "high|three|-|"},
      {"two sources trade places", {4, 3}, "four|three|-|"},
      {"sources already in place", {3, 4}, "three|four|-|"},
      {"one source at the next target", {4}, "four|-|-|"},
      {"one descriptor twice, each read from its start", {h, h}, "high|high|-|"},
      {"three", {3, h, 4}, "three|high|four|"},
      {"none: the parent's own 3 and 4 stay out", {}, "-|-|-|"},
  };
  const Args script = {"sh", "-c",
                       "for f in /dev/fd/3 /dev/fd/4 /dev/fd/5; do "
                       "if [ -e $f ]; then cat $f; else printf -; fi; printf '|'; done"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = run_to_completion(script, c.passed);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success()) << out->err;
    EXPECT_EQ(out->out, c.read);
    // The same through a spawned child with piped standard streams.
    auto child = ChildProcess::spawn(script, {.out = Stdio::Pipe, .err = Stdio::Pipe, .pass_fds = c.passed});
    ASSERT_TRUE(child);
    std::string text;
    EXPECT_EQ(read_to_end(child->stdout_pipe().get(), text), 0);
    EXPECT_EQ(text, c.read);
    ASSERT_TRUE(child->wait());
  }
  EXPECT_EQ(::fcntl(h, F_GETFD), FD_CLOEXEC);  // the parent's descriptors are left as they were
}

// The descriptors whose close-on-exec flag is clear in this process.
std::set<int> inheritable_descriptors() {
  std::vector<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    open.push_back(std::stoi(entry.path().filename().string()));
  std::set<int> inheritable;
  for (const int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.insert(fd);
  }
  return inheritable;
}

// A child holds its standard streams, the passed descriptors and what the
// parent marked inheritable (descriptors the test runner handed down), nothing
// else: not the parent's other files, nor the copies spawn() makes.
TEST_F(PassedDescriptorTest, OnlyThePassedDescriptorsReachTheChild) {
  UniqueFd passed = file_holding(dir_ / "passed", "passed");
  UniqueFd kept = file_holding(dir_ / "kept", "kept");
  ASSERT_TRUE(passed && kept);
  std::set<int> expected = inheritable_descriptors();
  expected.insert({0, 1, 2, 3, 4});
  const int list[] = {passed.get(), passed.get()};
  auto out = run_to_completion(Args{"sh", "-c", "ls /proc/$$/fd"}, list);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->status.success()) << out->err;
  std::set<int> held;
  std::istringstream lines(out->out);
  for (std::string line; std::getline(lines, line);) held.insert(std::stoi(line));
  EXPECT_EQ(held, expected);
  EXPECT_FALSE(held.contains(kept.get()));
}

}  // namespace
}  // namespace orvane::base

namespace orvane::base {
namespace {

TEST(ScopedSigpipeBlock, WriteToAGoneReaderFailsInsteadOfKilling) {
  sighandler_t old = ::signal(SIGPIPE, SIG_DFL);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  read_end.reset();
  {
    ScopedSigpipeBlock block;
    EXPECT_EQ(write_all(write_end.get(), std::as_bytes(std::span("x", 1))), WriteResult::failed(EPIPE));
  }
  ::signal(SIGPIPE, old);  // still alive: the raised SIGPIPE was consumed
}

}  // namespace
}  // namespace orvane::base
