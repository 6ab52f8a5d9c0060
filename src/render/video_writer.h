// The video writer: a temporary file beside the target, an FFmpeg child fed
// the frames of a frame source by the frame pipeline, the wait for FFmpeg, and
// on success the old target's permissions (a new target gets those of any new
// file), a flush and an atomic rename over the target. On every failure the
// temporary file is removed and the target is left as it was. Also the pieces
// the still writer shares.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "base/passed_file_names.h"
#include "base/process.h"
#include "base/temporary_file.h"
#include "model/render_error.h"
#include "render/frame_pipeline.h"
#include "render/render_options.h"

namespace orvane::render {

// Draws and encodes options.frame_count frames from `source`, as its flight
// says, and reports the RenderEvent with the source's label and the growth of
// its counters. Worker count: options.concurrency, else default_worker_count();
// 0 is refused. `source` is released once FFmpeg has exited, before the
// permission copy. A use of the buffer pools (BufferPoolUse): the last render
// to end trims them.
[[nodiscard]] std::expected<void, model::RenderError> write_video_output(
    const RenderOptions& options, FrameSource source);

// base::owned_prefix(base::kRenderOutputPrefix) + 6 random characters (+ "."
// + the target's extension) in the target's directory, made absolute, once
// base::sweep_dead_owners_now_and_then() has swept that directory. ImageEncode "Failed to create
// temporary output beside {target}: {reason}".
[[nodiscard]] std::expected<base::TemporaryFile, model::RenderError> create_temporary_output(
    const std::string& target);

// A started FFmpeg encoder: its error output drained on its own thread (so a
// talkative FFmpeg never blocks on a full pipe while frames are written) and
// its standard input, enlarged so a frame goes through in few kernel calls.
struct FfmpegEncoder {
  base::PassedFileNames input_names;  // of the audio inputs; outlives the child
  base::ChildProcess child;
  base::StreamDrainer drainer;
  base::UniqueFd input;
};

// The files of encoder_audio_inputs(work), opened and checked as sound files
// are (media::open_sound_file: regular files of at most 512 MiB), in input
// order: FFmpeg reads these descriptors, never the paths again, which may name
// a FIFO or a device by the time it starts. MediaAsset with the track's source
// and "not a regular file", "file of {n} bytes exceeds the limit of 536870912
// bytes" (or the system's error text) for the first that fails; SecurityViolation with the
// source and media::refused_format_reason() for a file whose content is a
// format outside the allowed list (media/media_formats.h); MediaAsset "no
// sound found within 16777216 bytes read" for a file FFmpeg would read on
// through without sound (media::sound_gap_refusal()).
[[nodiscard]] std::expected<std::vector<base::UniqueFd>, model::RenderError> open_audio_inputs(
    const RenderOptions& work);

// Starts FFmpeg with build_ffmpeg_args(work), passing `audio_inputs` (from
// open_audio_inputs(work); the caller may close its copies once this returns)
// under names that keep their tracks' extensions (base::PassedFileNames),
// and checks the worker count (`workers` 0: FFmpeg is killed and reaped, Init
// "Render concurrency must be greater than zero"). Init "Failed to spawn
// FFmpeg: {}\nIs ffmpeg installed?" or "Failed to open FFmpeg stdin".
[[nodiscard]] std::expected<FfmpegEncoder, model::RenderError> start_ffmpeg(
    const RenderOptions& work, std::size_t workers, const std::vector<base::UniqueFd>& audio_inputs);

// Ends an encoder whose frames failed: its input closed, FFmpeg killed and
// reaped. An ImageEncode error (a write that FFmpeg refused) gets FFmpeg's
// last line of error output appended as "; FFmpeg said: {}".
[[nodiscard]] model::RenderError abandon_ffmpeg(FfmpegEncoder& encoder, model::RenderError error);

struct FfmpegOutcome {
  base::ExitStatus status;
  std::string error_output;
};

// Polls FFmpeg every 10 ms until it exits, honouring the cancel flag and the
// time-out (FFmpeg is then killed and waited for), and collects the error
// output that `drainer` read.
[[nodiscard]] std::expected<FfmpegOutcome, model::RenderError> wait_for_ffmpeg(
    base::ChildProcess& child, base::StreamDrainer& drainer, const RenderCallbacks& callbacks,
    Clock::time_point start);

// ImageEncode "FFmpeg exited with non-zero status Some(1): {trimmed text}".
model::RenderError ffmpeg_status_error(const FfmpegOutcome& outcome);

// The permission bits the finished output gets. An existing target (symbolic
// links followed) must be a regular file, else ImageEncode "Output path exists
// and is not a regular file: {}": a rename over a FIFO or a device such as
// /dev/null would replace it with a regular file. A regular target's bits are
// kept, masked to 0777 (its set-user-ID, set-group-ID and sticky bits are not
// given to the new output); a target that cannot be looked at (none yet) gets
// those of any new file under the process umask. Every writer calls it before
// it writes anything, and replace_target() again.
[[nodiscard]] std::expected<mode_t, model::RenderError> output_mode(const std::string& target);

// output_mode() on the temporary file, fsync, rename over the target; the
// temporary file is kept only when the rename succeeded. Every writer, video or
// still, native or browser, ends here.
[[nodiscard]] std::expected<void, model::RenderError> replace_target(base::TemporaryFile& file,
                                                                    const std::string& target);

}  // namespace orvane::render
