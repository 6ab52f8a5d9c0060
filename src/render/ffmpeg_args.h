// The argument list of the FFmpeg encoder child: raw frames on standard input
// (yuv420p for the codecs that encode yuv420p, else RGBA), one input per audio track that overlaps the rendered stretch of the
// timeline, the filter graph that trims, retimes, shapes and mixes them (or,
// for GIF, builds a palette), the video encoder by codec and hardware
// acceleration, the duration and the output path. Called once per render by
// the video writers, after validate_render_options accepted the options.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/render_options.h"

namespace orvane::render {

// The pixel format of the raw frames on FFmpeg's standard input.
enum class InputPixelFormat { Rgba, Yuv420p };

// Yuv420p for the codecs whose encoder arguments ask for yuv420p (H.264,
// H.265, VP9 and AV1, with any acceleration): the frame workers convert each
// frame in parallel, and FFmpeg reads fewer bytes and converts nothing. RGBA
// for ProRes (yuv422p10le) and GIF (palette built from RGB).
[[nodiscard]] InputPixelFormat input_pixel_format(VideoCodec codec);

// The text of `ffmpeg -hide_banner -encoders` (standard output only, invalid
// UTF-8 replaced), run at most once per process, the first time a caller asks;
// empty when the program cannot be started. Concurrent first callers wait for
// the one probe.
const std::string& ffmpeg_encoders();

// Runs the probe now (no caching); what ffmpeg_encoders() stores.
std::string probe_ffmpeg_encoders();

// The audio tracks that become inputs of the encoder (those overlapping the
// rendered stretch of the timeline), as indices into options.audio_tracks, in
// input order. FFmpeg reads the k-th from its k-th passed descriptor: the
// writer opens and checks each file and passes the descriptor, so the paths
// are never opened again.
std::vector<std::size_t> encoder_audio_inputs(const RenderOptions& options);

// The arguments, without the program name. Never fails. FFmpeg opens the k-th
// audio input by `audio_input_names[k]` (a base::PassedFileNames name of the
// k-th passed descriptor), or by base::passed_fd_path(k) where no name is
// given. The encoder listing is asked for only when the choice depends on it:
// AV1 (libsvtav1 or libaom-av1) and H.264/H.265 with HwAccel::Auto
// (VideoToolbox only where the listing has h264_videotoolbox, else the
// software encoders).
std::vector<std::string> build_ffmpeg_args(const RenderOptions& options,
                                           std::span<const std::string> audio_input_names = {});
std::vector<std::string> build_ffmpeg_args(const RenderOptions& options,
                                           const std::function<std::string_view()>& encoders,
                                           std::span<const std::string> audio_input_names = {});

// The volume envelope expression of one track (without quotes), for a window
// starting at `window_start` seconds.
std::string volume_expression(const model::AudioTrack& track, double window_start);

}  // namespace orvane::render
