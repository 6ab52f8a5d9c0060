#include "scene/text_layout.h"

#include "base/number_text.h"
#include "scene/shaping_text.h"
#include "scene/text_unicode.h"

#include <algorithm>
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

// Wraps the whole text at one size into lines.
std::expected<std::vector<std::string>, FontError> wrap_all(std::string_view text, std::span<const FontRef> fonts,
                                                            float size, float max_width) {
  std::vector<std::string> lines;
  if (text.empty()) {
    lines.emplace_back();
    return lines;
  }
  std::string current;
  std::size_t previous = 0;
  for (const LineBreakOpportunity& opportunity : line_break_opportunities(text)) {
    std::string_view piece = text.substr(previous, opportunity.offset - previous);
    previous = opportunity.offset;
    if (opportunity.mandatory) piece = without_trailing_line_ends(piece);
    if (auto wrapped = wrap_text_lines(lines, current, piece, fonts, size, max_width); !wrapped) {
      return std::unexpected(std::move(wrapped.error()));
    }
    if (opportunity.mandatory) {
      lines.emplace_back(trim_end_white_space(current));
      current.clear();
    }
  }
  if (previous < text.size()) {
    if (auto wrapped = wrap_text_lines(lines, current, text.substr(previous), fonts, size, max_width); !wrapped) {
      return std::unexpected(std::move(wrapped.error()));
    }
  }
  if (!current.empty() || lines.empty()) lines.emplace_back(trim_end_white_space(current));
  return lines;
}

}  // namespace

std::expected<float, model::RenderError> measure_text(std::string_view text, std::span<const std::string> fonts,
                                                      float size) {
  if (!std::isfinite(size) || size <= 0 || size > 4096) {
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

std::expected<void, FontError> wrap_text_lines(std::vector<std::string>& lines, std::string& current,
                                               std::string_view piece, std::span<const FontRef> fonts, float size,
                                               float max_width) {
  std::string candidate = current;
  candidate += piece;
  auto candidate_width = text_width(candidate, fonts, size);
  if (!candidate_width) return std::unexpected(std::move(candidate_width.error()));
  if (*candidate_width <= max_width || current.empty()) {
    current = std::move(candidate);
  } else {
    lines.emplace_back(trim_end_white_space(current));
    current = std::string(trim_start_white_space(piece));
  }

  auto width = text_width(current, fonts, size);
  if (!width) return std::unexpected(std::move(width.error()));
  if (*width <= max_width) return {};

  // Too wide on its own: break between grapheme clusters, each line holding at
  // least one cluster.
  const std::string old = std::move(current);
  std::string buffer;
  const std::vector<std::size_t> bounds = grapheme_boundaries(old);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::string_view cluster = std::string_view(old).substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (!buffer.empty()) {
      std::string joined = buffer;
      joined += cluster;
      auto joined_width = text_width(joined, fonts, size);
      if (!joined_width) return std::unexpected(std::move(joined_width.error()));
      if (*joined_width > max_width) {
        lines.push_back(std::move(buffer));
        buffer = std::string(cluster);
        continue;
      }
      buffer = std::move(joined);
      continue;
    }
    buffer += cluster;
  }
  current = std::move(buffer);
  return {};
}

std::expected<void, FontError> truncate_with_ellipsis(std::string& line, std::span<const FontRef> fonts, float size,
                                                      float max_width) {
  line.resize(trim_end_white_space(line).size());
  for (;;) {
    std::string candidate = line;
    candidate += kEllipsis;
    auto width = text_width(candidate, fonts, size);
    if (!width) return std::unexpected(std::move(width.error()));
    if (*width <= max_width || line.empty()) {
      line = std::move(candidate);
      return {};
    }
    const std::vector<std::size_t> bounds = grapheme_boundaries(line);
    line.resize(bounds[bounds.size() - 2]);
  }
}

std::expected<TextBoxLayout, model::RenderError> layout_text_box(const TextBoxRequest& request) {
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

  float size = request.font_size;
  std::vector<std::string> lines;
  for (;;) {
    auto wrapped = wrap_all(request.text, *fonts, size, request.width);
    if (!wrapped) return std::unexpected(font_asset(std::move(wrapped.error())));
    lines = std::move(*wrapped);
    const float pitch = request.line_height * size;
    const auto n = static_cast<float>(lines.size());
    const bool fits = n * pitch <= request.height + 0.01f && (!request.max_lines || lines.size() <= *request.max_lines);
    if (fits || size <= request.min_font_size + 0.01f) break;
    size = std::max(size - 0.5f, request.min_font_size);
  }

  const float pitch = request.line_height * size;
  // Rows that fit, at least 1, saturating into an unsigned count. The search's
  // tolerance of 0.01 px applies here as well: a block the search found to fit is
  // never cut (at 1.2 x 25 px the pitch rounds to 30.000002, and 60 / pitch < 2).
  const float rows = std::floor((request.height + 0.01f) / pitch);
  std::size_t allowed = rows >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())
                            ? std::numeric_limits<std::uint32_t>::max()
                            : static_cast<std::size_t>(std::max(rows, 1.0f));
  if (request.max_lines) allowed = std::min<std::size_t>(allowed, *request.max_lines);
  if (lines.size() > allowed) {
    lines.resize(allowed);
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
    auto w = text_width(lines[i], *fonts, size);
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
