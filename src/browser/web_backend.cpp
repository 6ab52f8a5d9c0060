/*
 * Starts the pool of browser workers, shuts it down, and keeps the settings and cached results
 * that frame requests draw on. A backend comes out of create() only once every slot has a worker
 * past its handshake. Each later change of composition, props or time events stores the value
 * under its own lock, then discards cached frames and video times, so results made under the old
 * settings are not served again.
 */
#include "browser/web_backend.h"

namespace orvane::browser {

std::expected<std::unique_ptr<WebBackend>, model::RenderError> WebBackend::create(
    const std::string& program, const std::string& worker_script, const std::string& url,
    std::size_t worker_count, const EnvLookup& env, WorkerTimings timings, CancelFlag cancel,
    RequestTransport transport) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<WebBackend> backend(new WebBackend());
  backend->handshake_timeout_ = timings.handshake_timeout;
  backend->shutdown_grace_ = timings.shutdown_grace;
  backend->cancel_ = std::move(cancel);
  // A count of 0 still starts one worker.
  for (std::size_t i = 0; i < std::max<std::size_t>(worker_count, 1); ++i) {
    auto slot = std::make_unique<BrowserWorker>();
    slot->program = program;
    slot->worker_script = worker_script;
    slot->url = url;
    slot->frame_timeout_ms = read_frame_timeout_ms(env);
    auto process = spawn_worker(program, worker_script, url, timings.handshake_timeout, backend->cancel_.get());
    if (!process) {
      // The workers already started are killed and reaped, without the
      // shutdown line: the render never began.
      backend->workers_.clear();
      return std::unexpected(std::move(process.error()));
    }
    slot->process = std::move(*process);
    // A slot joins the pool only after its worker has started, so on a failure workers_ holds just
    // the earlier ones.
    backend->workers_.push_back(std::move(slot));
  }
  backend->settings_ = read_backend_settings(env);
  if (transport == RequestTransport::File) backend->settings_.transport = FrameTransport::File;
  return backend;
}

WebBackend::~WebBackend() {
  // These locks are released when the body ends, before the members, and with them the mutexes,
  // are destroyed.
  std::vector<std::unique_lock<std::mutex>> held;
  std::vector<WorkerProcess*> processes;
  for (const auto& worker : workers_) {
    held.emplace_back(worker->process_lock);
    processes.push_back(&worker->process);
  }
  shutdown_workers(processes, shutdown_grace_);
}

void WebBackend::with_frame_cache_bytes(std::uint64_t budget) {
  frame_cache_ = std::make_unique<media::FrameCache>(budget);
  clear_video_times();
}

void WebBackend::invalidate_frames() {
  // Moved after the setter has stored its value, so a reader that sees the new number and then
  // takes the setting's lock finds the new value.
  settings_generation_.fetch_add(1);
  frame_cache_->clear();
  clear_video_times();
}

void WebBackend::set_composition(std::string name) {
  {
    std::lock_guard lock(composition_lock_);
    composition_ = std::move(name);
  }
  invalidate_frames();
}

void WebBackend::set_props(nlohmann::json props) {
  {
    std::lock_guard lock(props_lock_);
    props_ = std::move(props);
  }
  invalidate_frames();
}

void WebBackend::set_time_events(std::vector<WebTimeEvent> events) {
  {
    std::lock_guard lock(time_events_lock_);
    settings_.time_events = std::move(events);
  }
  invalidate_frames();
}

void WebBackend::clear_video_times() {
  std::lock_guard lock(video_times_lock_);
  video_times_.clear();
}

BrowserStats WebBackend::stats() const {
  return {frame_cache_->hits(), frame_cache_->misses(), elapsed_ns_.load()};
}

std::optional<VideoTime> WebBackend::cached_video_time(const media::FrameKey& key) {
  std::lock_guard lock(video_times_lock_);
  const auto found = video_times_.find(key);
  if (found == video_times_.end()) return std::nullopt;
  return found->second;
}

void WebBackend::remember_video_time(const media::FrameKey& key, VideoTime time) {
  std::lock_guard lock(video_times_lock_);
  // The size is checked before the key is looked up: with 4096 entries held, even updating a known
  // key empties the map and leaves one entry.
  if (video_times_.size() >= kMaxVideoTimes) video_times_.clear();
  video_times_.insert_or_assign(key, time);
}

}  // namespace orvane::browser
