// The native backend of one render: the rasterizer state with its media
// caches, and the frame source that the still and video writers draw from,
// which takes frame 0's nodes from the driver's slot and asks the composition
// for every other frame before rasterizing.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "model/video_config.h"
#include "render/first_frame_slot.h"
#include "render/frame_pipeline.h"
#include "scene/native_renderer.h"

namespace orvane::render {

// A renderer with empty caches, the image-cache budget, the asset roots and a pool
// of SVG renderer programs (none runs until an SVG document is rendered).
[[nodiscard]] std::expected<std::unique_ptr<scene::NativeRenderer>, model::RenderError>
make_native_backend(std::uint64_t image_cache_bytes, std::optional<std::vector<std::string>> roots);

// Draws composition frames at config.width x config.height. The references
// (and `cancel`, which may be null) must outlive the drawer. A composition
// error becomes Frame with the frame number and the composition error's
// message as reason. Once `cancel` is set, drawing stops between nodes and
// within work that can run long (Cancelled).
FrameDrawer native_frame_drawer(scene::NativeRenderer& renderer,
                                const composition::FrameRenderer& frames,
                                SharedFirstFrameSlot slot, model::VideoConfig config,
                                const std::atomic<bool>* cancel = nullptr);

// native_frame_drawer() drawn in parallel, by default on every available
// processor; the render event is labelled "native" and reports no cache
// counters.
[[nodiscard]] FrameSource native_frame_source(scene::NativeRenderer& renderer,
                                              const composition::FrameRenderer& frames,
                                              SharedFirstFrameSlot slot, model::VideoConfig config,
                                              const std::atomic<bool>* cancel = nullptr);

}  // namespace orvane::render
