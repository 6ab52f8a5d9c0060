// Drawing of Emoji nodes (and of the emoji clusters inside text): the procedural
// painter's raster for (design, pixel size), painted once and kept in one
// process-wide cache held to a byte budget, placed into the node's size x size box.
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

// Bytes of painted rasters the process-wide cache keeps; beyond it the least
// recently used go. Sixteen rasters of the largest size (1024 x 1024), hundreds
// of the usual ones.
inline constexpr std::uint64_t kEmojiRasterCacheBytes = std::uint64_t{64} << 20;

// The painted raster of `text` at `px` x `px`, from the process-wide cache or painted
// (outside the cache lock) and stored there. Texts drawn with the same design share
// one entry per size. Nothing when the painter gives nothing; then nothing is cached.
// Thread-safe.
[[nodiscard]] EmojiRaster cached_emoji_raster(std::string_view text, std::uint32_t px);

// Number of rasters in the process-wide cache, and the bytes they are counted at.
[[nodiscard]] std::size_t emoji_cache_size();
[[nodiscard]] std::uint64_t emoji_cache_bytes();

// The scale an emoji box `size` pixels wide is painted at under a transform whose
// shown scale is `s`: s, except that an enlargement stops where the box reaches the
// painter's largest raster, kMaxEmojiPixels (never below 1): past it a larger
// raster gains nothing but resampling work, and the transform enlarges the rest.
[[nodiscard]] float emoji_paint_scale(float size, float s);

// The Emoji case of node drawing. `opacity` is the inherited opacity. The raster is
// painted at the size the box is shown at (the box times
// emoji_paint_scale(size, shown_scale(transform))), placed under the transform with
// that scale taken out; a box larger than that is enlarged by the transform.
[[nodiscard]] std::expected<void, model::RenderError> draw_emoji_node(Pixmap& pixmap, const model::Emoji& node,
                                                                      const Transform& transform,
                                                                      RenderContext& context, float opacity);

}  // namespace orvane::scene
