// The native video writer: a temporary file beside the target, an FFmpeg child
// fed raw RGBA frames by the frame pipeline, the wait for FFmpeg, and on
// success the old target's permissions, a flush and an atomic rename over the
// target. On every failure the temporary file is removed and the target is
// left as it was. Also the pieces the browser video writer shares.
#pragma once

#include <expected>
#include <string>

#include "base/process.h"
#include "base/temporary_file.h"
#include "model/render_error.h"
#include "render/frame_pipeline.h"
#include "render/render_options.h"

namespace orvane::render {

// Draws and encodes options.frame_count frames. `draw` is released once FFmpeg
// has exited, before the permission copy.
[[nodiscard]] std::expected<void, model::RenderError> write_video_output(
    const RenderOptions& options, FrameDrawer draw);

// ".orvane-render-" + 6 random characters (+ "." + the target's extension)
// in the target's directory, made absolute. ImageEncode "Failed to create
// temporary output beside {target}: {reason}".
[[nodiscard]] std::expected<base::TemporaryFile, model::RenderError> create_temporary_output(
    const std::string& target);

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

// The target's permission bits when it exists, fsync, rename over the target;
// the temporary file is kept only when the rename succeeded.
[[nodiscard]] std::expected<void, model::RenderError> replace_target(base::TemporaryFile& file,
                                                                    const std::string& target);

}  // namespace orvane::render
