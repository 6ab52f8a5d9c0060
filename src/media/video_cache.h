// Video frames for video nodes: persistent FFmpeg decoder processes (at most 4,
// one per file and sampling rate) read forward frame by frame, a 128 MiB cache
// of decoded frames, and the probed metadata of each file. One per native
// renderer; frame workers call frame_at() concurrently. Lock order: the pool
// lock is never held with a decoder lock; the frame-cache lock is innermost;
// the metadata lock is held alone and never while ffprobe runs.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_budget_lru.h"
#include "base/passed_file_names.h"
#include "base/process.h"
#include "media/asset_sandbox.h"
#include "media/frame_cache.h"
#include "media/video_probe.h"
#include "model/render_error.h"

namespace orvane::media {

inline constexpr std::size_t kDecoderPoolLimit = 4;
inline constexpr std::uint64_t kVideoFrameCacheBytes = 134217728;  // 128 MiB
inline constexpr std::size_t kStderrCaptureBytes = 65536;

// The sampling rate in millionths: max(1, round(fps x 1e6)), saturating.
[[nodiscard]] std::uint64_t fps_micros(double fps);

// The frame index shown at `time_secs` sampled at `fps`: with a duration, a
// looped time wraps over it and an unlooped one stops at the last frame.
[[nodiscard]] std::uint64_t video_frame_index(double time_secs, double fps, bool loop,
                                              std::optional<double> duration_secs);

// The arguments of a decoder process from `start_frame` at `fps`, reading the
// file passed to it as its first descriptor by the name `input`
// (base::PassedFileNames).
[[nodiscard]] std::vector<std::string> video_decoder_arguments(std::uint64_t start_frame, double fps,
                                                               const std::string& input);

// One FFmpeg process writing raw RGBA frames of the display size to a pipe.
class VideoDecoder {
 public:
  // Starts the process on the file `opened` holds, a descriptor of `path` that
  // the caller opened and checked (open_video_file); the process has its own
  // copy, so the caller may close it afterwards. Errors are MediaAsset with `path`.
  [[nodiscard]] static std::expected<std::unique_ptr<VideoDecoder>, model::RenderError> spawn(
      const std::string& path, int opened, std::uint32_t width, std::uint32_t height,
      std::uint64_t start_frame, double fps);
  // Kills the process if it still runs, waits for it and joins its reader.
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  [[nodiscard]] std::uint64_t next_frame() const { return next_frame_; }
  // Reads the frame at next_frame() and advances; the error keeps next_frame().
  [[nodiscard]] std::expected<SharedImage, model::RenderError> read_frame();

 private:
  VideoDecoder() = default;
  std::string stderr_text();

  std::string path_;
  base::PassedFileNames input_name_;  // outlives the process
  base::ChildProcess process_;
  base::UniqueFd output_;
  std::optional<base::StreamDrainer> stderr_reader_;
  std::optional<std::string> stderr_captured_;
  std::uint64_t next_frame_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

class VideoCache {
 public:
  // `frame_budget_bytes` bounds the decoded frames kept; a frame larger than
  // the whole budget is still delivered, only not kept.
  explicit VideoCache(std::uint64_t frame_budget_bytes = kVideoFrameCacheBytes)
      : frames_(frame_budget_bytes) {}
  ~VideoCache();
  VideoCache(const VideoCache&) = delete;
  VideoCache& operator=(const VideoCache&) = delete;

  // The frame of the video named by `source` at `time_secs`, sampled at `fps`;
  // straight RGBA of the display size, shared read-only. The source must be a
  // regular file (FFmpeg would wait for ever on a FIFO): else MediaAsset with
  // "not a regular file". ffprobe and the decoders read the descriptor opened
  // for that check, never the path again.
  [[nodiscard]] std::expected<SharedImage, model::RenderError> frame_at(std::string_view source,
                                                                        bool loop,
                                                                        const AssetRoots& roots,
                                                                        double time_secs, double fps);

  // Observation for tests and benchmarks: decoder processes started so far,
  // and the processes now pooled.
  [[nodiscard]] std::uint64_t decoders_started() const;
  [[nodiscard]] std::size_t decoders_pooled() const;

 private:
  struct LockedDecoder {
    std::mutex mutex;
    std::unique_ptr<VideoDecoder> decoder;
  };
  struct Slot {
    std::string path;
    std::uint64_t fps_micros;
    std::shared_ptr<LockedDecoder> decoder;
  };
  struct FrameKey {
    std::string path;
    std::uint64_t fps_micros;
    std::uint64_t index;
    friend bool operator==(const FrameKey&, const FrameKey&) = default;
  };
  struct FrameKeyHash {
    std::size_t operator()(const FrameKey& key) const;
  };

  // `opened`: the descriptor of `path` that frame_at() checked.
  std::expected<std::shared_ptr<const VideoMetadata>, model::RenderError> metadata_for(
      const std::string& path, int opened);
  std::expected<std::shared_ptr<LockedDecoder>, model::RenderError> decoder_for(
      const std::string& path, int opened, std::uint64_t micros, std::uint64_t index,
      const VideoMetadata& metadata, double fps);
  SharedImage cached_frame(const FrameKey& key);
  void cache_frame(const FrameKey& key, SharedImage frame);

  mutable std::mutex metadata_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const VideoMetadata>> metadata_;

  mutable std::mutex pool_mutex_;
  std::list<Slot> pool_;  // least recently used first
  std::atomic<std::uint64_t> decoders_started_{0};

  mutable std::mutex frames_mutex_;
  base::ByteBudgetLru<FrameKey, SharedImage, FrameKeyHash> frames_;
};

}  // namespace orvane::media
