#include "render/video_writer.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "base/os_error.h"
#include "base/owned_names.h"
#include "base/utf8_text.h"
#include "media/audio_decoding.h"
#include "media/file_bytes.h"
#include "media/media_formats.h"
#include "model/white_space.h"
#include "render/ffmpeg_args.h"

namespace orvane::render {

using model::RenderError;

namespace {

bool valid_utf8(std::string_view text) { return !base::first_invalid_utf8(text).has_value(); }

std::string trim_ascii_and_unicode(std::string text) {
  // FFmpeg's messages end with a newline; trim White_Space at both ends.
  const std::string_view trimmed = model::trim_white_space(text);
  return std::string(trimmed);
}

// The last line of `output` that holds more than white space, trimmed; empty
// when there is none.
std::string last_nonempty_line(std::string_view output) {
  while (!output.empty()) {
    const std::size_t newline = output.rfind('\n');
    const std::string_view line =
        newline == std::string_view::npos ? output : output.substr(newline + 1);
    const std::string_view trimmed = model::trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
    output = newline == std::string_view::npos ? std::string_view{} : output.substr(0, newline);
  }
  return {};
}

}  // namespace

std::expected<base::TemporaryFile, RenderError> create_temporary_output(const std::string& target) {
  auto fail = [&target](const std::string& reason) {
    return std::unexpected(RenderError::image_encode(
        "Failed to create temporary output beside " + base::lossy_text(target) + ": " + reason));
  };
  std::string directory = ".";
  if (std::size_t slash = target.rfind('/'); slash != std::string::npos)
    directory = slash == 0 ? "/" : target.substr(0, slash);
  if (directory.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fail(base::os_error_text(errno));
    directory = directory == "." ? std::string(cwd) : std::string(cwd) + "/" + directory;
  }
  std::string suffix;
  if (auto ext = file_extension(target); ext && valid_utf8(*ext)) suffix = "." + std::string(*ext);
  // What a dead render left here goes first.
  base::sweep_dead_owners_now_and_then(directory);
  auto file = base::TemporaryFile::create(directory, base::owned_prefix(base::kRenderOutputPrefix), suffix);
  if (!file) return fail(file.error());
  return std::move(*file);
}

std::expected<std::vector<base::UniqueFd>, RenderError> open_audio_inputs(const RenderOptions& work) {
  std::vector<base::UniqueFd> inputs;
  for (const std::size_t i : encoder_audio_inputs(work)) {
    const std::string& src = work.audio_tracks[i].src;
    auto opened = media::open_sound_file(src);
    if (!opened) return std::unexpected(RenderError::media_asset(base::lossy_text(src), opened.error()));
    if (auto refused = media::unlisted_format_reason(opened->get(), src))
      return std::unexpected(RenderError::security_violation(base::lossy_text(src), std::move(*refused)));
    if (auto refused = media::sound_gap_refusal(src, opened->get())) return std::unexpected(std::move(*refused));
    inputs.push_back(std::move(*opened));
  }
  return inputs;
}

std::expected<FfmpegEncoder, RenderError> start_ffmpeg(const RenderOptions& work, std::size_t workers,
                                                      const std::vector<base::UniqueFd>& audio_inputs) {
  std::vector<std::string> sources;
  for (const std::size_t i : encoder_audio_inputs(work)) sources.push_back(work.audio_tracks[i].src);
  base::PassedFileNames input_names(sources);
  std::vector<std::string> argv = build_ffmpeg_args(work, input_names.names());
  argv.insert(argv.begin(), "ffmpeg");
  base::SpawnOptions spawn{base::Stdio::Pipe, base::Stdio::Null, base::Stdio::Pipe};
  for (const base::UniqueFd& input : audio_inputs) spawn.pass_fds.push_back(input.get());
  auto child = base::ChildProcess::spawn(argv, spawn);
  if (!child)
    return std::unexpected(RenderError::init("Failed to spawn FFmpeg: " +
                                             base::os_error_text(child.error()) +
                                             "\nIs ffmpeg installed?"));
  base::UniqueFd error_output = std::move(child->stderr_pipe());
  FfmpegEncoder encoder{std::move(input_names), std::move(*child),
                        base::StreamDrainer(std::move(error_output)), {}};
  if (workers == 0) {
    encoder.child.kill_and_wait();
    return std::unexpected(RenderError::init("Render concurrency must be greater than zero"));
  }
  encoder.input = std::move(encoder.child.stdin_pipe());
  if (!encoder.input) {
    encoder.child.kill_and_wait();
    return std::unexpected(RenderError::init("Failed to open FFmpeg stdin"));
  }
  base::enlarge_pipe(encoder.input.get());
  return encoder;
}

RenderError abandon_ffmpeg(FfmpegEncoder& encoder, RenderError error) {
  encoder.input.reset();
  encoder.child.kill_and_wait();
  // An FFmpeg that stopped reading (a size or option it refused, a full
  // disk) said why on its error output: the write error alone loses that.
  if (error.kind == RenderError::Kind::ImageEncode) {
    const std::string said = last_nonempty_line(base::lossy_text(encoder.drainer.finish().text));
    if (!said.empty()) error.reason += "; FFmpeg said: " + said;
  }
  return error;
}

std::expected<FfmpegOutcome, RenderError> wait_for_ffmpeg(base::ChildProcess& child,
                                                          base::StreamDrainer& drainer,
                                                          const RenderCallbacks& callbacks,
                                                          Clock::time_point start) {
  auto stop = [&child](RenderError error) {
    child.kill_and_wait();
    return std::unexpected(std::move(error));
  };
  if (callbacks.cancel && callbacks.cancel->load()) return stop(RenderError::cancelled());
  for (;;) {
    if (callbacks.timeout) {
      auto now = Clock::now();
      auto elapsed = now > start ? now - start : Clock::duration::zero();
      if (elapsed >= *callbacks.timeout) return stop(RenderError::timeout());
    }
    auto exited = child.try_wait();
    if (!exited)
      return stop(RenderError::image_encode("FFmpeg wait error: " + base::os_error_text(exited.error())));
    if (exited->has_value()) {
      auto drained = drainer.finish();
      if (drained.error != 0)
        return std::unexpected(RenderError::image_encode("FFmpeg stderr read error: " +
                                                         base::os_error_text(drained.error)));
      return FfmpegOutcome{**exited, std::move(drained.text)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // resumes after signals
    if (callbacks.cancel && callbacks.cancel->load()) return stop(RenderError::cancelled());
  }
}

RenderError ffmpeg_status_error(const FfmpegOutcome& outcome) {
  const auto code = outcome.status.code();
  const std::string status = code ? "Some(" + std::to_string(*code) + ")" : "None";
  return RenderError::image_encode("FFmpeg exited with non-zero status " + status + ": " +
                                   trim_ascii_and_unicode(base::lossy_text(outcome.error_output)));
}

std::expected<mode_t, RenderError> output_mode(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return base::new_file_mode();
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        RenderError::image_encode("Output path exists and is not a regular file: " + base::lossy_text(target)));
  }
  return st.st_mode & 0777;
}

std::expected<void, RenderError> replace_target(base::TemporaryFile& file,
                                                const std::string& target) {
  const std::string shown = base::lossy_text(target);
  // Looked at again: the target may have changed since the writer began.
  auto mode = output_mode(target);
  if (!mode) return std::unexpected(std::move(mode.error()));
  while (::fchmod(file.fd(), *mode) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(RenderError::image_encode("Failed to preserve output permissions for " + shown +
                                                     ": " + base::os_error_text(errno)));
  }
  while (::fsync(file.fd()) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(
        RenderError::image_encode("Failed to flush rendered output: " + base::os_error_text(errno)));
  }
  if (::rename(file.path().c_str(), target.c_str()) != 0)
    return std::unexpected(RenderError::image_encode("Failed to atomically replace " + shown + ": " +
                                                     base::os_error_text(errno)));
  file.keep();
  file.close();
  return {};
}

std::expected<void, RenderError> write_video_output(const RenderOptions& options,
                                                   FrameSource source) {
  const BufferPoolUse buffers;  // first: the frames' buffers are back when it ends
  if (auto mode = output_mode(options.output); !mode) return std::unexpected(std::move(mode.error()));
  // The temporary output and the working copy that names it.
  auto temporary = create_temporary_output(options.output);
  if (!temporary) return std::unexpected(temporary.error());
  RenderOptions work = clone_render_options(options);
  work.output = temporary->path();
  // The output size; the time-out and the event's time count from here.
  auto size = scaled_output_size(work.width, work.height, work.scale);
  if (!size) return std::unexpected(size.error());
  const Clock::time_point start = Clock::now();
  const FrameSourceStats before = source.stats ? source.stats() : FrameSourceStats{};
  // The options checked before FFmpeg starts.
  auto resolved_audio = validate_render_options(work);
  if (!resolved_audio) return std::unexpected(resolved_audio.error());
  if (auto stop = stop_requested(work.callbacks, start)) return std::unexpected(*stop);
  // FFmpeg opens the sources the sandbox resolved, not the text as written.
  for (std::size_t i = 0; i < work.audio_tracks.size(); ++i)
    work.audio_tracks[i].src = (*resolved_audio)[i];

  // FFmpeg and its inputs; the audio files' descriptors are closed here once
  // it has its own. A source drawn one frame at a time only needs the count
  // to be positive.
  auto audio_inputs = open_audio_inputs(work);
  if (!audio_inputs) return std::unexpected(std::move(audio_inputs.error()));
  const std::size_t workers = work.concurrency ? *work.concurrency : default_worker_count();
  auto encoder = start_ffmpeg(work, workers, *audio_inputs);
  audio_inputs->clear();
  if (!encoder) return std::unexpected(encoder.error());

  // The frames, in order, in FFmpeg's input format. Out of memory on the way
  // (the writer's own work; a frame's drawing reports its own), FFmpeg is
  // stopped like after any failed frame.
  std::expected<void, RenderError> piped;
  try {
    const PipelineContext context{work, start, source.draw, *size, input_pixel_format(work.codec)};
    const base::ScopedSigpipeBlock no_sigpipe;  // FFmpeg quitting early is an error, not a kill
    switch (source.flight) {
      case FrameFlight::kParallel: {
        // A pool of exactly `workers` threads, for this render only.
        std::unique_ptr<RenderPool> pool;
        try {
          pool = std::make_unique<RenderPool>(workers);
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception& e) {
          encoder->child.kill_and_wait();
          return std::unexpected(
              RenderError::init(std::string("Failed to build the render worker pool: ") + e.what()));
        }
        piped = render_frames_to_pipe(pool->arena(), work.frame_count, workers, context,
                                      encoder->input.get());
        break;
      }
      case FrameFlight::kOneAtATime:
        piped = render_frames_in_turn(work.frame_count, context, encoder->input.get());
        break;
    }
  } catch (const std::bad_alloc&) {
    piped = std::unexpected(out_of_memory_error());
  }
  // Closing the input ends FFmpeg's stream of frames.
  encoder->input.reset();
  if (!piped) return std::unexpected(abandon_ffmpeg(*encoder, std::move(piped.error())));
  auto outcome = wait_for_ffmpeg(encoder->child, encoder->drainer, work.callbacks, start);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->status.success()) return std::unexpected(ffmpeg_status_error(*outcome));

  // The finished render reported, with the growth of the source's counters.
  const FrameSourceStats after = source.stats ? source.stats() : FrameSourceStats{};
  auto growth = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
  emit_render_event(
      work.callbacks.on_event,
      RenderEvent{.backend = std::string(source_backend_name(source.backend)),
                  .elapsed_ms = elapsed_ms_since(start),
                  .fps = work.fps,
                  .frames = work.frame_count,
                  .width = size->width,
                  .height = size->height,
                  .cache_hits = growth(before.cache_hits, after.cache_hits),
                  .cache_misses = growth(before.cache_misses, after.cache_misses),
                  .browser_request_ms =
                      std::chrono::duration<double, std::milli>(
                          std::chrono::nanoseconds(growth(before.request_ns, after.request_ns)))
                          .count()});
  // The source, and with it the first-frame slot it shares, is released
  // before the output is put in place.
  source = FrameSource{};
  return replace_target(*temporary, options.output);
}

}  // namespace orvane::render
