#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "base/fork_closed_fds.h"
#include "base/os_error.h"
#include "base/process_start.h"

extern char** environ;

namespace orvane::base {
namespace {

// One standard stream of the child: the descriptor the child gets and, for a
// pipe, the end the parent keeps.
struct StreamPlan {
  UniqueFd child_end;
  UniqueFd parent_end;
};

std::expected<StreamPlan, int> plan_stream(Stdio kind, bool child_reads) {
  StreamPlan plan;
  switch (kind) {
    case Stdio::Inherit:
      return plan;
    case Stdio::Null: {
      int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return std::unexpected(errno);
      plan.child_end.reset(fd);
      return plan;
    }
    case Stdio::Pipe: {
      // Closed in a child made by fork(): one that kept the write end of a
      // child's standard input would keep it from ever seeing its end.
      auto pipe = UniqueFd::fork_closed_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      auto& [read_end, write_end] = *pipe;
      plan.child_end = child_reads ? std::move(read_end) : std::move(write_end);
      plan.parent_end = child_reads ? std::move(write_end) : std::move(read_end);
      return plan;
    }
  }
  std::unreachable();
}

std::expected<ExitStatus, int> blocking_wait(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return ExitStatus{status};
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(r < 0 ? errno : ECHILD);
  }
}

// Whether `pid` has ended, without reaping it (its zombie keeps its ID, and
// so its group's ID, from being reused).
std::expected<bool, int> ended_unreaped(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
      return info.si_pid != 0;  // WNOHANG leaves it 0 while the child runs
    if (errno == EINTR) continue;
    return std::unexpected(errno);
  }
}

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::expected<ChildProcess, int> ChildProcess::spawn(std::span<const std::string> argv,
                                                     const SpawnOptions& options) {
  if (argv.empty()) return std::unexpected(EINVAL);

  auto in = plan_stream(options.in, /*child_reads=*/true);
  if (!in) return std::unexpected(in.error());
  auto out = plan_stream(options.out, false);
  if (!out) return std::unexpected(out.error());
  auto err = plan_stream(options.err, false);
  if (!err) return std::unexpected(err.error());

  // The passed descriptors, copied first above the numbers they go to: a
  // source that is itself one of the targets (or a pipe end of the standard
  // streams) would otherwise be overwritten before it is placed.
  const int above = kFirstPassedFd + static_cast<int>(options.pass_fds.size());
  std::vector<UniqueFd> passed;
  passed.reserve(options.pass_fds.size());
  for (const int fd : options.pass_fds) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, above));
    if (!copy) return std::unexpected(errno);
    passed.push_back(std::move(copy));
  }

  StartPlan plan;
  plan.candidates = program_candidates(argv[0]);
  const std::array<const StreamPlan*, 3> streams = {&*in, &*out, &*err};
  for (std::size_t target = 0; target < streams.size(); ++target)
    if (streams[target]->child_end) plan.stdio[target] = streams[target]->child_end.get();
  // Placed after the standard streams, whose sources may have numbers from 3
  // up; the copies lie above every target, so no placement overwrites
  // another's source.
  std::vector<int> passed_numbers;
  passed_numbers.reserve(passed.size());
  for (const UniqueFd& copy : passed) passed_numbers.push_back(copy.get());
  plan.passed = passed_numbers;
  plan.own_process_group = options.own_process_group;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  plan.argv = args.data();
  plan.envp = environ;

  const std::expected<pid_t, int> pid = start_program(plan);
  if (!pid) return std::unexpected(pid.error());

  ChildProcess child;
  child.pid_ = *pid;
  child.owner_ = ForkOwner::current();
  child.own_group_ = options.own_process_group;
  child.stdin_ = std::move(in->parent_end);
  child.stdout_ = std::move(out->parent_end);
  child.stderr_ = std::move(err->parent_end);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      owner_(other.owner_),
      own_group_(std::exchange(other.own_group_, false)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  if (running_here()) kill_and_wait();
  pid_ = std::exchange(other.pid_, -1);
  owner_ = other.owner_;
  own_group_ = std::exchange(other.own_group_, false);
  status_ = std::exchange(other.status_, std::nullopt);
  stdin_ = std::move(other.stdin_);
  stdout_ = std::move(other.stdout_);
  stderr_ = std::move(other.stderr_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running_here()) kill_and_wait();
}

bool ChildProcess::running_here() const {
  return pid_ > 0 && !status_ && owner_.is_this_process();
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
  if (status_) return status_;
  if (!running_here()) return std::unexpected(ECHILD);
  if (own_group_) {
    // Seen ended but left unreaped, so that its group can still be killed.
    auto ended = ended_unreaped(pid_, /*block=*/false);
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) return std::optional<ExitStatus>{};
    auto status = reap_ended();
    if (!status) return std::unexpected(status.error());
    return status_;
  }
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>{};
    if (r == pid_) {
      status_ = ExitStatus{status};
      return status_;
    }
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(r < 0 ? errno : ECHILD);
  }
}

std::expected<ExitStatus, int> ChildProcess::wait() {
  if (status_) return *status_;
  if (!running_here()) return std::unexpected(ECHILD);
  if (own_group_) {
    // Seen ended before it is reaped, so that its group can still be killed.
    auto ended = ended_unreaped(pid_, /*block=*/true);
    if (!ended) return std::unexpected(ended.error());
  }
  return reap_ended();
}

std::expected<ExitStatus, int> ChildProcess::reap_ended() {
  if (own_group_) ::kill(-pid_, SIGKILL);  // the child's ID stays reserved until it is reaped
  auto status = blocking_wait(pid_);
  if (status) status_ = *status;
  return status;
}

void ChildProcess::kill() {
  if (running_here()) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

void ChildProcess::kill_and_wait() {
  kill();
  stdin_.reset();
  (void)wait();
}

std::string passed_fd_path(std::size_t index) {
  return "/dev/fd/" + std::to_string(kFirstPassedFd + index);
}

std::expected<CapturedOutput, int> run_to_completion(std::span<const std::string> argv,
                                                     std::span<const int> pass_fds) {
  auto child = ChildProcess::spawn(argv, {.in = Stdio::Null,
                                          .out = Stdio::Pipe,
                                          .err = Stdio::Pipe,
                                          .pass_fds = std::vector<int>(pass_fds.begin(), pass_fds.end())});
  if (!child) return std::unexpected(child.error());

  CapturedOutput captured;
  std::array<pollfd, 2> fds = {
      {{child->stdout_pipe().get(), POLLIN, 0}, {child->stderr_pipe().get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks = {&captured.out, &captured.err};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
      if (n == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_streams;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  captured.status = *status;
  return captured;
}

WriteResult write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteResult::failed(errno);
    }
    if (n == 0) return {WriteResult::Kind::WroteNothing};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// The loop of write_all_until() and read_exact_until(): `transfer` (a write or a
// read of `fd`) moves what it can of `bytes`, again until all are moved; a move
// of no byte ends with `on_none`; while `fd` is not ready, waits for `events`
// until the deadline or the stop flag.
template <class Result, class Bytes, class Transfer>
Result transfer_until(int fd, Bytes bytes, short events, typename Result::Kind on_none,
                      std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop,
                      Transfer transfer) {
  using namespace std::chrono;
  while (!bytes.empty()) {
    const ssize_t n = transfer(fd, bytes);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return {on_none};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::failed(errno);
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return {Result::Kind::Stopped};
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return {Result::Kind::TimedOut};
    // Rounded up, so that a wait never ends just before the deadline.
    auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
    if (stop != nullptr) ms = std::min<std::int64_t>(ms, kStopPollInterval.count());
    pollfd ready{fd, events, 0};
    if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(ms, 1 << 30))) < 0 && errno != EINTR)
      return Result::failed(errno);
    // Ready, hung up, failed or timed out: the next transfer tells which.
  }
  return {};
}

}  // namespace

WriteResult write_all_until(int fd, std::span<const std::byte> bytes,
                            std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop) {
  return transfer_until<WriteResult>(fd, bytes, POLLOUT, WriteResult::Kind::WroteNothing, deadline, stop,
                                     [](int to, std::span<const std::byte> left) {
                                       return ::write(to, left.data(), left.size());
                                     });
}

ReadResult read_exact_until(int fd, std::span<std::byte> out, std::chrono::steady_clock::time_point deadline,
                            const std::atomic<bool>* stop) {
  return transfer_until<ReadResult>(fd, out, POLLIN, ReadResult::Kind::Ended, deadline, stop,
                                    [](int from, std::span<std::byte> left) {
                                      return ::read(from, left.data(), left.size());
                                    });
}

int set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

ScopedSigpipeBlock::ScopedSigpipeBlock() {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  was_blocked_ = sigismember(&old, SIGPIPE) == 1;
}

ScopedSigpipeBlock::~ScopedSigpipeBlock() {
  if (was_blocked_) return;
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // Consume a SIGPIPE our writes raised, so unblocking does not deliver it.
  // (One raised for the whole process by someone else is consumed too; its
  // default action would have ended the process, so nothing useful is lost.)
  const timespec zero{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
  }
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

std::string write_error_text(const WriteResult& result) {
  switch (result.kind) {
    case WriteResult::Kind::WroteNothing:
      return "failed to write whole buffer";
    case WriteResult::Kind::TimedOut:
      return "write timed out";
    case WriteResult::Kind::Stopped:
      return "write stopped";
    case WriteResult::Kind::Written:
    case WriteResult::Kind::OsError:
      break;
  }
  return os_error_text(result.os_error);
}

int read_to_end(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::size_t enlarge_pipe(int fd) {
  long limit = 0;
  if (std::FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
    if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  if (limit > 0) {
    // The kernel rounds up to a power of two pages; the limit itself is accepted.
    int r = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(limit));
    if (r > 0) return static_cast<std::size_t>(r);
  }
  int current = ::fcntl(fd, F_GETPIPE_SZ);
  return current > 0 ? static_cast<std::size_t>(current) : 0;
}

StreamDrainer::StreamDrainer(UniqueFd fd, std::size_t limit)
    : state_(std::make_unique<State>()) {
  state_->fd = std::move(fd);
  state_->limit = limit;
  State* state = state_.get();
  thread_ = std::thread([state] {
    char buffer[16384];
    while (state->result.text.size() < state->limit) {
      std::size_t room = state->limit - state->result.text.size();
      ssize_t n = ::read(state->fd.get(), buffer, std::min(room, sizeof buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        state->result.error = errno;
        break;
      }
      if (n == 0) break;
      // No memory to keep the text: reading ends as on a read error (an
      // exception leaving this thread would end the process).
      try {
        state->result.text.append(buffer, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        state->result.error = ENOMEM;
        break;
      }
    }
    state->fd.reset();
  });
}

StreamDrainer::~StreamDrainer() {
  if (thread_.joinable()) thread_.join();
}

StreamDrainer::Result StreamDrainer::finish() {
  if (thread_.joinable()) thread_.join();
  if (!state_) return {};
  return std::move(state_->result);
}

}  // namespace orvane::base
