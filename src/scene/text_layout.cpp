#include "scene/text_layout.h"

#include "base/number_text.h"
#include "scene/emoji_text.h"
#include "scene/shaping_text.h"
#include "scene/text_unicode.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace orvane::scene {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

model::RenderError font_asset(FontError error) {
  return model::RenderError::font_asset(std::move(error.path), std::move(error.reason));
}

std::string_view without_trailing_line_ends(std::string_view piece) {
  while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
  return piece;
}

bool is_set(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

// Two neighbouring pieces of one text as one view.
std::string_view joined(std::string_view front, std::string_view back) {
  if (front.empty()) return back;
  assert(front.data() + front.size() == back.data() && "pieces are not neighbours");
  return {front.data(), front.size() + back.size()};
}

// What a wrap at one size needs. With `bounded`, whether the lines fit the box: n
// lines fit when n x pitch is at most the height + 0.01 and n is at most
// max_lines. Independently, `keep`: lines after that many are of no use and are
// not wrapped.
struct LineBudget {
  bool bounded = false;
  float pitch = 0;
  float room = 0;  // height + 0.01
  std::optional<std::uint32_t> max_lines;
  std::size_t keep = std::numeric_limits<std::size_t>::max();

  // Monotone: a count that does not fit is followed by none that does (a float
  // product with a positive pitch never decreases as the count grows).
  [[nodiscard]] bool allows(std::size_t lines) const {
    if (!bounded) return true;
    return static_cast<float>(lines) * pitch <= room && (!max_lines || lines <= *max_lines);
  }
  // Whether the wrap can stop: finished lines are never taken back, so the lines
  // so far are either too many or all that is needed.
  [[nodiscard]] bool settled(std::size_t lines) const { return lines >= keep || !allows(lines); }
};

// Lines as views into the text (at most `keep` of them), or nothing when they do
// not fit the budget.
using WrappedLines = std::optional<std::vector<std::string_view>>;

// Wraps the whole text at one size. `breaks` are the text's line-break opportunities.
std::expected<WrappedLines, model::RenderError> wrap_lines(std::string_view text,
                                                           std::span<const LineBreakOpportunity> breaks,
                                                           LineWidths& widths, float size, float max_width,
                                                           const LineBudget& budget, const std::atomic<bool>* cancel) {
  std::vector<std::string_view> lines;
  if (text.empty()) {
    lines.emplace_back();
    return lines;
  }
  auto width = [&](std::string_view line) -> std::expected<float, model::RenderError> {
    auto w = widths.width(line, size);
    if (!w) return std::unexpected(font_asset(std::move(w.error())));
    return *w;
  };
  // The line being built: always the piece of the text that ends where the next
  // piece starts (or empty).
  std::string_view current;

  // Feeds one piece to the current line, finishing lines that would be wider
  // than the box. False when the wrap can stop.
  auto feed = [&](std::string_view piece) -> std::expected<bool, model::RenderError> {
    const std::string_view candidate = joined(current, piece);
    auto candidate_width = width(candidate);
    if (!candidate_width) return std::unexpected(std::move(candidate_width.error()));
    if (*candidate_width <= max_width || current.empty()) {
      current = candidate;
    } else {
      lines.push_back(trim_end_white_space(current));
      current = trim_start_white_space(piece);
    }
    auto current_width = width(current);
    if (!current_width) return std::unexpected(std::move(current_width.error()));
    if (*current_width <= max_width) return true;

    // Too wide on its own: break between grapheme clusters, each line holding at
    // least one cluster.
    const std::string_view old = current;
    std::string_view buffer = old.substr(0, 0);
    const std::vector<std::size_t> bounds = grapheme_boundaries(old);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      if (is_set(cancel)) return std::unexpected(model::RenderError::cancelled());
      if (budget.settled(lines.size())) return false;
      const std::string_view cluster = old.substr(bounds[k], bounds[k + 1] - bounds[k]);
      if (!buffer.empty()) {
        auto joined_width = width(joined(buffer, cluster));
        if (!joined_width) return std::unexpected(std::move(joined_width.error()));
        if (*joined_width > max_width) {
          lines.push_back(buffer);
          buffer = cluster;
          continue;
        }
      }
      buffer = joined(buffer, cluster);
    }
    current = buffer;
    return true;
  };

  auto settle = [&]() -> WrappedLines {
    if (!budget.allows(lines.size())) return std::nullopt;
    if (lines.size() > budget.keep) lines.resize(budget.keep);
    return std::move(lines);
  };
  std::size_t previous = 0;
  for (const LineBreakOpportunity& opportunity : breaks) {
    if (is_set(cancel)) return std::unexpected(model::RenderError::cancelled());
    std::string_view piece = text.substr(previous, opportunity.offset - previous);
    previous = opportunity.offset;
    if (opportunity.mandatory) piece = without_trailing_line_ends(piece);
    auto fed = feed(piece);
    if (!fed) return std::unexpected(std::move(fed.error()));
    if (!*fed) return settle();
    if (opportunity.mandatory) {
      lines.push_back(trim_end_white_space(current));
      current = {};
    }
    if (budget.settled(lines.size())) return settle();
  }
  if (previous < text.size()) {
    auto fed = feed(text.substr(previous));
    if (!fed) return std::unexpected(std::move(fed.error()));
    if (!*fed) return settle();
  }
  if (!current.empty() || lines.empty()) lines.push_back(trim_end_white_space(current));
  return settle();
}

std::vector<std::string> owned(std::span<const std::string_view> lines) {
  return {lines.begin(), lines.end()};
}

// The width of `text` at `size` as drawing lays it out with `fonts`: each emoji
// cluster kEmojiAdvancePerSize x size, the runs of plain text between them shaped
// on their own (drawn_pieces); a text without emoji is shaped whole.
std::expected<float, FontError> drawn_width(std::string_view text, std::span<const FontRef> fonts, float size) {
  if (!may_hold_pictures(text)) return text_width(text, fonts, size);
  float width = 0.0f;
  for (const DrawnPiece& piece : drawn_pieces(text, fonts)) {
    if (piece.emoji) {
      width += kEmojiAdvancePerSize * size;
      continue;
    }
    auto run = text_width(piece.text, fonts, size);
    if (!run) return std::unexpected(std::move(run.error()));
    width += *run;
  }
  return width;
}

}  // namespace

std::expected<float, model::RenderError> measure_text(std::string_view text, std::span<const std::string> fonts,
                                                      float size) {
  if (!std::isfinite(size) || size <= 0 || size > kMaxMeasuredTextSize) {
    return std::unexpected(model::RenderError::scene("text measurement font size must be between 0 and 4096"));
  }
  auto resolved = load_font_source(measurement_font_state(), fonts);
  if (!resolved) return std::unexpected(font_asset(std::move(resolved.error())));
  if (resolved->empty()) {
    return std::unexpected(model::RenderError::scene("text measurement requires an explicit or system font"));
  }
  auto width = text_width(text, *resolved, size);
  if (!width) return std::unexpected(font_asset(std::move(width.error())));
  return *width;
}

bool is_drawn_as_picture(std::string_view cluster, std::span<const FontRef> fonts) {
  return has_emoji_code_point(cluster) || (has_emoji_character(cluster) && !has_glyphs_for(fonts, cluster));
}

std::vector<DrawnPiece> drawn_pieces(std::string_view text, std::span<const FontRef> fonts) {
  const std::vector<std::size_t> bounds = grapheme_boundaries(text);
  std::vector<DrawnPiece> pieces;
  std::size_t run_start = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::string_view cluster = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (!is_drawn_as_picture(cluster, fonts)) continue;
    const std::size_t picture = bounds[k] + text_before_emoji(cluster);
    if (run_start < picture) pieces.push_back({text.substr(run_start, picture - run_start), false});
    pieces.push_back({text.substr(picture, bounds[k + 1] - picture), true});
    run_start = bounds[k + 1];
  }
  if (run_start < text.size()) pieces.push_back({text.substr(run_start), false});
  return pieces;
}

bool may_hold_pictures(std::string_view text) { return has_emoji_code_point(text) || has_emoji_character(text); }

std::vector<FontRef> fonts_deciding_pictures(std::string_view text, FontState& state,
                                             std::span<const std::string> sources) {
  if (!has_emoji_character(text)) return {};
  auto loaded = load_font_source(state, sources);
  return loaded ? std::move(*loaded) : std::vector<FontRef>{};
}

std::expected<float, model::RenderError> drawn_advance(const DrawnPiece& piece, std::span<const std::string> fonts,
                                                       float size) {
  if (piece.emoji) return kEmojiAdvancePerSize * size;
  auto width = measure_text(piece.text, fonts, 1.0f);
  if (!width) return std::unexpected(std::move(width.error()));
  return *width * size;
}

std::expected<float, model::RenderError> measure_drawn_text(std::string_view text, std::span<const std::string> fonts,
                                                            float size) {
  const std::vector<FontRef> deciding = fonts_deciding_pictures(text, measurement_font_state(), fonts);
  float advance = 0.0f;
  for (const DrawnPiece& piece : drawn_pieces(text, deciding)) {
    auto piece_advance = drawn_advance(piece, fonts, size);
    if (!piece_advance) return std::unexpected(std::move(piece_advance.error()));
    advance += *piece_advance;
  }
  return advance;
}

std::expected<float, FontError> LineWidths::width(std::string_view text, float size) {
  auto found = unit_widths_.find(text);
  if (found == unit_widths_.end()) {
    auto unit = drawn_width(text, fonts_, 1.0f);
    if (!unit) return std::unexpected(std::move(unit.error()));
    found = unit_widths_.emplace(text, *unit).first;
  }
  return size * found->second;
}

std::expected<std::vector<std::string>, model::RenderError> wrap_text(std::string_view text, LineWidths& widths,
                                                                     float size, float max_width) {
  auto wrapped = wrap_lines(text, line_break_opportunities(text), widths, size, max_width, LineBudget{}, nullptr);
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  return owned(**wrapped);
}

std::size_t lines_shown(const TextBoxRequest& request, float size) {
  const float pitch = request.line_height * size;
  // Rows that fit, at least 1, saturating into an unsigned count. The search's
  // tolerance of 0.01 px applies here as well: a block the search found to fit is
  // never cut (at 1.2 x 25 px the pitch rounds to 30.000002, and 60 / pitch < 2).
  const float rows = std::floor((request.height + 0.01f) / pitch);
  std::size_t shown = rows >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())
                          ? std::numeric_limits<std::uint32_t>::max()
                          : static_cast<std::size_t>(std::max(rows, 1.0f));
  if (request.max_lines) shown = std::min<std::size_t>(shown, *request.max_lines);
  return shown;
}

std::expected<TextBoxFit, model::RenderError> fit_text_box(const TextBoxRequest& request, LineWidths& widths,
                                                           const std::atomic<bool>* cancel) {
  const std::vector<LineBreakOpportunity> breaks = line_break_opportunities(request.text);
  float size = request.font_size;
  for (;;) {
    if (is_set(cancel)) return std::unexpected(model::RenderError::cancelled());
    // At the minimum the search stops with whatever lines come out, of which the
    // box shows the first lines_shown (and the one after tells that text was cut).
    const bool last = size <= request.min_font_size + 0.01f;
    const LineBudget budget{.bounded = !last,
                            .pitch = request.line_height * size,
                            .room = request.height + 0.01f,
                            .max_lines = request.max_lines,
                            .keep = last ? lines_shown(request, size) + 1 : std::numeric_limits<std::size_t>::max()};
    // Every text wraps to at least one line: a size whose pitch is taller than the
    // box cannot fit and needs no wrapping.
    if (budget.allows(1)) {
      auto wrapped = wrap_lines(request.text, breaks, widths, size, request.width, budget, cancel);
      if (!wrapped) return std::unexpected(std::move(wrapped.error()));
      if (*wrapped) return TextBoxFit{size, owned(**wrapped)};
    }
    size = std::max(size - 0.5f, request.min_font_size);
  }
}

std::expected<void, FontError> truncate_with_ellipsis(std::string& line, std::span<const FontRef> fonts, float size,
                                                      float max_width) {
  line.resize(trim_end_white_space(line).size());
  for (;;) {
    std::string candidate = line;
    candidate += kEllipsis;
    auto width = drawn_width(candidate, fonts, size);
    if (!width) return std::unexpected(std::move(width.error()));
    if (*width <= max_width || line.empty()) {
      line = std::move(candidate);
      return {};
    }
    const std::vector<std::size_t> bounds = grapheme_boundaries(line);
    line.resize(bounds[bounds.size() - 2]);
  }
}

std::expected<TextBoxLayout, model::RenderError> layout_text_box(const TextBoxRequest& request,
                                                                 const std::atomic<bool>* cancel) {
  const std::pair<const char*, float> numbers[] = {
      {"x", request.x},
      {"y", request.y},
      {"width", request.width},
      {"height", request.height},
      {"font size", request.font_size},
      {"minimum font size", request.min_font_size},
      {"line height", request.line_height},
  };
  for (const auto& [label, value] : numbers) {
    if (!std::isfinite(value)) {
      return std::unexpected(model::RenderError::scene(std::string("text box ") + label + " must be finite, got " +
                                                       base::shortest(value)));
    }
  }
  if (request.width <= 0 || request.height <= 0) {
    return std::unexpected(model::RenderError::scene("text box width and height must be positive"));
  }
  if (request.font_size <= 0 || request.font_size > 4096) {
    return std::unexpected(model::RenderError::scene("text box font size must be between 0 and 4096"));
  }
  if (request.min_font_size <= 0 || request.min_font_size > request.font_size) {
    return std::unexpected(
        model::RenderError::scene("minimum font size must be positive and no larger than font size"));
  }
  if (request.line_height < 0.5f || request.line_height > 10) {
    return std::unexpected(model::RenderError::scene("text box line height multiplier must be between 0.5 and 10"));
  }
  if (request.max_lines && *request.max_lines == 0) {
    return std::unexpected(model::RenderError::scene("text box max lines must be at least one"));
  }
  auto fonts = load_font_source(measurement_font_state(), request.fonts);
  if (!fonts) return std::unexpected(font_asset(std::move(fonts.error())));
  if (fonts->empty()) {
    return std::unexpected(model::RenderError::scene("text box layout requires an explicit or system font"));
  }

  LineWidths widths(*fonts);
  auto fit = fit_text_box(request, widths, cancel);
  if (!fit) return std::unexpected(std::move(fit.error()));
  const float size = fit->font_size;
  std::vector<std::string> lines = std::move(fit->lines);

  const float pitch = request.line_height * size;
  const std::size_t shown = lines_shown(request, size);
  if (lines.size() > shown) {
    lines.resize(shown);
    if (request.ellipsis) {
      if (auto cut = truncate_with_ellipsis(lines.back(), *fonts, size, request.width); !cut) {
        return std::unexpected(font_asset(std::move(cut.error())));
      }
    }
  }

  const float block = static_cast<float>(lines.size()) * pitch;
  float v = 0;
  switch (request.vertical_align) {
    case VerticalAlign::Top: v = 0; break;
    case VerticalAlign::Center: v = std::max(request.height - block, 0.0f) * 0.5f; break;
    case VerticalAlign::Bottom: v = std::max(request.height - block, 0.0f); break;
  }
  float ascent = 0;
  for (const FontRef& font : *fonts) {
    ascent = std::max(ascent, font->ascender() * font->em_scale(size));
  }

  TextBoxLayout layout;
  layout.font_size = size;
  layout.line_height = pitch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto w = drawn_width(lines[i], *fonts, size);
    if (!w) return std::unexpected(font_asset(std::move(w.error())));
    float h = 0;
    switch (request.align) {
      case TextAlign::Start: h = 0; break;
      case TextAlign::Center: h = std::max(request.width - *w, 0.0f) * 0.5f; break;
      case TextAlign::End: h = std::max(request.width - *w, 0.0f); break;
    }
    layout.lines.push_back(
        {std::move(lines[i]), request.x + h, request.y + v + ascent + static_cast<float>(i) * pitch});
  }
  return layout;
}

}  // namespace orvane::scene
