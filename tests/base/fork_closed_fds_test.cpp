#include "base/fork_closed_fds.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/temporary_file.h"
#include "base/unique_fd.h"

namespace orvane::base {
namespace {

using Args = std::vector<std::string>;

// A child made by fork() that does `work` (async-signal-safe calls only),
// then waits until release() and exits with what `work` returned.
class ForkedChild {
 public:
  template <class Work>
  explicit ForkedChild(Work work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    hold_.reset(fds[1]);
    const UniqueFd wait_end(fds[0]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);  // the parent's end: the child sees the end once the parent closes its copy
      const int code = work();
      char byte;
      while (::read(wait_end.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(code);
    }
  }
  ~ForkedChild() { (void)release(); }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // Lets the child exit; its exit code, or -1.
  int release() {
    if (pid_ <= 0) return -1;
    hold_.reset();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  UniqueFd hold_;  // the child exits when this end closes
  pid_t pid_ = -1;
};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Waits up to `limit` for the child to exit.
std::optional<ExitStatus> exit_within(ChildProcess& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (*status) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, old_); }
  sighandler_t old_ = SIG_DFL;
};

// A child forked while `cat` runs holds none of its pipes: closing cat's
// input here ends it at once, although the forked child still lives.
TEST_F(ForkTest, AForkedChildHoldsNoPipeOfAChildProcess) {
  auto cat = ChildProcess::spawn(Args{"cat"}, {.in = Stdio::Pipe, .out = Stdio::Pipe});
  ASSERT_TRUE(cat);
  const int in = cat->stdin_pipe().get(), out = cat->stdout_pipe().get();
  ForkedChild forked([in, out] { return is_open(in) || is_open(out) ? 1 : 0; });
  ASSERT_TRUE(forked.started());
  cat->stdin_pipe().reset();
  const std::optional<ExitStatus> ended = exit_within(*cat, std::chrono::seconds(5));
  ASSERT_TRUE(ended) << "cat did not see the end of its input";
  EXPECT_TRUE(ended->success());
  EXPECT_EQ(forked.release(), 0) << "the forked child kept a pipe open";
}

// What a forked child inherits belongs to the parent: dropping it there
// neither kills the parent's program, nor removes the parent's file, nor
// closes the number the child reuses for a file of its own.
TEST_F(ForkTest, AForkedChildLeavesWhatItInheritedAlone) {
  auto sleeper = ChildProcess::spawn(Args{"sleep", "30"}, {.in = Stdio::Pipe});
  ASSERT_TRUE(sleeper);
  std::filesystem::create_directories(ORVANE_TEST_TMP);  // the first test to run makes it
  auto file = TemporaryFile::create(ORVANE_TEST_TMP, "fork-", ".tmp");
  ASSERT_TRUE(file);
  auto pipe = UniqueFd::fork_closed_pipe();
  ASSERT_TRUE(pipe);
  std::optional<ChildProcess> program(std::move(*sleeper));
  std::optional<TemporaryFile> kept(std::move(*file));
  UniqueFd& stale = pipe->first;
  const int number = stale.get();
  ForkedChild forked([&] {
    // The fork closed the pipe; the child reuses its number for /dev/null.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || (null != number && ::dup2(null, number) != number)) return 2;
    program.reset();
    kept.reset();
    stale.reset();
    return is_open(number) ? 0 : 1;
  });
  ASSERT_TRUE(forked.started());
  EXPECT_EQ(forked.release(), 0) << "the child closed its own file under the inherited number";
  auto running = program->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running) << "the child ended the parent's program";
  EXPECT_TRUE(std::filesystem::exists(kept->path())) << "the child removed the parent's file";
  EXPECT_TRUE(is_open(number));
  EXPECT_GT(fork_generation(), 0u);
}

}  // namespace
}  // namespace orvane::base
