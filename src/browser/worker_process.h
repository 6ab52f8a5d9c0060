// Browser worker processes: starting one worker with its ready handshake, the
// reader thread that turns the worker's standard output into lines, and the
// shutdown of a pool of workers.
//
// A worker is `program worker_script --url={url}` with piped standard input
// and output and the engine's standard error, started as the leader of a
// process group of its own, so that whatever it starts (the program behind a
// wrapper script, a browser) goes with it. Its input is non-blocking: every
// write has a deadline, so a worker that stops reading costs a time-out, not
// a hang. Its output lines travel from its reader thread to the owner through
// a LineChannel; the reader bounds what it holds (the length of one line, the
// number of lines waiting), so a runaway worker costs an error, not memory.
//
// Ownership: a WorkerProcess owns its child, its input and its reader thread;
// releasing it closes the input, kills the worker's whole process group,
// reaps the worker and stops and joins the reader, so neither a process nor
// a thread of a worker outlives its owner, whichever way the owner ends (a
// failed handshake, a failed exchange, a failed start of a later worker of
// the pool, shutdown). When the engine's process dies without releasing it,
// the worker is killed with that process (base/process_start.h); what the
// worker started in turn sees the worker's pipes end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "base/process.h"
#include "model/render_error.h"

namespace orvane::browser {

// A worker has this long to write its ready line.
inline constexpr std::chrono::seconds kHandshakeTimeout{30};
// The longest first line a worker may write (its ready line).
inline constexpr std::size_t kHandshakeLineLimit = std::size_t{1} << 20;
// Lines a worker may have waiting unread before it counts as runaway.
inline constexpr std::size_t kMaxWaitingLines = 16;
// After the shutdown line a worker has this long to exit by itself before it
// is killed: time for a worker to close its browser cleanly.
inline constexpr std::chrono::milliseconds kShutdownGrace{1000};
// A worker whose output closed is given this long to exit, so that what
// happened to it (its exit status or signal) can be reported.
inline constexpr std::chrono::milliseconds kExitReportWait{1000};
// How often a wait on a worker looks at the render's cancel flag: as often as
// a write to it does.
inline constexpr std::chrono::milliseconds kCancelPollInterval = base::kStopPollInterval;

// The render's cancel flag as the browser backend holds it; null when nothing
// can cancel.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

[[nodiscard]] inline bool is_cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The lines of one worker's standard output, from its reader thread (the
// sender) to the worker's owner (the receiver). An error item is always the
// last; the channel closes when the reader stops. Thread-safe.
class LineChannel {
 public:
  explicit LineChannel(std::size_t line_limit) : line_limit_(line_limit) {}

  // The longest line the reader accepts, in bytes without the terminator;
  // the owner raises it before each request to what the answer may need.
  void set_line_limit(std::size_t bytes) { line_limit_.store(bytes); }
  std::size_t line_limit() const { return line_limit_.load(); }

  // Sender side. A line is refused (false) when the receiver is gone or when
  // kMaxWaitingLines are already waiting; in the latter case the waiting
  // lines are dropped and a runaway error takes their place. The reader stops
  // on false.
  [[nodiscard]] bool send_line(std::string line);
  void send_error(model::RenderError error);
  void close_sender();

  struct Received {
    enum class Kind { Line, Error, TimedOut, Closed, Cancelled } kind;
    std::string line;           // Line
    model::RenderError error{};  // Error
  };
  // The next item, waiting at most `timeout`. Closed once the sender has
  // closed and every item was taken. With `cancel` (may be null), the wait
  // ends with Cancelled within kCancelPollInterval of the flag being set.
  Received receive_for(std::chrono::nanoseconds timeout, const std::atomic<bool>* cancel = nullptr);
  // The receiver is going away: waiting items are dropped and later sends
  // refused.
  void release_receiver();

 private:
  std::atomic<std::size_t> line_limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::variant<std::string, model::RenderError>> items_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
};

// The body of a worker's reader thread: splits `fd` at line feeds (removing
// "\n" and one "\r" before it; a last line without "\n" keeps its "\r"),
// sends each line, and stops at end of file, at a read error or text that is
// not UTF-8 (sent as an Io error), at a line longer than the channel's limit
// (an Io error naming the limit), when a line is refused, or as soon as
// `stop` (when given) becomes readable or its writing end is closed, even
// while `fd` stays open. Closes `fd` and the channel's sending half when it
// stops.
void read_worker_lines(base::UniqueFd fd, base::UniqueFd stop, std::shared_ptr<LineChannel> channel);

// A worker's reader thread, owned: releasing it stops the thread at once
// (a process outside the worker's group that still holds the worker's output
// open cannot keep it running) and joins it.
class WorkerReader {
 public:
  WorkerReader() = default;
  // Starts read_worker_lines over `fd`. Io error when the stop pipe cannot
  // be made, Init when the system cannot start the thread.
  [[nodiscard]] static std::expected<WorkerReader, model::RenderError> start(
      base::UniqueFd fd, std::shared_ptr<LineChannel> channel);

  WorkerReader(WorkerReader&&) = default;
  WorkerReader& operator=(WorkerReader&& other) noexcept;
  ~WorkerReader() { stop(); }

  // Stops and joins the thread; nothing when there is none.
  void stop();

 private:
  base::UniqueFd stop_;  // closing it wakes the thread
  std::thread thread_;
};

// Releases the channel's receiving half when it goes away.
class LineReceiver {
 public:
  LineReceiver() = default;
  explicit LineReceiver(std::shared_ptr<LineChannel> channel) : channel_(std::move(channel)) {}
  LineReceiver(LineReceiver&&) = default;
  LineReceiver& operator=(LineReceiver&& other) noexcept;
  ~LineReceiver();

  LineChannel* operator->() const { return channel_.get(); }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<LineChannel> channel_;
};

// The live worker of one pool slot, or none (default-constructed, or after
// discard()). Members are released in reverse order: the reader thread is
// stopped and joined, the line receiver released, the input closed (the
// worker sees end of file), and the child's process group killed and the
// child reaped unless it was already waited for.
struct WorkerProcess {
  base::ChildProcess child;  // leads its own process group
  base::UniqueFd stdin_pipe;  // non-blocking
  LineReceiver lines;
  WorkerReader reader;

  // True while there is a worker to write to.
  bool present() const { return child.pid() > 0 && !child.reaped() && stdin_pipe; }
  // Ends the worker at once, as its release does, and leaves none.
  void discard() { *this = WorkerProcess(); }
};

// How a worker ended, once its output has closed: waits up to `patience` for
// it to exit and gives "exit status {code}" or "killed by signal {number}";
// nullopt when it is still running then (or cannot be waited for), or as soon
// as `cancel` (may be null) is set.
[[nodiscard]] std::optional<std::string> exit_report(base::ChildProcess& child,
                                                     std::chrono::nanoseconds patience,
                                                     const std::atomic<bool>* cancel = nullptr);

// Starts `program worker_script --url={url}` (a program without a slash is
// looked up on PATH) and waits up to `handshake_timeout` for its first line,
// which must be a ready message of protocol 1. Errors: Io with the system's
// error when the program cannot be started; Init "browser worker handshake
// timeout: timed out waiting on channel" (no line in time); when the output
// closes first, Init "browser worker exited before its handshake: exit status
// {}" (or "...: killed by signal {}") once the worker has exited, within
// kExitReportWait, else "browser worker handshake timeout: channel is empty
// and sending half is closed"; Io for a read error, text that is not UTF-8 or
// a line over kHandshakeLineLimit; Init "invalid browser worker handshake:
// {reader's message}", "unsupported browser worker protocol {n}" or "browser
// worker did not become ready"; Cancelled once `cancel` (may be null) is set
// while it waits. On every failure the started process group is killed and
// the worker reaped before returning.
[[nodiscard]] std::expected<WorkerProcess, model::RenderError> spawn_worker(
    const std::string& program, const std::string& worker_script, const std::string& url,
    std::chrono::nanoseconds handshake_timeout = kHandshakeTimeout,
    const std::atomic<bool>* cancel = nullptr);

// Shuts the given workers down without ever blocking on one: each gets the
// shutdown line as far as its input takes it at once (a worker that stopped
// reading gets less or nothing; write errors are ignored) and then end of
// file; together they have `grace` to exit, after which those still running
// are killed. Each worker's process group is killed, the worker reaped (its
// status stays in `child`) and its reader joined. Null entries are skipped.
void shutdown_workers(std::span<WorkerProcess* const> workers,
                      std::chrono::nanoseconds grace = kShutdownGrace);

}  // namespace orvane::browser
