/*
 * Runs SVG renderer programs as child processes and talks to them over pipes. SvgHelper::start()
 * launches one under a memory limit, open() sends a document and reads its size, filter reach and
 * filter work, and render() then asks for the pixels of a window. Bytes go out through send() and
 * come in through receive_bytes(), under the deadline and cancel flag that open() and render()
 * set. A failure of either passes through stop(), which kills the program, so a failed helper is
 * finished. SvgHelperPool keeps idle helpers behind a mutex, and take() prefers one that already
 * holds the wanted document.
 */
#include "media/svg_helper_pool.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "base/os_error.h"
#include "media/svg_rendering.h"

namespace orvane::media {
namespace {

using Clock = std::chrono::steady_clock;

// The longest error message a program may send.
constexpr std::uint32_t kMaxMessage = 65536;
// How much of the end of a program's standard error is read for why it ended,
// and how much of a message of the SVG library is kept.
constexpr std::size_t kStandardErrorTail = 16384;
constexpr std::size_t kMaxLibraryMessage = 512;

SvgFailure reason(std::string text) { return SvgFailure::failed(std::move(text)); }

SvgFailure unexpected_reply() { return reason("SVG renderer sent an unexpected reply"); }

// Signals that a failed allocation ends a program with: the SVG library aborts
// (SIGABRT), a stack or mapping that cannot grow faults (SIGSEGV, SIGBUS), and
// the kernel's out-of-memory killer sends SIGKILL.
bool may_be_memory(int signal) {
  return signal == SIGABRT || signal == SIGSEGV || signal == SIGBUS || signal == SIGKILL;
}

}  // namespace

// Whole seconds are shortened, anything else keeps its milliseconds: 20000 ms gives "20 s", 1500
// ms gives "1500 ms", and 0 gives "0 s".
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// ---------------------------------------------------------------------------
// One program

std::expected<std::unique_ptr<SvgHelper>, SvgFailure> SvgHelper::start(std::uint64_t memory_bytes) {
  const auto& program = svg_renderer_path();
  if (!program) return std::unexpected(reason(program.error()));
  // The memory limit travels as a decimal command-line argument, so it is fixed for the program's
  // life. That is why take() matches helpers on it.
  const std::vector<std::string> argv = {*program, std::to_string(memory_bytes)};
  // Its standard error, at descriptor 3 (svg_renderer_protocol.h): a file, so
  // that a talkative library never blocks the program, read only once it ended.
  base::UniqueFd standard_error(::memfd_create("orvane-svg-stderr", MFD_CLOEXEC));
  if (!standard_error) {
    return std::unexpected(reason("SVG renderer could not be started: " + base::os_error_text(errno)));
  }
  // Looked at first, so that a program that is missing or cannot be run gets
  // the message that says where to keep it.
  auto child = ::access(program->c_str(), X_OK) == 0
                   ? base::ChildProcess::spawn(argv, {.in = base::Stdio::Pipe,
                                                      .out = base::Stdio::Pipe,
                                                      .err = base::Stdio::Null,
                                                      .pass_fds = {standard_error.get()}})
                   : std::unexpected(ENOENT);
  // ENOENT also stands for the failed access() check above. spawn() can still report either code
  // itself, as the file may change between the check and the start.
  if (!child && (child.error() == ENOENT || child.error() == EACCES)) {
    return std::unexpected(reason("SVG renderer not found: " + *program +
                                  " is missing or not executable (keep " +
                                  svg_protocol::kProgramName + " beside _orvane.abi3.so)"));
  }
  if (!child) {
    return std::unexpected(reason("SVG renderer " + *program + " could not be started: " +
                                  base::os_error_text(child.error())));
  }
  // The helper takes ownership of the child before the pipes are set up, so an early return below
  // destroys it, and the program with it. The constructor is private, which rules out
  // std::make_unique.
  std::unique_ptr<SvgHelper> helper(new SvgHelper());
  helper->child_ = std::move(*child);
  helper->standard_error_ = std::move(standard_error);
  helper->memory_bytes_ = memory_bytes;
  // A blocking read or write could sleep past the deadline and the cancel flag, for instance when
  // a large document fills the pipe. The second call runs only if the first succeeded, so `error`
  // keeps the first failure.
  int error = base::set_nonblocking(helper->child_.stdin_pipe().get());
  if (error == 0) error = base::set_nonblocking(helper->child_.stdout_pipe().get());
  if (error != 0) {
    return std::unexpected(reason("SVG renderer could not be started: " + base::os_error_text(error)));
  }
  return helper;
}

std::expected<SvgHelper::Opened, SvgHelper::Failure> SvgHelper::open(
    const base::TextDigest& key, std::optional<std::span<const std::uint8_t>> bytes,
    const SvgLimits& limits, const std::atomic<bool>* cancel) {
  cpu_time_ = limits.cpu_time;
  answer_time_ = limits.answer_time;
  cancel_ = cancel;
  // One deadline covers sending the request and the document and reading all the fields of the
  // answer. render() starts a new one from the same answer_time_, so it depends on an open()
  // before it.
  deadline_ = Clock::now() + answer_time_;
  // Limits the time to what the 32-bit field can carry: 20000 ms passes unchanged, zero or a
  // negative value becomes 1, and anything above 4294967295 becomes that maximum.
  const auto cpu_ms = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(limits.cpu_time.count(), 1, std::int64_t{UINT32_MAX}));
  svg_protocol::DocumentRequest request{};
  request.cpu_ms = cpu_ms;
  if (bytes) {
    // The old key is dropped before the new document is sent and set again only after the whole
    // answer has been read, so holds() does not vouch for a document whose exchange broke off.
    held_.reset();
    request.kind = svg_protocol::kDocument;
    request.length = bytes->size();
    if (auto sent = send(std::as_bytes(std::span(&request, 1))); !sent) return std::unexpected(sent.error());
    if (auto sent = send(std::as_bytes(*bytes)); !sent) return std::unexpected(sent.error());
  } else {
    request.kind = svg_protocol::kSameDocument;
    if (auto sent = send(std::as_bytes(std::span(&request, 1))); !sent) return std::unexpected(sent.error());
  }
  Opened opened;
  double reach = 0.0;
  // The answer is a tag followed by raw values with no separators, so the reads from here down
  // must keep the order and types in which the program writes them.
  if (auto got = expect(svg_protocol::kSize); !got) return std::unexpected(got.error());
  if (auto got = receive(opened.width); !got) return std::unexpected(got.error());
  if (auto got = receive(opened.height); !got) return std::unexpected(got.error());
  if (auto got = receive(reach); !got) return std::unexpected(got.error());
  if (auto got = receive(opened.reach.pixels); !got) return std::unexpected(got.error());
  // Anything but a finite reach, or pixels that are not, renders the document whole.
  opened.reach.bounded = std::isfinite(reach) && reach >= 0.0 && std::isfinite(opened.reach.pixels) &&
                         opened.reach.pixels >= 0.0;
  opened.reach.document_pixels = opened.reach.bounded ? reach : 0.0;
  if (!opened.reach.bounded) opened.reach.pixels = 0.0;
  SvgFilterWork& work = opened.work;
  double whole = 0.0;
  // Five doubles arrive in this order. The last is a flag sent as a number, and any non-zero value
  // means the filters work on the whole rendering.
  for (double* part : {&work.constant, &work.linear, &work.quadratic, &work.morphologies, &whole}) {
    if (auto got = receive(*part); !got) return std::unexpected(got.error());
  }
  work.on_whole_rendering = whole != 0.0;
  // Anything but finite, non-negative parts leaves the work unknown.
  const auto counted = [](double part) { return std::isfinite(part) && part >= 0.0; };
  // An unbounded reach makes the work unknown too, even if its parts are valid numbers.
  work.known = opened.reach.bounded && counted(work.constant) && counted(work.linear) && counted(work.quadratic) &&
               counted(work.morphologies);
  // Clears all the parts together, so that no NaN or negative number is left beside the false
  // flag. svg_work_count() gives infinity for unknown work.
  if (!work.known) work = SvgFilterWork{0.0, 0.0, 0.0, 0.0, false};
  held_ = key;
  return opened;
}

std::expected<void, SvgHelper::Failure> SvgHelper::render(const svg_protocol::RenderRequest& request,
                                                          std::span<std::byte> pixels,
                                                          const std::atomic<bool>* cancel) {
  cancel_ = cancel;
  deadline_ = Clock::now() + answer_time_;
  if (auto sent = send(std::as_bytes(std::span(&request, 1))); !sent) return sent;
  // An empty window gets no answer, so waiting for a tag here would last until the deadline. It
  // still counts as a served request.
  if (request.width > 0 && request.height > 0) {
    if (auto got = expect(svg_protocol::kPixels); !got) return got;
    if (auto got = receive_bytes(pixels); !got) return got;
  }
  ++served_;
  return {};
}

std::expected<void, SvgHelper::Failure> SvgHelper::send(std::span<const std::byte> bytes) {
  // Writing to a pipe whose reader has gone raises SIGPIPE, which by default would end this whole
  // process. With the signal blocked, the write fails with an error that the switch below handles.
  const base::ScopedSigpipeBlock no_sigpipe;
  const base::WriteResult written =
      base::write_all_until(child_.stdin_pipe().get(), bytes, deadline_, cancel_);
  switch (written.kind) {
    case base::WriteResult::Kind::Written: return {};
    case base::WriteResult::Kind::TimedOut:
      return std::unexpected(stop(reason("SVG rendering did not answer within " + duration_text(answer_time_))));
    case base::WriteResult::Kind::Stopped: return std::unexpected(stop(SvgFailure::cancelled()));
    // A program that stopped reading has ended or is ending. It may have
    // answered first (a document it cannot hold is refused before it is read):
    // that answer says why, else its outcome does.
    case base::WriteResult::Kind::OsError:
    case base::WriteResult::Kind::WroteNothing: {
      // An error answer or a closed output makes expect() return a failure that has already gone
      // through stop(), so it is passed on as it is. Only a kSize tag gets through, and that
      // cannot answer a request that was not sent in full.
      auto answer = expect(svg_protocol::kSize);
      return std::unexpected(answer ? stop(unexpected_reply()) : std::move(answer.error()));
    }
  }
  std::unreachable();
}

std::expected<void, SvgHelper::Failure> SvgHelper::receive_bytes(std::span<std::byte> bytes) {
  switch (base::read_exact_until(child_.stdout_pipe().get(), bytes, deadline_, cancel_).kind) {
    case base::ReadResult::Kind::Read: return {};
    case base::ReadResult::Kind::TimedOut:
      return std::unexpected(stop(reason("SVG rendering did not answer within " + duration_text(answer_time_))));
    case base::ReadResult::Kind::Stopped: return std::unexpected(stop(SvgFailure::cancelled()));
    case base::ReadResult::Kind::Ended:
    // A closed output does not say why the program went, so ended() looks at its exit status.
    case base::ReadResult::Kind::OsError: return std::unexpected(ended());
  }
  std::unreachable();
}

// Returns success only for the wanted tag, leaving the values after it to the caller. The two
// error tags carry a 32-bit length and a text. With any other tag the position in the stream is no
// longer known, so the program is stopped.
std::expected<void, SvgHelper::Failure> SvgHelper::expect(char wanted) {
  char tag = 0;
  if (auto got = receive(tag); !got) return got;
  if (tag == wanted) return {};
  if (tag != svg_protocol::kError && tag != svg_protocol::kOutOfMemory) {
    return std::unexpected(stop(unexpected_reply()));
  }
  std::uint32_t length = 0;
  if (auto got = receive(length); !got) return got;
  // The length comes from the other process, so it is capped before memory is set aside: a length
  // of 100000 reads 65536 bytes. The unread rest does not matter, as the program is stopped next.
  std::string text(std::min(length, kMaxMessage), '\0');
  if (auto got = receive_bytes(std::as_writable_bytes(std::span(text))); !got) return got;
  // Only running out of memory is marked as possibly caused by earlier requests, and so worth
  // trying on a fresh program. An ordinary error belongs to the document itself.
  return std::unexpected(stop(reason(std::move(text)), tag == svg_protocol::kOutOfMemory));
}

SvgHelper::Failure SvgHelper::stop(SvgFailure failure, bool may_depend_on_history) {
  return stop(Failure{std::move(failure), may_depend_on_history});
}

// Failures of send(), receive_bytes(), expect() and ended() come through here. Part of an answer
// may still be in the pipe, and a later request would read it as its own, so the program is
// killed, not reused.
SvgHelper::Failure SvgHelper::stop(Failure failure) {
  child_.kill_and_wait();
  running_ = false;
  held_.reset();
  return failure;
}

std::string SvgHelper::standard_error() const {
  struct stat status {};
  // A failed fstat() or an empty file gives an empty text, and signal_failure() then falls back to
  // naming the signal.
  if (::fstat(standard_error_.get(), &status) != 0 || status.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string text(std::min(size, kStandardErrorTail), '\0');
  // Reads the tail: of 20000 bytes, the 16384 from offset 3616 on. pread() leaves the file offset
  // alone, which matters because the program's descriptor shares it.
  const ssize_t got = ::pread(standard_error_.get(), text.data(), text.size(),
                              static_cast<off_t>(size - text.size()));
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

SvgHelper::Failure SvgHelper::signal_failure(int signal, std::string_view standard_error,
                                             std::uint64_t memory_bytes) {
  const std::string limit = std::to_string(memory_bytes);
  constexpr std::string_view kPanic = "panicked at ";
  constexpr std::string_view kAllocation = "memory allocation of ";
  const std::size_t panic = standard_error.find(kPanic);
  const std::size_t allocation = standard_error.find(kAllocation);
  // find() gives npos, the largest value, for a text that is absent, so this one comparison covers
  // both an allocation message alone and one that comes before a panic.
  if (allocation != std::string_view::npos && allocation < panic) {
    // "memory allocation of {n} bytes failed"
    std::string_view rest = standard_error.substr(allocation + kAllocation.size());
    // Keeps the number up to the first space: "4096 bytes failed" becomes "4096". Without a space
    // the whole rest is kept.
    rest = rest.substr(0, rest.find(' '));
    return {reason("SVG rendering needs more memory than its limit of " + limit + " bytes (an allocation of " +
                   std::string(rest) + " bytes failed)"),
            true};
  }
  if (panic != std::string_view::npos) {
    // "panicked at '{message}', {file}:{line}:{column}", or "panicked at
    // {file}:{line}:{column}:" and the message on the lines after it.
    const std::string_view rest = standard_error.substr(panic + kPanic.size());
    const std::size_t end_of_line = std::min(rest.find('\n'), rest.size());
    std::string_view message = rest.substr(0, end_of_line);
    if (message.starts_with('\'')) {
      // For 'index out', src/lib.rs:4:9 the closing mark is found at 10, and 9 characters from
      // position 1 give "index out". Searching from the end keeps a "', " inside the message from
      // cutting it short. If there is none, the rest of the line is taken.
      message = message.substr(1, message.rfind("', ") - 1);
    } else {
      // The min() keeps substr() from throwing when the text stops at the end of the panic line
      // with no newline. The message is then empty.
      message = rest.substr(std::min(end_of_line + 1, rest.size()));
      message = message.substr(0, message.find('\n'));
    }
    message = message.substr(0, kMaxLibraryMessage);
    return {reason("SVG rendering failed: the SVG library stopped on a fault of its own: " + std::string(message)),
            false, true};
  }
  std::string text = "SVG rendering ended by signal " + std::to_string(signal);
  if (may_be_memory(signal)) text += "; it may need more than its memory limit of " + limit + " bytes";
  return {reason(std::move(text)), true};
}

SvgHelper::Failure SvgHelper::ended() {
  // The program closed its output: it has ended or is ending. Waiting for it
  // is bounded by the answer's deadline like everything else.
  for (;;) {
    // There are three results: an error, no status yet while the program still runs, or its
    // status. An error and an exit without a signal both lead to the general message after the
    // loop.
    auto status = child_.try_wait();
    if (!status) break;
    if (*status) {
      const auto signal = (*status)->signal();
      if (!signal) break;
      // SIGXCPU is the signal the kernel sends when a process passes its CPU time limit, so it
      // gets a message of its own and is not offered for a retry.
      if (*signal == SIGXCPU) {
        return stop(reason("SVG rendering took more than " + duration_text(cpu_time_) + " of CPU time"));
      }
      return stop(signal_failure(*signal, standard_error(), memory_bytes_));
    }
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return stop(SvgFailure::cancelled());
    if (Clock::now() >= deadline_) {
      return stop(reason("SVG rendering did not answer within " + duration_text(answer_time_)));
    }
    // The output can close shortly before the program can be reaped, so the status is polled every
    // 2 ms. The sleep also sets how soon a cancel or the deadline is noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return stop(reason("SVG renderer ended without a result"));
}

// ---------------------------------------------------------------------------
// The pool

std::unique_ptr<SvgHelper> SvgHelperPool::take(const base::TextDigest& key, std::uint64_t memory_bytes) {
  std::lock_guard lock(mutex_);
  // Counted before the search, so a call that finds no idle program and returns null counts as
  // well.
  ++renderings_;
  auto best = idle_.end();
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if ((*it)->memory_bytes() != memory_bytes) continue;
    // The first helper with the right memory limit is the fallback, and one that holds the
    // document replaces it. With three matching helpers of which the third holds the key, `best`
    // stays on the first until the third is reached, and the loop ends there.
    if (best == idle_.end() || (*it)->holds(key)) best = it;
    if ((*it)->holds(key)) break;
  }
  if (best == idle_.end()) return nullptr;
  // The helper is moved out before erase(), which would otherwise destroy it and end its program.
  std::unique_ptr<SvgHelper> helper = std::move(*best);
  idle_.erase(best);
  return helper;
}

// Accepts null and does nothing. take() does not look at running(), so only a helper whose request
// succeeded may be given back.
void SvgHelperPool::give_back(std::unique_ptr<SvgHelper> helper) {
  if (!helper) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(helper));
}

// The number may be out of date once the lock is released, as other threads take and return
// helpers.
std::size_t SvgHelperPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::uint64_t SvgHelperPool::renderings() const {
  std::lock_guard lock(mutex_);
  return renderings_;
}

}  // namespace orvane::media
