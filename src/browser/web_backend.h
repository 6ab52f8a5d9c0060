// The browser backend of one render: a pool of worker processes that render
// frames in a browser page, the settings every frame request carries, the
// cache of answered frames and the request statistics.
//
// Built once per render by create(), configured by the render driver (cache
// budget, composition, props, time events) before the first frame is
// requested, then asked for frames one at a time by the browser writers.
// Destroying it shuts the workers down without blocking on any: each gets the
// shutdown line (as far as its input takes it at once) and a short grace
// period to exit, then is killed with its process group; every worker is
// reaped and its reader thread joined.
//
// Threads: requests and setters may come from any thread; requests are
// serialised (one is in flight at a time). Lock order, outermost first:
// composition, time events (held for a whole request); then
// a worker's request lock, then its process lock; the frame cache's and the
// video times' locks innermost and never together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/backend_settings.h"
#include "browser/payload.h"
#include "browser/protocol.h"
#include "browser/worker_process.h"
#include "media/frame_cache.h"
#include "model/render_error.h"
#include "model/rgba_image.h"

namespace orvane::browser {

// One frame answered by a worker: premultiplied RGBA (the worker's straight
// alpha converted once), at the size the worker's answer gives, which is not
// compared with the requested size. The image is immutable and shared with
// the frame cache, so a frame costs no copy on its way in or out of the cache.
struct BrowserFrame {
  media::SharedImage image;
  std::optional<VideoTime> video_time;
};

struct BrowserStats {
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  std::uint64_t elapsed_ns = 0;  // time spent in requests that returned a frame
};

// One slot of the pool. Only the process inside is ever replaced.
struct BrowserWorker {
  std::string program;
  std::string worker_script;
  std::string url;
  std::uint64_t frame_timeout_ms = kDefaultFrameTimeoutMs;
  std::mutex request_lock;  // held for one whole request and answer exchange
  std::mutex process_lock;  // guards `process`
  // None after a failed exchange, until the next request to the slot starts
  // a fresh worker.
  WorkerProcess process;
};

// The transport the requests name: the one the environment gives
// (backend_settings.h), or "file" whatever it gives.
enum class RequestTransport : std::uint8_t { FromEnvironment, File };

// Options of construction that only tests change.
struct WorkerTimings {
  std::chrono::nanoseconds handshake_timeout = kHandshakeTimeout;
  std::chrono::nanoseconds shutdown_grace = kShutdownGrace;
};

class WebBackend {
 public:
  // Starts `worker_count` (at least 1) workers one after another, each with
  // its ready handshake, then reads the remaining settings from `env`. The
  // first failing start is returned unchanged; the workers already started
  // are killed and reaped first. `cancel` (may be null) is the render's
  // cancel flag: once it is set, a handshake or an answer being waited for
  // ends the wait with Cancelled, and no worker is started or asked again.
  // The settings read here (the time events aside, which set_time_events()
  // replaces under their lock) are never written again, so requests read
  // them without a lock.
  [[nodiscard]] static std::expected<std::unique_ptr<WebBackend>, model::RenderError> create(
      const std::string& program, const std::string& worker_script, const std::string& url,
      std::size_t worker_count, const EnvLookup& env = process_environment(),
      WorkerTimings timings = {}, CancelFlag cancel = nullptr,
      RequestTransport transport = RequestTransport::FromEnvironment);

  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;
  ~WebBackend();

  // Builder, before the backend is shared: a new empty frame cache of the
  // given budget (and no video times).
  void with_frame_cache_bytes(std::uint64_t budget);

  // Setters: each replaces its setting, then empties the frame cache and the
  // video times; the next request takes the settings afresh.
  void set_composition(std::string name);
  void set_props(nlohmann::json props);
  void set_time_events(std::vector<WebTimeEvent> events);
  void clear_video_times();

  [[nodiscard]] BrowserStats stats() const;
  [[nodiscard]] std::size_t worker_count() const { return workers_.size(); }
  [[nodiscard]] std::uint64_t transport_retries() const { return settings_.transport_retries; }
  [[nodiscard]] const std::optional<FrameTransport>& transport() const { return settings_.transport; }

  // One frame for the given frame rate, requested size and frame number,
  // from the cache or from a worker (see frame_request.cpp).
  [[nodiscard]] std::expected<BrowserFrame, model::RenderError> request_frame(double fps,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height,
                                                                             std::uint32_t frame);

  // The round-robin counter: requests sent to a worker so far.
  [[nodiscard]] std::size_t next_worker() const { return next_worker_.load(); }
  // How many times the settings part of the frame key (props and the other
  // settings copied, written and hashed) has been made: once per render, and
  // again after a setter or at another frame rate.
  [[nodiscard]] std::uint64_t settings_snapshots() const { return snapshots_made_.load(); }

 private:
  WebBackend() = default;

  struct KeyOrder {
    bool operator()(const media::FrameKey& a, const media::FrameKey& b) const {
      return std::tie(a.name, a.frame, a.width, a.height, a.content_hash) <
             std::tie(b.name, b.frame, b.width, b.height, b.content_hash);
    }
  };

  // A request with the current settings and their hash, frame number and
  // size still to be filled in.
  struct RequestSnapshot {
    WebFrameRequest request;
    std::uint64_t settings_hash = 0;
    std::uint64_t generation = 0;  // of the settings it was made from
  };

  [[nodiscard]] RequestSnapshot& request_snapshot(double fps);
  [[nodiscard]] std::expected<BrowserFrame, model::RenderError> render_web_request(
      const WebFrameRequest& request, std::uint64_t settings_hash);
  [[nodiscard]] std::expected<std::string, model::RenderError> exchange(
      BrowserWorker& worker, const std::string& line, std::uint32_t frame,
      std::size_t answer_limit);
  [[nodiscard]] std::optional<VideoTime> cached_video_time(const media::FrameKey& key);
  void remember_video_time(const media::FrameKey& key, VideoTime time);
  void invalidate_frames();

  std::vector<std::unique_ptr<BrowserWorker>> workers_;
  std::atomic<std::size_t> next_worker_{0};
  std::chrono::nanoseconds handshake_timeout_ = kHandshakeTimeout;
  std::chrono::nanoseconds shutdown_grace_ = kShutdownGrace;
  CancelFlag cancel_;

  // The settings every request carries: those with a lock may change, the
  // others are written by create() alone.
  std::mutex composition_lock_;
  std::optional<std::string> composition_;
  std::mutex props_lock_;
  nlohmann::json props_ = nlohmann::json::object();
  std::mutex time_events_lock_;
  BackendSettings settings_;  // time_events under its lock
  // Moved on by every setter, after the setting has changed.
  std::atomic<std::uint64_t> settings_generation_{0};
  std::optional<RequestSnapshot> snapshot_;  // guarded by composition_lock_
  std::atomic<std::uint64_t> snapshots_made_{0};

  std::unique_ptr<media::FrameCache> frame_cache_ =
      std::make_unique<media::FrameCache>(kDefaultFrameCacheBytes);
  std::mutex video_times_lock_;
  std::map<media::FrameKey, VideoTime, KeyOrder> video_times_;
  std::atomic<std::uint64_t> elapsed_ns_{0};
};

// The SipHash-1-3 (zero key, text followed by one 0xFF byte) of a request's
// settings_text() (protocol.h); with the request's composition ("browser"
// when it has none), frame number and size it is the request's frame key.
[[nodiscard]] std::uint64_t settings_hash(std::string_view settings_text);
[[nodiscard]] media::FrameKey frame_key(const WebFrameRequest& request, std::uint64_t settings_hash);

// Once this many video times are kept, the next one empties the map first.
inline constexpr std::size_t kMaxVideoTimes = 4096;

}  // namespace orvane::browser
