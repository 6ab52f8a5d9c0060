// Drawing of Emoji nodes (and of the emoji clusters inside text): the procedural
// painter's raster for (text, pixel size), painted once per process and kept in
// one process-wide cache, placed into the node's size x size box.
#pragma once

#include "model/render_error.h"
#include "model/rgba_image.h"
#include "model/scene_node.h"
#include "scene/native_renderer.h"
#include "scene/pixmap.h"
#include "scene/transform.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace orvane::scene {

using EmojiRaster = std::shared_ptr<const model::RgbaImage>;

// The painted raster of `text` at `px` x `px`, from the process-wide cache or painted
// (outside the cache lock) and stored there. Nothing when the painter gives nothing;
// then nothing is cached.
[[nodiscard]] EmojiRaster cached_emoji_raster(std::string_view text, std::uint32_t px);

// Number of rasters in the process-wide cache.
[[nodiscard]] std::size_t emoji_cache_size();

// The Emoji case of node drawing. `opacity` is the inherited opacity.
[[nodiscard]] std::expected<void, model::RenderError> draw_emoji_node(Pixmap& pixmap, const model::Emoji& node,
                                                                      const Transform& transform,
                                                                      RenderContext& context, float opacity);

}  // namespace orvane::scene
