#include "base/fork_closed_fds.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/passed_file_names.h"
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

// The folder of links by which FFmpeg reads its inputs belongs to the process
// that made it: a forked child that drops its copy leaves it to the parent,
// whose program may still open the names.
TEST_F(ForkTest, AForkedChildNeverRemovesTheParentsLinkFolder) {
  std::filesystem::create_directories(ORVANE_TEST_TMP);
  const std::string sources[] = {"/media/tone.ul", "/media/clip.wav"};
  std::optional<PassedFileNames> names(std::in_place, sources);
  ASSERT_FALSE(names->folder().empty());
  const std::string folder = names->folder();
  const std::string link = std::string(names->names()[0]);
  ForkedChild forked([&] {
    names.reset();
    return 0;
  });
  ASSERT_TRUE(forked.started());
  EXPECT_EQ(forked.release(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the child removed the parent's folder";
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the child removed the parent's link";
  names.reset();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the parent left its folder behind";
}

// Forks while other threads make and close registered pipes: a fork waits
// for the registrations and closes under way, and a registration waits for a
// fork under way. So no child keeps a pipe (one made just before the fork and
// not yet registered, or one whose entry was freed and not yet closed), and
// no child's fork handler closes a number that the parent holds for another
// file. Each child checks itself: every pipe it holds was open before the
// test began, and every descriptor the parent marked as held at the fork is
// open. Without either wait, the first failure came within 1 to 34 forks
// here (40 runs); kForks leaves a wide margin and keeps the test to a second
// or two.
TEST(ForkClosedStress, NoChildKeepsAPipeOrLosesADescriptorOfTheParent) {
  constexpr int kMakers = 4;
  constexpr int kForkers = 2;
  constexpr int kForks = 400;  // in all
  constexpr int kHighestChecked = 255;

  // Pipes open before the test (the test runner's output, say) are not ours.
  std::array<bool, kHighestChecked + 1> pipe_before{};
  for (int fd = 3; fd <= kHighestChecked; ++fd) {
    struct stat st;
    pipe_before[fd] = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  }
  // fork() copies the descriptor table before the memory, while the other
  // threads run on. So each fork has an epoch, counted up before it starts,
  // and a descriptor of a plain file is marked, after it is opened, with the
  // epoch read then, and unmarked before it is closed: a child that sees a
  // mark older than its own fork's epoch has the descriptor from its parent.
  std::atomic<std::uint32_t> epoch{1};
  std::array<std::atomic<std::uint32_t>, kHighestChecked + 1> held{};

  std::atomic<bool> stop{false};
  std::vector<std::thread> makers;
  for (int i = 0; i < kMakers; ++i) {
    makers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        auto pipe = UniqueFd::fork_closed_pipe();
        if (!pipe) continue;
        pipe->first.reset();
        // A plain file takes the number just freed, as in a busy process.
        const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (file > kHighestChecked) {
          ::close(file);
          continue;
        }
        if (file >= 0) held[file].store(epoch.load());
        pipe->second.reset();
        if (file >= 0) {
          held[file].store(0);
          ::close(file);
        }
      }
    });
  }

  std::atomic<int> forks{0};
  std::atomic<int> kept_a_pipe{0};
  std::atomic<int> lost_a_descriptor{0};
  std::vector<std::thread> forkers;
  for (int i = 0; i < kForkers; ++i) {
    forkers.emplace_back([&] {
      while (forks.fetch_add(1) < kForks) {
        const std::uint32_t this_fork = epoch.fetch_add(1) + 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
          int code = 0;
          for (int fd = 3; fd <= kHighestChecked; ++fd) {
            struct stat st;
            const bool open = ::fstat(fd, &st) == 0;
            if (open && S_ISFIFO(st.st_mode) && !pipe_before[fd]) code |= 1;
            const std::uint32_t mark = held[fd].load(std::memory_order_relaxed);
            if (!open && mark != 0 && mark < this_fork) code |= 2;
          }
          ::_exit(code);
        }
        if (pid < 0) continue;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 4;
        if (code & 1) kept_a_pipe.fetch_add(1);
        if (code & 2) lost_a_descriptor.fetch_add(1);
        if (code != 0) return;
      }
    });
  }
  for (std::thread& t : forkers) t.join();
  stop.store(true);
  for (std::thread& t : makers) t.join();
  EXPECT_EQ(kept_a_pipe.load(), 0) << "a child kept a pipe";
  EXPECT_EQ(lost_a_descriptor.load(), 0) << "a child's fork handler closed a descriptor of the parent";
}

}  // namespace
}  // namespace orvane::base
