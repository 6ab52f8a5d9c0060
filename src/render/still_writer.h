// The still-image writers: one frame drawn, scaled and saved as PNG, JPEG or
// WebP. The image goes through a temporary file beside the target that then
// replaces it, so a failed encode never destroys an existing file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "model/render_error.h"
#include "model/rgba_image.h"
#include "render/frame_pipeline.h"
#include "render/render_config.h"
#include "render/render_options.h"

namespace orvane::render {

// Draws `frame` at width x height, brings it to the scaled size, checks the
// cancel flag and time-out on entry and before writing, writes the file and
// reports ProgressEvent (1, 1, frame). A target that is not a regular file is
// refused before drawing (output_mode); running out of memory fails with
// out_of_memory_error(frame). A use of the buffer pools (BufferPoolUse): the
// last render to end trims them.
[[nodiscard]] std::expected<void, model::RenderError> write_still_image(
    const FrameDrawer& draw, std::uint32_t width, std::uint32_t height, const std::string& output,
    double scale, OutputCodec format, const RenderCallbacks& callbacks, std::uint32_t frame);

// The file bytes of a premultiplied frame. PNG and WebP (lossless) store
// straight alpha, so the colours are un-premultiplied first; JPEG keeps the
// colour bytes as drawn and drops alpha (the frame over black).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_still(
    const model::RgbaImage& premultiplied, OutputCodec format);

}  // namespace orvane::render
