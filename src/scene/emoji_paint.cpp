/*
 * Maps a text to a function pointer, runs that paint routine on a new square pixmap and turns the
 * premultiplied result into straight alpha. The routines build Design paths on the 100-unit grid
 * and pass them to fill or stroke, which finish the path and scale it by the pixmap width, so no
 * routine deals in pixel sizes. Shapes are painted in call order, so a later one covers an earlier
 * one and the order of calls is part of each picture. The function pointer is also the design's
 * identity: equality, hashing and the test for a design of its own all rest on it.
 */
#include "scene/emoji_paint.h"

#include "scene/canvas.h"
#include "scene/path.h"
#include "scene/shape_paths.h"
#include "scene/text_unicode.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>

namespace orvane::scene {
namespace {

// One design colour: #RRGGBB with an optional alpha byte.
PaintColor rgb(std::uint32_t hex, std::uint8_t alpha = 255) {
  // Each byte maps from 0..255 to 0..1, so 0xFFD600 becomes 1.0, about 0.839 and 0. Bits above the
  // low 24 of `hex` are ignored; alpha comes only from the second argument.
  return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
          static_cast<float>(hex & 0xff) / 255.0f, static_cast<float>(alpha) / 255.0f};
}

// A path in design units, built from a compact list of commands.
class Design {
 public:
  // Returning a reference lets calls be chained, and lets a temporary Design bind to the `Design&`
  // parameter of fill and stroke; it lives until that full expression ends.
  Design& M(float x, float y) { return b_.move_to(x, y), *this; }
  Design& L(float x, float y) { return b_.line_to(x, y), *this; }
  Design& C(float x1, float y1, float x2, float y2, float x, float y) {
    return b_.cubic_to(x1, y1, x2, y2, x, y), *this;
  }
  Design& Z() { return b_.close(), *this; }
  // A closed circle contour of four cubic quarter arcs, clockwise from the top.
  Design& circle(float cx, float cy, float r) {
    // Distance of the control points from the arc ends. circle(50, 50, 42) runs from (50, 8)
    // through (92, 50), (50, 92) and (8, 50) back to the top. It opens with its own move, so
    // several circles can share one path.
    const float k = r * kCircleKappa;
    M(cx, cy - r);
    C(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    C(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    C(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    C(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    return Z();
  }
  // Takes the four edges, not a width and height: rect(38, 76, 62, 81) is 24 wide and 5 high.
  Design& rect(float l, float t, float r, float b) { return M(l, t).L(r, t).L(r, b).L(l, b).Z(); }
  // A closed polygon through the points.
  Design& polygon(std::initializer_list<Point> points) {
    bool first = true;
    for (Point p : points) {
      first ? M(p.x, p.y) : L(p.x, p.y);
      first = false;
    }
    return Z();
  }
  // Moves the builder out, so a Design yields one path and must be built anew for a second
  // drawing.
  std::optional<Path> finish() { return std::move(b_).finish(); }

 private:
  PathBuilder b_;
};

Transform design_transform(const Pixmap& pixmap) {
  // Only the width is read, so the pixmap has to be square, as paint_emoji makes it. At 256 pixels
  // the scale is 2.56 and the grid's centre (50, 50) lands on pixel position 128.
  const float s = static_cast<float>(pixmap.width()) / 100.0f;
  return Transform::scale(s, s);
}

// A shape whose path cannot be built is skipped; the rest of the design is drawn.
void fill(Pixmap& pixmap, Design& design, PaintColor color, Point shadow = {}) {
  const std::optional<Path> path = design.finish();
  if (!path) return;
  fill_path(pixmap, *path, color, design_transform(pixmap) * Transform::translate(shadow.x, shadow.y));
}

void stroke(Pixmap& pixmap, Design& design, PaintColor color, float width) {
  const std::optional<Path> path = design.finish();
  if (!path) return;
  stroke_path(pixmap, *path, color, Stroke{width, 4.0f, LineCap::kButt, LineJoin::kMiter}, design_transform(pixmap));
}

// A filled shape drawn twice: first offset by `shadow` in `shadow_color`, then in place.
template <typename MakeDesign>
void fill_with_shadow(Pixmap& pixmap, MakeDesign make, Point shadow, PaintColor shadow_color, PaintColor color) {
  // The shape is made twice because finishing a Design consumes it. The shadow goes first so that
  // the shape covers all but its offset edge.
  Design shadow_design = make();
  fill(pixmap, shadow_design, shadow_color, shadow);
  Design design = make();
  fill(pixmap, design, color);
}

void paint_smiley(Pixmap& p) {
  fill(p, Design().circle(50, 50, 42), rgb(0xFFD600));
  fill(p, Design().circle(36, 42, 5).circle(64, 42, 5), rgb(0x424242));
  // The mouth is left open, so only the curve is stroked. With ends at y 60 and control points at
  // y 75 it dips to 71.25, and y grows downwards, which makes it a smile.
  stroke(p, Design().M(32, 60).C(40, 75, 60, 75, 68, 60), rgb(0x424242), 4.5f);
}

void paint_heart(Pixmap& p) {
  fill(p,
       Design().M(50, 85).C(15, 60, 5, 35, 18, 18).C(30, 5, 45, 12, 50, 24).C(55, 12, 70, 5, 82, 18)
           .C(95, 35, 85, 60, 50, 85).Z(),
       rgb(0xE51C23));
  // Alpha 160 lets the red below show through the highlight.
  stroke(p, Design().M(25, 22).C(28, 15, 35, 12, 42, 15), rgb(0xFFFFFF, 160), 3.5f);
}

void paint_high_voltage(Pixmap& p) {
  auto bolt = [] { return Design().polygon({{58, 5}, {20, 52}, {48, 52}, {38, 95}, {80, 42}, {52, 42}, {58, 5}}); };
  fill_with_shadow(p, bolt, {2, 2}, rgb(0xEF6C00), rgb(0xFFEB3B));
}

void paint_fire(Pixmap& p) {
  // Three flames, largest first; each smaller one leaves a rim of the one before it visible.
  fill(p,
       Design().M(50, 95).C(20, 95, 10, 70, 15, 52).C(18, 38, 30, 25, 38, 15).C(40, 26, 48, 32, 52, 25)
           .C(58, 14, 55, 8, 50, 5).C(65, 10, 88, 35, 85, 62).C(82, 82, 70, 95, 50, 95).Z(),
       rgb(0xFF4500));
  fill(p,
       Design().M(50, 93).C(28, 93, 22, 75, 26, 60).C(30, 48, 40, 38, 45, 28).C(47, 38, 54, 42, 58, 36)
           .C(65, 28, 62, 20, 57, 16).C(70, 22, 80, 45, 76, 68).C(73, 83, 65, 93, 50, 93).Z(),
       rgb(0xFF8C00));
  fill(p,
       Design().M(50, 90).C(36, 90, 32, 78, 35, 68).C(38, 58, 46, 50, 50, 40).C(54, 50, 62, 58, 65, 68)
           .C(68, 78, 64, 90, 50, 90).Z(),
       rgb(0xFFEB3B));
}

void paint_star(Pixmap& p) {
  auto star = [] {
    Design d;
    for (int i = 0; i < 10; ++i) {
      // Ten corners 36 degrees apart, starting straight up at -90, alternate between the outer and
      // inner radius. Corner 0 is (50, 6) and corner 1, at -54 degrees, is about (60.6, 35.4).
      const float angle = (-90.0f + 36.0f * static_cast<float>(i)) * (std::numbers::pi_v<float> / 180.0f);
      const float radius = i % 2 == 0 ? 44.0f : 18.0f;
      const float x = 50.0f + radius * std::cos(angle);
      const float y = 50.0f + radius * std::sin(angle);
      i == 0 ? d.M(x, y) : d.L(x, y);
    }
    // Z() gives a reference to the local; the lambda's deduced return type is a plain Design, so
    // the move builds the returned value from it and nothing refers to `d` afterwards.
    return std::move(d.Z());
  };
  fill_with_shadow(p, star, {1.5f, 1.5f}, rgb(0xF57F17), rgb(0xFFD700));
}

void paint_rocket(Pixmap& p) {
  fill(p, Design().polygon({{32, 68}, {15, 85}, {22, 74}, {8, 92}, {26, 78}, {32, 68}}), rgb(0xFF5722));
  fill(p, Design().polygon({{35, 50}, {18, 65}, {30, 75}, {45, 65}}), rgb(0xE53935));
  fill(p, Design().polygon({{50, 35}, {65, 18}, {75, 30}, {65, 45}}), rgb(0xE53935));
  // The body comes after the flame and fins to cover their inner edges, and before the nose and
  // window, which lie on top of it.
  fill(p, Design().M(85, 15).C(60, 18, 35, 40, 30, 70).L(70, 30).C(75, 25, 82, 18, 85, 15).Z(), rgb(0xF5F5FA));
  fill(p, Design().M(85, 15).C(78, 16, 70, 22, 66, 26).L(74, 34).C(78, 30, 84, 22, 85, 15).Z(), rgb(0xE53935));
  fill(p, Design().circle(58, 42, 8), rgb(0x26C6DA));
}

void paint_light_bulb(Pixmap& p) {
  fill(p,
       Design().M(35, 65).C(20, 55, 15, 35, 28, 20).C(40, 5, 60, 5, 72, 20).C(85, 35, 80, 55, 65, 65).L(65, 75)
           .L(35, 75).Z(),
       rgb(0xFFD600));
  fill(p, Design().rect(38, 76, 62, 81).rect(41, 83, 59, 88).rect(44, 90, 56, 94), rgb(0x9E9E9E));
  stroke(p, Design().M(44, 65).L(46, 45).L(54, 45).L(56, 65), rgb(0xFF8F00), 3);
}

void paint_robot(Pixmap& p) {
  // The stem starts at y 17, the lowest point of the circle (12 + 5), and ends at y 28, the top
  // edge of the head. Moving one part means moving the others.
  stroke(p, Design().circle(50, 12, 5).M(50, 17).L(50, 28), rgb(0x78909C), 4);
  fill(p, Design().rect(20, 28, 80, 80), rgb(0x90A4AE));
  fill(p, Design().rect(12, 42, 20, 60).rect(80, 42, 88, 60), rgb(0xB0BEC5));
  fill(p, Design().circle(36, 48, 6.5f).circle(64, 48, 6.5f), rgb(0x00E5FF));
  fill(p, Design().rect(32, 66, 68, 72), rgb(0x37474F));
}

// Variation selectors U+FE0E and U+FE0F at either end.
std::string_view trim_variation_selectors(std::string_view text) {
  static constexpr std::string_view kSelectors[] = {"\uFE0E", "\uFE0F"};
  // Repeats until a pass removes nothing, so runs of mixed selectors go too: with U+FE0F U+FE0E in
  // front, the first pass strips U+FE0F and the second U+FE0E. Selectors inside the text stay.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view selector : kSelectors) {
      if (text.starts_with(selector)) text.remove_prefix(selector.size()), changed = true;
      if (text.ends_with(selector)) text.remove_suffix(selector.size()), changed = true;
    }
  }
  return text;
}

using Painter = void (*)(Pixmap&);

Painter painter_for_code_point(char32_t c) {
  switch (c) {
    case U'\U0001F525': return paint_fire;
    case U'\U0001F680': return paint_rocket;
    case U'\U0001F4A1': return paint_light_bulb;
    case U'\U0001F916': return paint_robot;
    case U'\U0001F4AF': return paint_emoji_hundred_points;
    case U'\U0001F3AF': return paint_emoji_direct_hit;
    case U'\U0001F451': return paint_emoji_crown;
    case U'\U0001F4B0': return paint_emoji_money_bag;
    case U'\U0001F4C8': return paint_emoji_chart_increasing;
    case U'\U0001F3AC': return paint_emoji_clapper_board;
    case U'\U0001F6A8': return paint_emoji_police_car_light;
    case U'\U0001F44D': return paint_emoji_thumbs_up;
    case U'\U0001F48E': return paint_emoji_gem_stone;
    case U'\u26A1': return paint_high_voltage;
    case U'\u2764': return paint_heart;
    // Both code points give the same pointer, so their designs compare equal.
    case U'\u2B50':
    case U'\u2605': return paint_star;
    case U'\u2728': return paint_emoji_sparkles;
    // paint_smiley doubles as the "no design" answer, so a case returning it would still count as
    // unknown in has_emoji_design.
    default: return paint_smiley;
  }
}

Painter painter_for(std::string_view text) {
  text = trim_variation_selectors(text);
  if (text.empty()) return paint_smiley;
  std::size_t i = 0;
  const char32_t c = next_code_point(text, i);
  // One code point must use up the whole text. A thumbs up followed by a skin tone modifier leaves
  // bytes over and gets the smiley.
  if (i != text.size()) return paint_smiley;
  return painter_for_code_point(c);
}

}  // namespace

bool has_emoji_design(char32_t c) { return painter_for_code_point(c) != paint_smiley; }

void paint_emoji_hundred_points(Pixmap& p) {
  // The digit, two rings and two underlines form one stroked path; each move lifts the pen between
  // them.
  stroke(p,
         Design().M(18, 32).L(28, 22).L(28, 68).M(20, 68).L(36, 68).circle(50, 45, 16).circle(78, 45, 16)
             .M(14, 78).L(86, 78).M(14, 86).L(86, 86),
         rgb(0xE51C23), 5.5f);
}

void paint_emoji_direct_hit(Pixmap& p) {
  // Discs run from largest to smallest, each leaving a ring of the previous one; in another order
  // the small ones would be hidden.
  fill(p, Design().circle(50, 50, 42), rgb(0xE51C23));
  fill(p, Design().circle(50, 50, 30), rgb(0xFFFFFF));
  fill(p, Design().circle(50, 50, 18), rgb(0xE51C23));
  fill(p, Design().circle(50, 50, 8), rgb(0xFFD600));
}

void paint_emoji_crown(Pixmap& p) {
  fill(p, Design().polygon({{15, 75}, {12, 35}, {32, 50}, {50, 20}, {68, 50}, {88, 35}, {85, 75}}), rgb(0xFFC107));
  // The jewels sit on the crown's three peaks and reuse their coordinates, so both lists change
  // together.
  fill(p, Design().circle(12, 35, 4).circle(50, 20, 5).circle(88, 35, 4), rgb(0xE91E63));
}

void paint_emoji_money_bag(Pixmap& p) {
  fill(p,
       Design().M(50, 30).C(38, 30, 18, 45, 18, 70).C(18, 90, 35, 95, 50, 95).C(65, 95, 82, 90, 82, 70)
           .C(82, 45, 62, 30, 50, 30).Z(),
       rgb(0x4CAF50));
  // Reaches to y 31, one unit past the bag's top at 30, so the two shapes overlap without a gap.
  fill(p, Design().rect(40, 22, 60, 31), rgb(0xFFC107));
  stroke(p, Design().M(50, 46).L(50, 78), rgb(0xFFEB3B), 4);
}

void paint_emoji_chart_increasing(Pixmap& p) {
  stroke(p, Design().M(15, 15).L(15, 85).L(88, 85), rgb(0x78909C), 4);
  // The second move returns to the tip (82, 25) to draw the arrowhead's other arm.
  stroke(p, Design().M(20, 75).L(42, 55).L(58, 65).L(82, 25).L(68, 25).M(82, 25).L(82, 39), rgb(0x00C853), 5);
}

void paint_emoji_clapper_board(Pixmap& p) {
  fill(p, Design().rect(15, 35, 85, 85), rgb(0x263238));
  fill(p, Design().rect(12, 18, 88, 33), rgb(0xFFFFFF));
}

void paint_emoji_police_car_light(Pixmap& p) {
  // The dome peaks at y 40, not at its control points' 30, and its flat side meets the base at y
  // 70.
  fill(p, Design().M(25, 70).C(25, 30, 75, 30, 75, 70).Z(), rgb(0xF44336));
  fill(p, Design().rect(20, 70, 80, 86), rgb(0x616161));
}

void paint_emoji_thumbs_up(Pixmap& p) {
  fill(p,
       Design().M(25, 45).L(45, 45).L(48, 18).C(55, 18, 58, 30, 55, 45).L(80, 45).C(85, 45, 85, 55, 80, 58)
           .C(85, 58, 85, 68, 80, 70).C(85, 70, 85, 80, 75, 82).L(40, 82).L(25, 65).Z(),
       rgb(0xFFCA28));
}

void paint_emoji_gem_stone(Pixmap& p) {
  fill(p, Design().polygon({{25, 30}, {75, 30}, {88, 45}, {50, 88}, {12, 45}}), rgb(0x29B6F6));
  stroke(p, Design().M(12, 45).L(88, 45).M(38, 45).L(50, 88).M(62, 45).L(50, 88), rgb(0xFFFFFF, 200), 2);
}

void paint_emoji_sparkles(Pixmap& p) {
  // Control points close to the centre (45, 45) pull the sides inwards between the four tips.
  fill(p,
       Design().M(45, 10).C(48, 37, 53, 42, 80, 45).C(53, 48, 48, 53, 45, 80).C(42, 53, 37, 48, 10, 45)
           .C(37, 42, 42, 37, 45, 10).Z(),
       rgb(0xFFD600));
  fill(p, Design().circle(78, 25, 6).circle(22, 78, 4), rgb(0xFFEB3B));
}

std::uint32_t emoji_pixel_size(float size) {
  float r = std::round(size);  // half away from zero
  // Negated so that NaN, for which every comparison is false, also takes the minimum.
  if (!(r >= static_cast<float>(kMinEmojiPixels))) r = static_cast<float>(kMinEmojiPixels);
  // Must precede the cast: converting infinity or a float beyond the integer's range is undefined.
  if (r >= static_cast<float>(kMaxEmojiPixels)) return kMaxEmojiPixels;
  return static_cast<std::uint32_t>(r);
}

// Equal designs hold equal pointers and so hash alike. The value depends on function addresses and
// means nothing outside this process.
std::size_t EmojiDesign::hash() const noexcept { return std::hash<Painter>{}(paint_); }

EmojiDesign emoji_design(std::string_view text) { return EmojiDesign(painter_for(text)); }

std::optional<model::RgbaImage> paint_emoji(std::string_view text, std::uint32_t px) {
  return paint_emoji(emoji_design(text), px);
}

std::optional<model::RgbaImage> paint_emoji(EmojiDesign design, std::uint32_t px) {
  std::optional<Pixmap> pixmap = Pixmap::create(px, px);
  if (!pixmap) return std::nullopt;
  design.paint_(*pixmap);

  // Premultiplied to straight alpha, rounded to nearest.
  std::vector<std::uint8_t> bytes(pixmap->bytes().begin(), pixmap->bytes().end());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const unsigned a = bytes[i + 3];
    for (std::size_t k = 0; k < 3; ++k) {
      // Adding half of alpha before dividing rounds to nearest: channel 64 at alpha 128 gives
      // (16320 + 64) / 128 = 128. Zero alpha is handled apart to avoid dividing by zero, and the
      // cap holds a channel greater than its alpha to 255 instead of letting the cast wrap.
      bytes[i + k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (bytes[i + k] * 255u + a / 2) / a));
    }
  }
  auto image = model::RgbaImage::from_bytes(px, px, std::move(bytes));
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace orvane::scene
