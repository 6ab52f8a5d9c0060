// Text measurement and text-box layout with the real fonts and the shaper, outside
// any renderer: both work against the process-wide FontState
// (measurement_font_state()), where their font sources are resolved and cached.
#pragma once

#include "model/render_error.h"
#include "scene/font_file.h"
#include "scene/font_state.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::scene {

enum class TextAlign : std::uint8_t { Start = 0, Center = 1, End = 2 };
enum class VerticalAlign : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

struct TextBoxRequest {
  std::string text;                // line feeds and other mandatory breaks end lines
  std::vector<std::string> fonts;  // the default font is appended after them
  float x = 0, y = 0;              // top-left corner of the box
  float width = 0, height = 0;
  float font_size = 0;      // tried first
  float min_font_size = 0;  // the smallest size the search may reach
  float line_height = 1.2f;  // multiplier: line pitch = multiplier x font size
  std::optional<std::uint32_t> max_lines;
  bool ellipsis = true;
  TextAlign align = TextAlign::Start;
  VerticalAlign vertical_align = VerticalAlign::Top;
};

struct TextBoxLine {
  std::string text;
  float x = 0;  // pen start
  float y = 0;  // baseline
};

struct TextBoxLayout {
  std::vector<TextBoxLine> lines;  // top to bottom
  float font_size = 0;
  float line_height = 0;  // pitch in pixels at font_size
};

// The largest font size text measurement takes.
inline constexpr float kMaxMeasuredTextSize = 4096.0f;

// The width of one line (|total advance|). Sizes outside (0, 4096] fail with Scene
// "text measurement font size must be between 0 and 4096".
[[nodiscard]] std::expected<float, model::RenderError> measure_text(std::string_view text,
                                                                     std::span<const std::string> fonts, float size);

// Whether one grapheme cluster is drawn by the emoji painter when set with `fonts`
// (a resolved font list; the font of last resort comes after it): a cluster
// holding a code point of has_emoji_code_point, or an emoji character
// (has_emoji_character) that no font has glyphs for (has_glyphs_for), which would
// otherwise show the missing-glyph box.
[[nodiscard]] bool is_drawn_as_picture(std::string_view cluster, std::span<const FontRef> fonts);

// A stretch of a text as drawing lays it along its pen line: a run of plain text,
// or one emoji cluster (is_drawn_as_picture), drawn by the emoji painter.
struct DrawnPiece {
  std::string_view text;
  bool emoji = false;
};

// The pieces of `text` set with `fonts`, in text order: the runs of plain text
// between its emoji clusters, and each emoji cluster on its own, less the text it
// starts with (text_before_emoji: the "a" of "a🏻" is text). Views into `text`.
[[nodiscard]] std::vector<DrawnPiece> drawn_pieces(std::string_view text, std::span<const FontRef> fonts);

// Whether `text` may hold an emoji cluster, whatever the fonts: a code point of
// has_emoji_code_point or an emoji character (has_emoji_character). Text without one
// is one piece of plain text.
[[nodiscard]] bool may_hold_pictures(std::string_view text);

// The fonts that decide which clusters of `text` are pictures: `sources` resolved
// in `state` where the text holds an emoji character (only those ask the fonts);
// otherwise, or where a source cannot be resolved, none (the font of last resort
// alone decides; the error is the first plain piece's to report, as it is set in
// the fonts).
[[nodiscard]] std::vector<FontRef> fonts_deciding_pictures(std::string_view text, FontState& state,
                                                           std::span<const std::string> sources);

// How far drawing moves the pen over a piece at `size`: an emoji cluster
// kEmojiAdvancePerSize x size; a run of plain text its measure_text width at size
// 1, times size (shaping is unhinted, so widths grow with the size, and a size
// beyond measure_text's limit is measured alike). Fails as measure_text at size 1.
inline constexpr float kEmojiAdvancePerSize = 1.08f;
[[nodiscard]] std::expected<float, model::RenderError> drawn_advance(const DrawnPiece& piece,
                                                                     std::span<const std::string> fonts, float size);

// How far text drawing moves the pen over `text` set with `fonts`: the drawn_advance
// of its pieces added up. Fails as drawn_advance; fonts that cannot be resolved
// decide no picture (the font of last resort alone does) and fail the first piece
// of plain text.
[[nodiscard]] std::expected<float, model::RenderError> measure_drawn_text(std::string_view text,
                                                                          std::span<const std::string> fonts,
                                                                          float size);

// Picks the largest size, in half-pixel steps from font_size down to
// min_font_size, at which the wrapped lines fit the box; keeps the lines that fit
// and ends the last with "…" when text was cut and ellipsis is set. Once `cancel`
// is set (it may be null) the call stops within a few milliseconds with Cancelled.
[[nodiscard]] std::expected<TextBoxLayout, model::RenderError> layout_text_box(
    const TextBoxRequest& request, const std::atomic<bool>* cancel = nullptr);

// Widths of texts at any size, each distinct text shaped once, as drawing lays them
// out: an emoji cluster counts kEmojiAdvancePerSize x size, the runs between emoji
// are shaped on their own. The shaper works in font units without hinting, so a
// text's advance at size s is s times its advance at size 1, and only that is kept. Texts are kept by view: every text measured
// must outlive the LineWidths, as the pieces of the one text a layout wraps do.
// One thread at a time.
class LineWidths {
 public:
  // `fonts` must outlive the LineWidths.
  explicit LineWidths(std::span<const FontRef> fonts) : fonts_(fonts) {}

  // size x the width of `text` at size 1; the font error of shape_text.
  [[nodiscard]] std::expected<float, FontError> width(std::string_view text, float size);
  // How many distinct texts have been shaped.
  [[nodiscard]] std::size_t shaped() const { return unit_widths_.size(); }

 private:
  std::span<const FontRef> fonts_;
  std::unordered_map<std::string_view, float> unit_widths_;
};

// The whole text wrapped at one size into lines no wider than `max_width` (a line
// of one grapheme cluster may be wider), each without trailing white space.
// Mandatory breaks end lines; a too-wide line is broken between grapheme clusters.
// Font errors fail as FontAsset.
[[nodiscard]] std::expected<std::vector<std::string>, model::RenderError> wrap_text(std::string_view text,
                                                                                    LineWidths& widths, float size,
                                                                                    float max_width);

// How many lines a text box shows at a size: as many pitches as the height holds
// (at least one), at most max_lines.
[[nodiscard]] std::size_t lines_shown(const TextBoxRequest& request, float size);

struct TextBoxFit {
  float font_size = 0;
  // The lines of wrap_text at font_size. A text cut at min_font_size is wrapped
  // no further than one line past lines_shown.
  std::vector<std::string> lines;
};

// The size search of layout_text_box on a request that passed its checks: the
// first of font_size, font_size - 0.5, ... (never below min_font_size) at which the
// lines that wrap_text gives number at most max_lines and their pitches add up to
// at most height + 0.01, or min_font_size when none does. The result is that of
// wrapping at every step in turn; steps that cannot fit are given up as soon as
// more lines are finished than fit (a wrap never takes a line back). Fails with
// FontAsset, or with Cancelled once `cancel` is set.
[[nodiscard]] std::expected<TextBoxFit, model::RenderError> fit_text_box(const TextBoxRequest& request,
                                                                         LineWidths& widths,
                                                                         const std::atomic<bool>* cancel = nullptr);

// Ends `line` with "…", dropping trailing grapheme clusters until it fits `max_width`
// (an empty line becomes "…" alone).
[[nodiscard]] std::expected<void, FontError> truncate_with_ellipsis(std::string& line, std::span<const FontRef> fonts,
                                                                    float size, float max_width);

}  // namespace orvane::scene
