// Frame requests of the browser backend: the snapshot of the settings, the
// frame cache, the exchange with a worker chosen round-robin (time-outs,
// retries with a fresh worker) and the interpretation of its answer.
//
// Each attempt bounds both of its steps by the frame time-out: the write of
// the request line (a worker that stops reading would otherwise hold the
// render for ever) and, from the end of that write, the wait for the answer.
// A worker whose attempt failed is discarded at once, whether or not another
// attempt follows: a late answer of its could otherwise be taken for the
// answer to a later request.
#include <errno.h>

#include <bit>
#include <chrono>
#include <span>
#include <limits>
#include <optional>

#include "base/process.h"
#include "base/saturating.h"
#include "base/siphash.h"
#include "browser/web_backend.h"
#include "media/image_decoding.h"

namespace orvane::browser {

using model::RenderError;
using Clock = std::chrono::steady_clock;

// ============================================================================
// Cache key
// ============================================================================

std::uint64_t settings_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\xFF');  // ends the text, as a hashed string is ended
  return base::siphash13(bytes);
}

media::FrameKey frame_key(const WebFrameRequest& request, std::uint64_t settings_hash) {
  return {request.composition.value_or("browser"), request.frame, request.width, request.height,
          settings_hash};
}

// ============================================================================
// The request
// ============================================================================

std::expected<BrowserFrame, RenderError> WebBackend::request_frame(double fps, std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   std::uint32_t frame) {
  // Held until the request ends, so requests never overlap.
  std::lock_guard composition(composition_lock_);
  std::lock_guard time_events(time_events_lock_);
  RequestSnapshot& snapshot = request_snapshot(fps);
  snapshot.request.frame = frame;
  snapshot.request.width = width;
  snapshot.request.height = height;
  return render_web_request(snapshot.request, snapshot.settings_hash);
}

// Made again only when a setter has run since, or the frame rate differs: a
// render asks for all its frames at one rate, so its props are copied,
// written and hashed once, not per frame (hits included).
WebBackend::RequestSnapshot& WebBackend::request_snapshot(double fps) {
  // Read before the settings are copied: a setter that runs during the copy
  // moves the generation on, and the next request makes the snapshot again.
  const std::uint64_t generation = settings_generation_.load();
  if (snapshot_ && snapshot_->generation == generation &&
      std::bit_cast<std::uint64_t>(snapshot_->request.fps) == std::bit_cast<std::uint64_t>(fps))
    return *snapshot_;
  WebFrameRequest request;
  {
    std::lock_guard props(props_lock_);
    request.props = props_;
  }
  request.composition = composition_;
  request.fps = fps;
  // One value: a setting added to the record reaches every request.
  static_cast<RenderSettings&>(request) = settings_.render();
  const std::uint64_t hash = settings_hash(settings_text(request));
  snapshot_.emplace(RequestSnapshot{std::move(request), hash, generation});
  ++snapshots_made_;
  return *snapshot_;
}

namespace {

// The longest answer line a request for a width x height frame may get: four
// times the base64 text of its RGBA bytes, plus 1 MiB for the rest of the
// message. Also the largest image file an answer may name.
std::uint64_t answer_limit(std::uint32_t width, std::uint32_t height) {
  using base::saturating_add, base::saturating_mul;
  const std::uint64_t rgba = saturating_mul<std::uint64_t>(saturating_mul<std::uint64_t>(width, height), 4);
  const std::uint64_t base64 = saturating_mul<std::uint64_t>(rgba / 3 + (rgba % 3 != 0), 4);
  return saturating_add<std::uint64_t>(saturating_mul<std::uint64_t>(base64, 4), std::uint64_t{1} << 20);
}

// A wait long enough to mean "no time-out" without overflowing the clock.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365);

std::chrono::nanoseconds frame_timeout(std::uint64_t ms) {
  if (ms >= static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait).count()))
    return kLongestWait;
  return std::chrono::milliseconds(ms);
}

void add_elapsed(std::atomic<std::uint64_t>& total, Clock::time_point start) {
  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  total.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(spent.count(), 0)));
}

RenderError write_error(const base::WriteResult& failed) {
  if (failed.kind == base::WriteResult::Kind::OsError) return RenderError::io_os(failed.os_error);
  return RenderError::io_other(base::write_error_text(failed));
}

}  // namespace

std::expected<BrowserFrame, RenderError> WebBackend::render_web_request(const WebFrameRequest& request,
                                                                        std::uint64_t settings_hash) {
  const Clock::time_point start = Clock::now();
  const media::FrameKey key = frame_key(request, settings_hash);
  if (media::SharedImage cached = frame_cache_->get(key)) {
    BrowserFrame frame{std::move(cached), cached_video_time(key)};
    add_elapsed(elapsed_ns_, start);
    return frame;
  }

  const std::string line = serialize_frame_request(request) + "\n";
  const std::size_t index = next_worker_.fetch_add(1) % workers_.size();
  BrowserWorker& worker = *workers_[index];
  std::lock_guard exchange_guard(worker.request_lock);
  const std::uint64_t limit = answer_limit(request.width, request.height);
  auto answer = exchange(worker, line, request.frame,
                         static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
  if (!answer) return std::unexpected(std::move(answer.error()));

  auto message = parse_worker_message(*answer);
  if (!message)
    return std::unexpected(RenderError::frame_failed(request.frame, "invalid worker response: " + message.error()));
  if (auto* error = std::get_if<ErrorMessage>(&*message))
    return std::unexpected(
        RenderError::frame_failed(error->frame.value_or(request.frame), std::move(error->message)));
  auto* response = std::get_if<WebFrameResponse>(&*message);
  if (!response || response->frame != request.frame)
    return std::unexpected(RenderError::frame_failed(
        request.frame, "unexpected worker response: " + debug_form(*message)));

  auto payload = decode_frame_payload(*response, request.fps, limit);
  if (!payload) return std::unexpected(RenderError::frame_failed(request.frame, std::move(payload.error())));
  media::premultiply_rgba(payload->image.bytes());

  auto image = std::make_shared<const model::RgbaImage>(std::move(payload->image));
  frame_cache_->insert(key, image);
  if (payload->video_time) remember_video_time(key, *payload->video_time);
  add_elapsed(elapsed_ns_, start);
  return BrowserFrame{std::move(image), payload->video_time};
}

namespace {

// One attempt: the request line written to the worker within `timeout`, then
// its answer line within `timeout` from the end of the write. Cancelled as
// soon as `cancel` (may be null) is set while it waits.
std::expected<std::string, RenderError> attempt_exchange(WorkerProcess& process,
                                                         const std::string& line,
                                                         std::uint32_t frame,
                                                         std::size_t answer_limit,
                                                         std::uint64_t timeout_ms,
                                                         const std::atomic<bool>* cancel) {
  const std::chrono::nanoseconds timeout = frame_timeout(timeout_ms);
  // Set before writing: the reader applies it to the line it gathers next.
  process.lines->set_line_limit(answer_limit);
  base::WriteResult written;
  {
    const base::ScopedSigpipeBlock no_sigpipe;  // a worker that died is an error, not a signal
    written = base::write_all_until(process.stdin_pipe.get(), std::as_bytes(std::span(line)),
                                    Clock::now() + timeout, cancel);
  }
  switch (written.kind) {
    case base::WriteResult::Kind::Written:
      break;
    case base::WriteResult::Kind::Stopped:
      return std::unexpected(RenderError::cancelled());
    case base::WriteResult::Kind::TimedOut:
      return std::unexpected(RenderError::frame_failed(
          frame, "browser worker did not read the request within " + std::to_string(timeout_ms) + "ms"));
    case base::WriteResult::Kind::OsError:
    case base::WriteResult::Kind::WroteNothing:
      return std::unexpected(write_error(written));
  }

  LineChannel::Received received = process.lines->receive_for(timeout, cancel);
  switch (received.kind) {
    case LineChannel::Received::Kind::Line:
      return std::move(received.line);
    case LineChannel::Received::Kind::Error:
      return std::unexpected(std::move(received.error));
    case LineChannel::Received::Kind::TimedOut:
      return std::unexpected(RenderError::frame_failed(
          frame, "browser worker response timed out after " + std::to_string(timeout_ms) + "ms"));
    case LineChannel::Received::Kind::Closed: {
      std::optional<std::string> ended = exit_report(process.child, kExitReportWait, cancel);
      if (is_cancelled(cancel)) return std::unexpected(RenderError::cancelled());
      if (ended)
        return std::unexpected(RenderError::frame_failed(
            frame, "browser worker exited during frame " + std::to_string(frame) + ": " + *ended));
      return std::unexpected(RenderError::frame_failed(frame, "browser worker exited without a response"));
    }
    case LineChannel::Received::Kind::Cancelled:
      return std::unexpected(RenderError::cancelled());
  }
  std::unreachable();
}

}  // namespace

std::expected<std::string, RenderError> WebBackend::exchange(BrowserWorker& worker,
                                                             const std::string& line,
                                                             std::uint32_t frame,
                                                             std::size_t answer_limit) {
  std::optional<RenderError> failed;  // the previous attempt's error
  const std::atomic<bool>* cancel = cancel_.get();
  for (std::uint64_t attempt = 0;; ++attempt) {
    // A cancelled render starts no worker and sends no request.
    if (is_cancelled(cancel)) return std::unexpected(RenderError::cancelled());
    {
      std::lock_guard process_guard(worker.process_lock);
      WorkerProcess& process = worker.process;
      if (!process.present()) {
        // A fresh worker: the slot's last one failed an exchange (or its start).
        auto fresh = spawn_worker(worker.program, worker.worker_script, worker.url, handshake_timeout_, cancel);
        if (!fresh) {
          if (fresh.error().kind == RenderError::Kind::Cancelled) return std::unexpected(std::move(fresh.error()));
          const std::string restart = "worker restart failed: " + model::message(fresh.error());
          return std::unexpected(RenderError::frame_failed(
              frame, failed ? model::message(*failed) + "; " + restart : "browser " + restart));
        }
        process = std::move(*fresh);
      }
      auto answer = attempt_exchange(process, line, frame, answer_limit, worker.frame_timeout_ms, cancel);
      if (answer) return answer;
      // Not asked again: its answer may still come, and must never meet a
      // later request. Its whole process group is killed and its reader joined.
      process.discard();
      if (answer.error().kind == RenderError::Kind::Cancelled) return std::unexpected(std::move(answer.error()));
      failed = std::move(answer.error());
    }
    if (attempt >= transport_retries())
      return std::unexpected(
          RenderError::frame_failed(frame, "browser worker transport failed: " + model::message(*failed)));
  }
}

}  // namespace orvane::browser
