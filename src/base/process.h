// Child processes started by program name from the search path, never through
// a shell: FFmpeg encoders and decoders, ffprobe, the SVG helper, browser
// workers. Each dies with this process (base/process_start.h).
//
// A `ChildProcess` owns the child and the parent's ends of its pipes. Every
// child is waited for before it is released: the destructor of a child that was
// not reaped sends SIGKILL and waits. Failures are errno values; turn them into
// text with os_error_text().
//
// fork(): the pipes are closed in every child that fork() makes while they are
// open (base/fork_closed_fds.h), so such a child never keeps a program from
// seeing the end of its input or output. A ChildProcess that such a child
// inherited belongs to the parent: it neither signals nor waits for the
// program (waits fail with ECHILD) and its destructor does nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/fork_closed_fds.h"
#include "base/unique_fd.h"

namespace orvane::base {

// What a standard stream of the child is connected to.
enum class Stdio {
  Inherit,  // the parent's own stream
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the parent keeps
};

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // The child leads a new process group, which holds whatever it starts in
  // turn (a wrapper script's program, a browser): kill() signals the whole
  // group, and once the child has ended what is left of its group is killed
  // before the child is reaped (while the group's ID cannot be reused).
  bool own_process_group = false;
  // Descriptors the child gets open at 3, 4, ... in this order, the i-th at
  // passed_fd_path(i), with their close-on-exec flag cleared there; the
  // parent's own stay open and may be closed once spawn() returns. Nothing
  // else the parent holds reaches the child as long as every descriptor is
  // opened close-on-exec (O_CLOEXEC), as this project's are: a descriptor
  // opened for one child never leaks into another that a thread starts
  // meanwhile. A number that is already one of the targets is handled.
  std::vector<int> pass_fds = {};
};

// The first descriptor number SpawnOptions::pass_fds are placed at.
inline constexpr int kFirstPassedFd = 3;

// "/dev/fd/{3 + index}": the name by which the child's program opens the
// index-th passed descriptor. On Linux that open makes a new open file
// description of the same file (through /proc), with an offset of its own, so
// a program may open one name several times, seek and loop independently.
[[nodiscard]] std::string passed_fd_path(std::size_t index);

// How a child ended, from the wait status of waitpid(2).
struct ExitStatus {
  int raw = 0;

  bool success() const;
  // The exit code when the child exited normally; nullopt when a signal ended it.
  std::optional<int> code() const;
  // The signal that ended the child, if one did.
  std::optional<int> signal() const;
};

class ChildProcess {
 public:
  // Starts argv[0], looked up on PATH, with argv as its arguments and the
  // parent's environment. The child's SIGPIPE disposition and signal mask are
  // reset to the defaults (the interpreter ignores SIGPIPE, and an ignored
  // signal would survive exec). The child is killed (SIGKILL) when this
  // process dies, however it dies (base/process_start.h); what a child that
  // leads its own group starts in turn is its own to end. Returns the errno
  // of the failed pipe or start; a program that is not found gives ENOENT, one
  // that cannot be run the error of its exec.
  [[nodiscard]] static std::expected<ChildProcess, int> spawn(
      std::span<const std::string> argv, const SpawnOptions& options);

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }

  // The parent's ends of the piped streams; empty for streams not piped or
  // already taken. Closing stdin (resetting the taken descriptor) sends EOF.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Non-blocking: the status once the child has exited (and is then reaped),
  // nullopt while it runs, or the errno of waitpid.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, int> try_wait();
  // Blocks until the child exits; interrupted waits are retried.
  [[nodiscard]] std::expected<ExitStatus, int> wait();
  // SIGKILL, to the child's whole group when it leads one, unless the child
  // was already reaped; a failure to signal is ignored.
  void kill();
  // kill(), close stdin, wait; the result of the wait is ignored.
  void kill_and_wait();

 private:
  // Waits for the child and records its status; a child leading its group
  // has ended already, and what is left of its group is killed first.
  [[nodiscard]] std::expected<ExitStatus, int> reap_ended();

  // Spawned by this process, not reaped yet, and not inherited through fork().
  bool running_here() const;

  pid_t pid_ = -1;
  ForkOwner owner_;  // the spawning process
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// What run_to_completion() gathered.
struct CapturedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs argv with no standard input, captures standard output and error in full
// (both are read at the same time, so neither can fill up and block the child)
// and waits for the child, which gets `pass_fds` as SpawnOptions::pass_fds
// says. Returns the errno of a failed spawn, read or wait.
[[nodiscard]] std::expected<CapturedOutput, int> run_to_completion(
    std::span<const std::string> argv, std::span<const int> pass_fds = {});

// How a write of a whole buffer ended.
struct WriteResult {
  enum class Kind : std::uint8_t {
    Written,     // every byte
    OsError,     // a write or wait failed with `os_error`
    WroteNothing,  // a write accepted no byte (an EIO-like failure)
    TimedOut,    // the deadline came first
    Stopped,     // the stop flag was set
  };
  Kind kind = Kind::Written;
  int os_error = 0;  // the errno of an OsError, else 0

  [[nodiscard]] static constexpr WriteResult failed(int error) { return {Kind::OsError, error}; }
  [[nodiscard]] constexpr bool written() const { return kind == Kind::Written; }
  friend constexpr bool operator==(const WriteResult&, const WriteResult&) = default;
};

// Writes all of `bytes`, continuing after partial writes and retrying
// interrupted ones. A write that accepts no byte ends with WroteNothing.
[[nodiscard]] WriteResult write_all(int fd, std::span<const std::byte> bytes);
// write_all() with a deadline, for a reader that may stop reading: `fd` must
// be non-blocking (set_nonblocking). Waits for room in the pipe until
// `deadline`; a deadline already passed makes one attempt, writing what fits
// at once. Ends as write_all() does, or TimedOut when the deadline came first
// (the bytes written so far stay written). With `stop` (may be null), a wait
// for room looks at the flag at least every kStopPollInterval and ends with
// Stopped once it is set.
inline constexpr std::chrono::milliseconds kStopPollInterval{20};
[[nodiscard]] WriteResult write_all_until(int fd, std::span<const std::byte> bytes,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::atomic<bool>* stop = nullptr);

// How a read of an exact number of bytes ended.
struct ReadResult {
  enum class Kind : std::uint8_t {
    Read,      // every byte
    Ended,     // the writer closed its end first (the bytes read so far stay read)
    OsError,   // a read or wait failed with `os_error`
    TimedOut,  // the deadline came first
    Stopped,   // the stop flag was set
  };
  Kind kind = Kind::Read;
  int os_error = 0;  // the errno of an OsError, else 0

  [[nodiscard]] static constexpr ReadResult failed(int error) { return {Kind::OsError, error}; }
  friend constexpr bool operator==(const ReadResult&, const ReadResult&) = default;
};

// The read twin of write_all_until(), for a writer that may stop writing: fills
// all of `out` from `fd`, which must be non-blocking, retrying interrupted reads
// and waiting for more until `deadline`. Ends with Read, or Ended at the end of
// the input, or as write_all_until() does (with `stop`, a wait looks at the flag
// at least every kStopPollInterval).
[[nodiscard]] ReadResult read_exact_until(int fd, std::span<std::byte> out,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::atomic<bool>* stop = nullptr);
// Sets O_NONBLOCK on `fd` (a pipe end is a descriptor of its own: the other
// end keeps its mode). Returns 0 or the errno of fcntl.
[[nodiscard]] int set_nonblocking(int fd);

// While alive, SIGPIPE is blocked on the calling thread, so a write to a pipe
// whose reader has gone (a child that exited early) fails with EPIPE instead
// of killing the process; a SIGPIPE raised meanwhile is consumed on the way
// out. Use around writes to a child's stdin from a thread that owns them.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock();
  ~ScopedSigpipeBlock();
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

 private:
  bool was_blocked_ = false;
};

// Text for a failed write: os_error_text() of an OsError, "failed to write
// whole buffer" for WroteNothing, "write timed out" for TimedOut, "write
// stopped" for Stopped.
std::string write_error_text(const WriteResult& result);

// Reads `fd` to its end, appending to `out`, retrying interrupted reads.
// Returns 0 or the errno of the failed read (what was read stays in `out`).
[[nodiscard]] int read_to_end(int fd, std::string& out);

// Grows a pipe to the system's limit for unprivileged users
// (/proc/sys/fs/pipe-max-size) with F_SETPIPE_SZ, so that a whole video frame
// fits in fewer kernel round trips. Best effort: when the limit cannot be read
// or the kernel refuses (for instance over the per-user pipe budget), the pipe
// keeps its size. Returns the resulting capacity in bytes, or 0 if unknown.
std::size_t enlarge_pipe(int fd);

// Reads a child's error stream on its own thread, so that a talkative child
// never blocks on a full pipe, and keeps what it read (at most `limit` bytes;
// after that the descriptor is closed, and further writes of the child fail).
class StreamDrainer {
 public:
  StreamDrainer() = default;
  explicit StreamDrainer(UniqueFd fd, std::size_t limit = static_cast<std::size_t>(-1));
  StreamDrainer(StreamDrainer&&) = default;
  StreamDrainer& operator=(StreamDrainer&&) = delete;
  StreamDrainer(const StreamDrainer&) = delete;
  StreamDrainer& operator=(const StreamDrainer&) = delete;
  // Joins the thread (blocks until the stream ends).
  ~StreamDrainer();

  struct Result {
    std::string text;
    int error = 0;  // errno of a failed read, 0 when the stream ended normally
  };
  // Waits until the stream has ended (or the limit was reached) and returns
  // what was read. Call once.
  Result finish();

 private:
  struct State {
    UniqueFd fd;
    std::size_t limit = 0;
    Result result;
  };
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace orvane::base
