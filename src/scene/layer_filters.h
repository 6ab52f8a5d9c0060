// The fifteen layer filters: validation of their parameters and their per-pixel maths
// on a premultiplied RGBA layer surface, applied in place.
//
// Per-pixel kinds (brightness, grayscale, contrast, saturation, hue rotation, invert,
// tint) and the row kinds (vignette, blur) run on the data-parallel pool of the calling
// thread, or the process-wide pool outside one; the others run on the calling thread.
// Every chunk touches only its own bytes, so results do not depend on the split.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "model/render_error.h"
#include "model/scene_node.h"
#include "scene/pixmap.h"

namespace orvane::scene {

// Checks `filter` and applies it to `surface`. A parameter out of range fails with a
// Scene error before any pixel is touched; a filter with nothing to do succeeds
// without touching the surface.
[[nodiscard]] std::expected<void, model::RenderError> apply_filter(Pixmap& surface,
                                                                   const model::LayerFilter& filter);

// Bilinear sample of one channel (0..3) of an RGBA image at (x, y) in pixel-index
// coordinates; 0 outside 0..width-1 x 0..height-1 (the last row and column included).
[[nodiscard]] float sample_bilinear(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> pixels, int channel, float x,
                                    float y);

}  // namespace orvane::scene
