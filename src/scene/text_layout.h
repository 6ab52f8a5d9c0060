// Text measurement and text-box layout with the real fonts and the shaper, outside
// any renderer: both work against the process-wide FontState
// (measurement_font_state()), where their font sources are resolved and cached.
#pragma once

#include "model/render_error.h"
#include "scene/font_file.h"
#include "scene/font_state.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The width of one line (|total advance|). Sizes outside (0, 4096] fail with Scene
// "text measurement font size must be between 0 and 4096".
[[nodiscard]] std::expected<float, model::RenderError> measure_text(std::string_view text,
                                                                     std::span<const std::string> fonts, float size);

// Picks the largest size, in half-pixel steps from font_size down to
// min_font_size, at which the wrapped lines fit the box; keeps the lines that fit
// and ends the last with "…" when text was cut and ellipsis is set.
[[nodiscard]] std::expected<TextBoxLayout, model::RenderError> layout_text_box(const TextBoxRequest& request);

// Feeds one piece of text to the line being built, finishing lines that would
// exceed `max_width` and breaking a too-wide line between grapheme clusters.
[[nodiscard]] std::expected<void, FontError> wrap_text_lines(std::vector<std::string>& lines, std::string& current,
                                                             std::string_view piece, std::span<const FontRef> fonts,
                                                             float size, float max_width);

// Ends `line` with "…", dropping trailing grapheme clusters until it fits `max_width`
// (an empty line becomes "…" alone).
[[nodiscard]] std::expected<void, FontError> truncate_with_ellipsis(std::string& line, std::span<const FontRef> fonts,
                                                                    float size, float max_width);

}  // namespace orvane::scene
