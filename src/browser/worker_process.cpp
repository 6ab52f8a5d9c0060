#include "browser/worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/utf8_text.h"
#include "browser/protocol.h"

namespace orvane::browser {

using model::RenderError;

// ============================================================================
// Line channel
// ============================================================================

bool LineChannel::send_line(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    if (items_.size() >= kMaxWaitingLines) {
      items_.clear();
      items_.emplace_back(RenderError::io_other("browser worker wrote more than " +
                                                std::to_string(kMaxWaitingLines) +
                                                " lines that were not asked for"));
      ready_.notify_all();
      return false;
    }
    items_.emplace_back(std::move(line));
  }
  ready_.notify_all();
  return true;
}

void LineChannel::send_error(RenderError error) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    items_.emplace_back(std::move(error));
  }
  ready_.notify_all();
}

void LineChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  ready_.notify_all();
}

LineChannel::Received LineChannel::receive_for(std::chrono::nanoseconds timeout,
                                               const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !items_.empty() || sender_closed_; };
  bool woke = false;
  if (cancel == nullptr) {
    woke = ready_.wait_for(lock, timeout, ready);
  } else {
    // In slices: the flag is set from another thread, with no notification.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      woke = ready_.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kCancelPollInterval), ready);
      if (woke) break;
      if (is_cancelled(cancel)) return {Received::Kind::Cancelled, {}};
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  if (!woke) return {Received::Kind::TimedOut, {}};
  if (items_.empty()) return {Received::Kind::Closed, {}};
  auto item = std::move(items_.front());
  items_.pop_front();
  return std::visit(
      [](auto& received) -> Received {
        using Item = std::decay_t<decltype(received)>;
        if constexpr (std::is_same_v<Item, std::string>) {
          return {Received::Kind::Line, std::move(received)};
        } else {
          static_assert(std::is_same_v<Item, RenderError>);
          return {Received::Kind::Error, {}, std::move(received)};
        }
      },
      item);
}

void LineChannel::release_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  items_.clear();
}

LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->release_receiver();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

LineReceiver::~LineReceiver() {
  if (channel_) channel_->release_receiver();
}

// ============================================================================
// Reader thread
// ============================================================================

namespace {

// Sends one gathered line; false when the reader must stop.
bool deliver(std::string& line, LineChannel& channel) {
  if (base::first_invalid_utf8(line)) {
    channel.send_error(RenderError::io_other("stream did not contain valid UTF-8"));
    return false;
  }
  return channel.send_line(std::move(line));
}

RenderError line_too_long(std::size_t limit) {
  return RenderError::io_other("browser worker wrote a line longer than " + std::to_string(limit) +
                               " bytes");
}

}  // namespace

namespace {

// Waits until `fd` has something to read (or has ended or failed): true, or
// until `stop` is readable or hung up: false.
bool wait_readable(int fd, int stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};  // a negative stop is ignored
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;  // the read reports the trouble
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void read_lines(base::UniqueFd& fd, base::UniqueFd& stop, LineChannel& channel) {
  std::vector<char> buffer(65536);
  std::string line;
  for (;;) {
    if (!wait_readable(fd.get(), stop.get())) break;
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      channel.send_error(RenderError::io_os(errno));
      break;
    }
    if (n == 0) {
      // A last line without a line feed keeps a trailing carriage return.
      if (!line.empty()) (void)deliver(line, channel);
      break;
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    bool stop_reading = false;
    while (!stop_reading) {
      const std::size_t feed = chunk.find('\n');
      const std::size_t limit = channel.line_limit();
      const std::size_t take = feed == std::string_view::npos ? chunk.size() : feed;
      if (line.size() + take > limit) {
        channel.send_error(line_too_long(limit));
        stop_reading = true;
        break;
      }
      line.append(chunk.substr(0, take));
      if (feed == std::string_view::npos) break;
      chunk.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.pop_back();
      stop_reading = !deliver(line, channel);
      line.clear();
    }
    if (stop_reading) break;
  }
}

}  // namespace

void read_worker_lines(base::UniqueFd fd, base::UniqueFd stop, std::shared_ptr<LineChannel> channel) {
  // An exception leaving this thread would end the process: a line that
  // cannot be held ends the reading as a read error would.
  try {
    read_lines(fd, stop, *channel);
  } catch (const std::bad_alloc&) {
    try {
      channel->send_error(RenderError::io_os(ENOMEM));
    } catch (const std::bad_alloc&) {
      // The receiver sees the worker's output end instead.
    }
  }
  fd.reset();
  channel->close_sender();
}

std::expected<WorkerReader, RenderError> WorkerReader::start(base::UniqueFd fd,
                                                             std::shared_ptr<LineChannel> channel) {
  // Registered like every pipe of a child process, so that a process forked meanwhile
  // holds no end of it.
  auto pipe = base::UniqueFd::fork_closed_pipe();
  if (!pipe) return std::unexpected(RenderError::io_os(pipe.error()));
  base::UniqueFd stop_read = std::move(pipe->first);
  WorkerReader reader;
  reader.stop_ = std::move(pipe->second);
  try {
    reader.thread_ = std::thread(read_worker_lines, std::move(fd), std::move(stop_read), std::move(channel));
  } catch (const std::system_error& e) {
    return std::unexpected(
        RenderError::init(std::string("browser worker reader thread could not start: ") + e.what()));
  }
  return reader;
}

WorkerReader& WorkerReader::operator=(WorkerReader&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void WorkerReader::stop() {
  stop_.reset();  // the thread sees its stop pipe hung up
  if (thread_.joinable()) thread_.join();
}

// ============================================================================
// Start and handshake
// ============================================================================

namespace {

// What the first line of a worker makes of the handshake: nothing for a ready
// message of our protocol, else the error.
std::optional<RenderError> handshake_error(const std::string& line) {
  auto message = parse_worker_message(line);
  if (!message) return RenderError::init("invalid browser worker handshake: " + message.error());
  const auto* ready = std::get_if<ReadyMessage>(&*message);
  if (!ready) return RenderError::init("browser worker did not become ready");
  if (ready->protocol != kProtocolVersion)
    return RenderError::init("unsupported browser worker protocol " + std::to_string(ready->protocol));
  return std::nullopt;
}

// The sleeps between looks at children still running: short at first, as
// most exit at once, then doubling up to 10 ms.
class ExitPollPause {
 public:
  void sleep() {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min<std::chrono::microseconds>(pause_ * 2, std::chrono::milliseconds(10));
  }

 private:
  std::chrono::microseconds pause_{200};
};

}  // namespace

std::optional<std::string> exit_report(base::ChildProcess& child, std::chrono::nanoseconds patience,
                                       const std::atomic<bool>* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  ExitPollPause pause;
  for (;;) {
    auto exited = child.try_wait();
    if (!exited) return std::nullopt;
    if (*exited) {
      const base::ExitStatus& status = **exited;
      if (auto code = status.code()) return "exit status " + std::to_string(*code);
      if (auto signal = status.signal()) return "killed by signal " + std::to_string(*signal);
      return std::nullopt;
    }
    if (is_cancelled(cancel) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pause.sleep();
  }
}

std::expected<WorkerProcess, RenderError> spawn_worker(const std::string& program,
                                                       const std::string& worker_script,
                                                       const std::string& url,
                                                       std::chrono::nanoseconds handshake_timeout,
                                                       const std::atomic<bool>* cancel) {
  const std::string argv[] = {program, worker_script, "--url=" + url};
  base::SpawnOptions options{base::Stdio::Pipe, base::Stdio::Pipe, base::Stdio::Inherit};
  options.own_process_group = true;
  auto child = base::ChildProcess::spawn(argv, options);
  if (!child) return std::unexpected(RenderError::io_os(child.error()));

  WorkerProcess worker;
  worker.child = std::move(*child);
  worker.stdin_pipe = std::move(worker.child.stdin_pipe());
  base::UniqueFd out = std::move(worker.child.stdout_pipe());
  if (!worker.stdin_pipe) return std::unexpected(RenderError::init("browser worker stdin unavailable"));
  if (!out) return std::unexpected(RenderError::init("browser worker stdout unavailable"));
  // Writes wait for a worker that reads slowly only as long as their deadline.
  if (int error = base::set_nonblocking(worker.stdin_pipe.get()))
    return std::unexpected(RenderError::io_os(error));
  // Frames arrive as long lines; a large pipe takes them in fewer round trips.
  base::enlarge_pipe(out.get());

  auto channel = std::make_shared<LineChannel>(kHandshakeLineLimit);
  worker.lines = LineReceiver(channel);
  auto reader = WorkerReader::start(std::move(out), channel);
  if (!reader) return std::unexpected(std::move(reader.error()));
  worker.reader = std::move(*reader);

  LineChannel::Received first = channel->receive_for(handshake_timeout, cancel);
  switch (first.kind) {
    case LineChannel::Received::Kind::TimedOut:
      return std::unexpected(
          RenderError::init("browser worker handshake timeout: timed out waiting on channel"));
    case LineChannel::Received::Kind::Closed: {
      // Most often the worker could not run at all (a missing package, a
      // wrong path): say so, not that it was slow.
      std::optional<std::string> ended = exit_report(worker.child, kExitReportWait, cancel);
      if (is_cancelled(cancel)) return std::unexpected(RenderError::cancelled());
      if (ended) return std::unexpected(RenderError::init("browser worker exited before its handshake: " + *ended));
      return std::unexpected(RenderError::init(
          "browser worker handshake timeout: channel is empty and sending half is closed"));
    }
    case LineChannel::Received::Kind::Cancelled:
      return std::unexpected(RenderError::cancelled());
    case LineChannel::Received::Kind::Error:
      return std::unexpected(std::move(first.error));
    case LineChannel::Received::Kind::Line:
      if (auto error = handshake_error(first.line)) return std::unexpected(std::move(*error));
      return worker;
  }
  std::unreachable();
}

// ============================================================================
// Shutdown
// ============================================================================

void shutdown_workers(std::span<WorkerProcess* const> workers, std::chrono::nanoseconds grace) {
  {
    const base::ScopedSigpipeBlock no_sigpipe;  // a worker that already exited is no error
    for (WorkerProcess* worker : workers) {
      if (!worker || !worker->stdin_pipe) continue;
      // What does not fit into the worker's input at once is abandoned: a
      // worker that stopped reading must not hold the shutdown up.
      (void)base::write_all_until(worker->stdin_pipe.get(), std::as_bytes(std::span(kShutdownLine)),
                                  std::chrono::steady_clock::now());
      worker->stdin_pipe.reset();
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  ExitPollPause pause;
  for (;;) {
    bool running = false;
    for (WorkerProcess* worker : workers) {
      if (!worker || worker->child.pid() <= 0) continue;
      auto exited = worker->child.try_wait();
      if (exited && !exited->has_value()) running = true;
    }
    if (!running || std::chrono::steady_clock::now() >= deadline) break;
    pause.sleep();
  }
  for (WorkerProcess* worker : workers) {
    if (!worker) continue;
    if (worker->child.pid() > 0) worker->child.kill_and_wait();  // with its process group
    worker->reader.stop();
  }
}

}  // namespace orvane::browser
