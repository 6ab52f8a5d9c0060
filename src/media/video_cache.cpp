/*
 * Delivers single video frames as RGBA images, decoded by long-running FFmpeg processes that are
 * kept for reuse. A request is turned into a frame index, looked up in the frame cache, and
 * otherwise read from a pooled decoder for the same path and rate, which caches the frames it
 * passes on the way. Metadata, pool and frames each have a mutex of their own, and each decoder
 * has one more, held while its pipe is read. The pool lock is released before a decoder's lock is
 * taken, so a slow decode does not block the pool.
 */
#include "media/video_cache.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <system_error>

#include "base/number_text.h"
#include "base/os_error.h"
#include "base/saturating.h"
#include "base/source_text.h"
#include "base/utf8_text.h"
#include "media/file_bytes.h"
#include "media/media_formats.h"
#include "model/white_space.h"

namespace orvane::media {
namespace {

using model::RenderError;

std::string source_limit_message() {
  return "video decoder source limit (" + std::to_string(kDecoderPoolLimit) +
         ") reached; reduce render concurrency or active video sources";
}

}  // namespace

std::uint64_t fps_micros(double fps) { return std::max<std::uint64_t>(1, base::round_saturating<std::uint64_t>(fps * 1000000.0)); }

// Maps a time to the nearest frame at the sampling rate. With a duration of 2 s at 30 fps the last
// index is 59: time 5 s gives frame 30 when looping (5 mod 2 = 1 s) and frame 59 when not. Without
// a finite positive duration the time is neither wrapped nor clamped.
std::uint64_t video_frame_index(double time_secs, double fps, bool loop, std::optional<double> duration_secs) {
  const bool timed = duration_secs && std::isfinite(*duration_secs) && *duration_secs > 0.0;
  double t = time_secs;
  if (timed) t = loop ? std::fmod(time_secs, *duration_secs) : std::min(time_secs, *duration_secs);
  std::uint64_t index = base::round_saturating<std::uint64_t>(t * fps);
  if (timed) {
    // The count is held to at least 1 before the subtraction, which would otherwise wrap around
    // for a count of 0. The clamp below is needed even for a time within the duration: exactly 2 s
    // at 30 fps gives 60, one past the last frame.
    const std::uint64_t last = std::max<std::uint64_t>(1, base::saturating_cast<std::uint64_t>(std::ceil(*duration_secs * fps))) - 1;
    index = std::min(index, last);
  }
  return index;
}

std::vector<std::string> video_decoder_arguments(std::uint64_t start_frame, double fps,
                                                 const std::string& input) {
  std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
  if (start_frame != 0) {
    // Placed before -i, -ss seeks in the input instead of decoding and dropping frames. Frame 300
    // at 30 fps seeks to 10 s.
    arguments.insert(arguments.end(), {"-ss", base::fixed(static_cast<double>(start_frame) / fps, 9)});
  }
  // A file, not a pipe: the decoder seeks (-ss, and the demuxer's own seeks).
  arguments.insert(arguments.end(), kMediaInputOptions.begin(), kMediaInputOptions.end());
  // Only the first video stream is taken, resampled to `fps` and written to standard output as
  // bare RGBA. Raw video has no headers or separators, so read_frame() can find frame borders by
  // byte count alone.
  arguments.insert(arguments.end(), {"-i", input, "-map", "0:v:0", "-vf",
                                     "fps=" + base::fixed(fps, 9), "-an", "-sn", "-dn", "-f", "rawvideo",
                                     "-pix_fmt", "rgba", "pipe:1"});
  return arguments;
}

// --- VideoDecoder ---

std::expected<std::unique_ptr<VideoDecoder>, RenderError> VideoDecoder::spawn(const std::string& path,
                                                                              int opened,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height,
                                                                              std::uint64_t start_frame,
                                                                              double fps) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(RenderError::media_asset(base::lossy_text(path), std::move(reason)));
  };
  // Probed when the file was first met; looked at again, since the file may
  // have been rewritten since.
  if (auto refused = video_input_refusal(opened, path)) {
    // Content that is not listed is reported as a security violation, and content that is too
    // costly as an ordinary media error.
    switch (refused->kind) {
      case ContentRefusal::Kind::Unlisted:
        return std::unexpected(RenderError::security_violation(base::lossy_text(path), std::move(refused->text)));
      case ContentRefusal::Kind::Costly: return fail(std::move(refused->text));
    }
    std::unreachable();
  }
  base::PassedFileNames input_name(std::span(&path, 1));
  const auto arguments = video_decoder_arguments(start_frame, fps, input_name.names()[0]);
  // The child gets the already opened descriptor as well as its name. Its error stream has a pipe
  // of its own, so messages cannot mix with the pixel data.
  auto child = base::ChildProcess::spawn(
      arguments, {.in = base::Stdio::Null, .out = base::Stdio::Pipe, .err = base::Stdio::Pipe, .pass_fds = {opened}});
  if (!child) return fail("failed to start persistent FFmpeg decoder: " + base::os_error_text(child.error()));
  // From here on the process belongs to the decoder, so each failed return below also ends it
  // through the destructor.
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->path_ = path;
  decoder->input_name_ = std::move(input_name);
  decoder->width_ = width;
  decoder->height_ = height;
  // The first frame out of the pipe is the one sought to, so counting starts there and not at 0.
  decoder->next_frame_ = start_frame;
  decoder->output_ = std::move(child->stdout_pipe());
  base::UniqueFd errors = std::move(child->stderr_pipe());
  decoder->process_ = std::move(*child);
  if (!decoder->output_) return fail("failed to capture FFmpeg decoder stdout");
  if (!errors) return fail("failed to capture FFmpeg decoder stderr");
  // Whole frames are large: a bigger pipe means fewer round trips per frame.
  base::enlarge_pipe(decoder->output_.get());
  try {
    // The error stream is drained alongside the frames: FFmpeg would block on a full error pipe,
    // and read_frame() would then wait for pixels that never come.
    decoder->stderr_reader_.emplace(std::move(errors), kStderrCaptureBytes);
  } catch (const std::system_error& error) {
    // The decoder's destructor kills and reaps the process.
    return fail("failed to start the FFmpeg decoder's error reader: " + std::string(error.what()));
  }
  return decoder;
}

VideoDecoder::~VideoDecoder() {
  // Killed before the wait, since a decoder with unread frames may be blocked on a full output
  // pipe and would not exit by itself.
  process_.kill();
  (void)process_.wait();
  output_.reset();
  stderr_reader_.reset();  // joins the reader, which ends with the process's error stream
}

std::string VideoDecoder::stderr_text() {
  // The reader is finished once and its text kept, so later calls return the same text.
  if (!stderr_captured_) {
    stderr_captured_ = stderr_reader_ ? stderr_reader_->finish().text : std::string();
  }
  return std::string(model::trim_white_space(base::lossy_text(*stderr_captured_)));
}

// Reads exactly one frame, the one numbered next_frame(), and blocks until it is complete.
std::expected<SharedImage, RenderError> VideoDecoder::read_frame() {
  const auto length = model::rgba_byte_count(width_, height_);
  if (!length) {
    return std::unexpected(RenderError::media_asset(
        base::lossy_text(path_), "decoded video dimensions exceed the addressable frame size"));
  }
  std::vector<std::uint8_t> bytes(*length, 0);
  std::size_t filled = 0;
  int read_error = 0;
  // A pipe hands over a frame in pieces: a 1920 x 1080 frame is 8294400 bytes, far more than one
  // read usually returns. An interrupted read is repeated, and 0 means that FFmpeg closed its
  // output.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(output_.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = errno;
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A partly filled frame counts as no frame. FFmpeg's own message is preferred as the reason;
  // without one, the read error or the early end of the stream is named.
  if (filled < bytes.size()) {
    (void)process_.wait();
    const std::string captured = stderr_text();
    const std::string reason =
        !captured.empty()
            ? "FFmpeg decode failed at frame " + std::to_string(next_frame_) + ": " + captured
            : "no decoded frame exists at frame " + std::to_string(next_frame_) + " (" +
                  (read_error != 0 ? base::os_error_text(read_error) : std::string("failed to fill whole buffer")) +
                  ")";
    return std::unexpected(RenderError::media_asset(base::lossy_text(path_), reason));
  }
  auto image = model::RgbaImage::from_bytes(width_, height_, std::move(bytes));
  if (!image) {
    return std::unexpected(
        RenderError::media_asset(base::lossy_text(path_), "FFmpeg returned an invalid RGBA frame length"));
  }
  // Advanced only after a whole frame, so the number stays in step with the pipe's position.
  ++next_frame_;
  return std::make_shared<const model::RgbaImage>(std::move(*image));
}

// --- VideoCache ---

VideoCache::~VideoCache() {
  std::lock_guard lock(pool_mutex_);
  pool_.clear();
}

std::size_t VideoCache::FrameKeyHash::operator()(const FrameKey& key) const {
  // Each field is mixed into the hash so far, so swapping the rate and the index generally gives
  // another hash.
  std::size_t h = std::hash<std::string>{}(key.path);
  h ^= std::hash<std::uint64_t>{}(key.fps_micros) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint64_t>{}(key.index) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t VideoCache::decoders_started() const { return decoders_started_.load(); }

std::size_t VideoCache::decoders_pooled() const {
  std::lock_guard lock(pool_mutex_);
  // Counts decoders in use as well as idle ones.
  return pool_.size();
}

SharedImage VideoCache::cached_frame(const FrameKey& key) {
  std::lock_guard lock(frames_mutex_);
  SharedImage* frame = frames_.find(key);
  // The handle is copied while the lock is held; the pointer into the cache could dangle once
  // another thread inserts a frame.
  return frame ? *frame : nullptr;
}

void VideoCache::cache_frame(const FrameKey& key, SharedImage frame) {
  // Measured before `frame` is moved into the cache below.
  const std::uint64_t size = frame->bytes().size();
  std::lock_guard lock(frames_mutex_);
  // A frame larger than the budget is never stored; the caller reports it.
  (void)frames_.insert_within_budget(key, std::move(frame), size);
}

std::expected<std::shared_ptr<const VideoMetadata>, RenderError> VideoCache::metadata_for(
    const std::string& path, int opened) {
  {
    std::lock_guard lock(metadata_mutex_);
    if (const auto found = metadata_.find(path); found != metadata_.end()) return found->second;
  }
  auto probed = probe_video(path, opened);  // outside every lock; failures are not stored
  if (!probed) return std::unexpected(std::move(probed.error()));
  auto shared = std::make_shared<const VideoMetadata>(*probed);
  std::lock_guard lock(metadata_mutex_);
  // Two threads may probe the same new path at once; the later result replaces the earlier, whose
  // holders keep it alive through their shared pointer.
  metadata_[path] = shared;
  return shared;
}

std::expected<std::shared_ptr<VideoCache::LockedDecoder>, RenderError> VideoCache::decoder_for(
    const std::string& path, int opened, std::uint64_t micros, std::uint64_t index,
    const VideoMetadata& metadata, double fps) {
  // Held through the search, the eviction and the start of a new process, so that two callers
  // cannot start pooled decoders for the same path and rate or pass the limit together.
  std::lock_guard lock(pool_mutex_);
  for (auto slot = pool_.begin(); slot != pool_.end(); ++slot) {
    if (slot->path == path && slot->fps_micros == micros) {
      // Moving the slot to the back keeps the list in order of last use, so the eviction below
      // meets the least recently used idle decoder first.
      pool_.splice(pool_.end(), pool_, slot);
      return slot->decoder;
    }
  }
  if (pool_.size() >= kDecoderPoolLimit) {
    // An idle slot is one whose decoder only the pool holds: handles are taken
    // under this lock, so a count of one cannot grow while it is held.
    auto idle = pool_.begin();
    while (idle != pool_.end() && idle->decoder.use_count() != 1) ++idle;
    // With every decoder in use the call fails at once instead of waiting for one.
    if (idle == pool_.end()) {
      return std::unexpected(RenderError::media_asset(base::lossy_text(path), source_limit_message()));
    }
    pool_.erase(idle);  // its process is closed here, under the pool lock
  }
  const std::uint64_t window = base::saturating_cast<std::uint64_t>(std::ceil(5.0 * fps));
  // A frame within the first five seconds is reached by decoding from 0, which caches the frames
  // before it. At 30 fps the window is 150: frame 100 starts at 0, frame 400 starts at 400.
  const std::uint64_t start = index > window ? index : 0;
  auto decoder = VideoDecoder::spawn(path, opened, metadata.width, metadata.height, start, fps);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  ++decoders_started_;
  auto locked = std::make_shared<LockedDecoder>();
  locked->decoder = std::move(*decoder);
  // The pool and the returned handle now share the decoder, so it cannot be taken for idle until
  // the caller lets go.
  pool_.push_back({path, micros, locked});
  return locked;
}

std::expected<SharedImage, RenderError> VideoCache::frame_at(std::string_view source, bool loop,
                                                             const AssetRoots& roots, double time_secs,
                                                             double fps) {
  // Checked before the file is touched, because the index arithmetic relies on a finite,
  // non-negative time and a positive rate.
  if (!std::isfinite(time_secs) || time_secs < 0.0) {
    return std::unexpected(RenderError::media_asset(base::source_in_message(source),
                                                    "video time must be finite and non-negative"));
  }
  if (!std::isfinite(fps) || !(fps > 0.0)) {
    return std::unexpected(RenderError::media_asset(
        base::source_in_message(source), "video sampling FPS must be finite and greater than zero"));
  }
  auto canonical = resolve_asset_path(roots, source);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  const std::string& path = *canonical;
  // Held until the frame is read: ffprobe and any decoder started for it read
  // this checked file, whatever the path names meanwhile.
  const auto opened = open_video_file(path);
  if (!opened) return std::unexpected(RenderError::media_asset(base::lossy_text(path), opened.error()));
  auto metadata = metadata_for(path, opened->get());
  if (!metadata) return std::unexpected(std::move(metadata.error()));

  const std::uint64_t micros = fps_micros(fps);
  const std::uint64_t index = video_frame_index(time_secs, fps, loop, (*metadata)->duration);
  const FrameKey wanted{path, micros, index};
  if (SharedImage hit = cached_frame(wanted)) return hit;

  auto handle = decoder_for(path, opened->get(), micros, index, **metadata, fps);
  if (!handle) return std::unexpected(std::move(handle.error()));
  LockedDecoder& locked = **handle;
  // One caller at a time reads from a decoder. `handle` outlives this lock and keeps the decoder
  // from eviction meanwhile.
  std::lock_guard decoder_lock(locked.mutex);
  if (SharedImage hit = cached_frame(wanted)) return hit;  // another worker decoded it meanwhile

  const std::uint64_t window = base::saturating_cast<std::uint64_t>(std::ceil(5.0 * fps));
  const std::uint64_t next = locked.decoder->next_frame();
  // The order of the tests matters: the unsigned subtraction would wrap for a frame behind the
  // decoder. At 30 fps with the decoder at 300, frame 400 is read forward to, while frame 500 is
  // 200 ahead, past the window of 150, and gets a new process.
  if (index < next || index - next > window) {
    // Behind the decoder, or too far ahead to read forward: start over at the frame.
    auto replacement =
        VideoDecoder::spawn(path, opened->get(), (*metadata)->width, (*metadata)->height, index, fps);
    if (!replacement) return std::unexpected(std::move(replacement.error()));
    ++decoders_started_;
    // Replaced only once the new decoder has started, so a failed start leaves the old one in its
    // slot.
    locked.decoder = std::move(*replacement);
  }
  // The wanted frame is the last one read; it is delivered from here, since a
  // frame larger than the whole cache (8192 x 4320 against 128 MiB) is not kept.
  SharedImage found;
  // The decoder now stands at or before the wanted frame, so at least one frame is read. Those
  // passed on the way are cached for later requests.
  while (locked.decoder->next_frame() <= index) {
    const std::uint64_t at = locked.decoder->next_frame();
    auto frame = locked.decoder->read_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    // Copied before the handle is moved into the cache on the next line.
    if (at == index) found = *frame;
    cache_frame(FrameKey{path, micros, at}, std::move(*frame));
  }
  if (found) return found;
  if (SharedImage hit = cached_frame(wanted)) return hit;
  return std::unexpected(RenderError::media_asset(base::lossy_text(path),
                                                  "failed to cache decoded video frame " + std::to_string(index)));
}

}  // namespace orvane::media
