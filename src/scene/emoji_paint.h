// The procedural emoji painter: 17 flat vector designs on a 100 x 100 grid (fire,
// rocket, heart, star, ...) scaled to the wanted pixel size, and a smiley for every
// other text. No colour-emoji font is involved. Pure; called by emoji drawing
// (emoji_draw.h), which caches the rasters.
#pragma once

#include "model/rgba_image.h"
#include "scene/pixmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::scene {

inline constexpr std::uint32_t kMinEmojiPixels = 8;
inline constexpr std::uint32_t kMaxEmojiPixels = 1024;

// The painted size for a node size: rounded half away from zero, clamped to 8..1024
// (NaN and sizes below 8 give 8).
[[nodiscard]] std::uint32_t emoji_pixel_size(float size);

// One of the painter's designs. Texts drawn alike have equal designs: every
// unknown text has the smiley's, and the two stars share one.
class EmojiDesign {
 public:
  friend bool operator==(const EmojiDesign&, const EmojiDesign&) = default;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  friend EmojiDesign emoji_design(std::string_view text);
  friend std::optional<model::RgbaImage> paint_emoji(EmojiDesign design, std::uint32_t px);
  using Painter = void (*)(Pixmap&);
  explicit EmojiDesign(Painter paint) : paint_(paint) {}
  Painter paint_;
};

// The design matching `text` (variation selectors U+FE0E and U+FE0F at either end
// are ignored; anything but one known code point gets the smiley).
[[nodiscard]] EmojiDesign emoji_design(std::string_view text);

// A px x px straight-alpha raster of `design`, or of the design matching `text`.
// Nothing when the raster cannot be made.
[[nodiscard]] std::optional<model::RgbaImage> paint_emoji(EmojiDesign design, std::uint32_t px);
[[nodiscard]] std::optional<model::RgbaImage> paint_emoji(std::string_view text, std::uint32_t px);

// Whether `c` alone has a design of its own (not the smiley).
[[nodiscard]] bool has_emoji_design(char32_t c);

// The designs that have names of their own, each drawn into a px x px pixmap under the
// design transform (scale px / 100).
void paint_emoji_hundred_points(Pixmap& pixmap);
void paint_emoji_direct_hit(Pixmap& pixmap);
void paint_emoji_crown(Pixmap& pixmap);
void paint_emoji_money_bag(Pixmap& pixmap);
void paint_emoji_chart_increasing(Pixmap& pixmap);
void paint_emoji_clapper_board(Pixmap& pixmap);
void paint_emoji_police_car_light(Pixmap& pixmap);
void paint_emoji_thumbs_up(Pixmap& pixmap);
void paint_emoji_gem_stone(Pixmap& pixmap);
void paint_emoji_sparkles(Pixmap& pixmap);

}  // namespace orvane::scene
