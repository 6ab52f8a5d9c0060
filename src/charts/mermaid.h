// Mermaid diagram text to scene nodes, without a browser.
//
// render_mermaid is the entry point: after trimming, a text that starts with
// "sequenceDiagram" is laid out as a sequence diagram, every other text as a
// flowchart (layout_flowchart). Layouts are fixed-pitch (the diagram starts 60
// pixels from the frame's left and top edges and is never scaled) and text
// widths are estimated from character counts.
//
// Lines that match no rule are skipped; the only failure is a text longer than
// kMaxMermaidBytes. The same text and theme always give the same nodes: the
// nodes of one flowchart level are ordered by first appearance in the text.
// Pure; callable from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::charts {

// Colours and sizes of a diagram. `background` is carried for the caller and
// read by no layout.
struct MermaidTheme {
  model::Color node_fill;
  model::Color node_stroke;
  model::Color text_color;
  model::Color edge_color;
  float font_size = 14.0f;
  float stroke_width = 2.0f;
  std::optional<model::Color> background;

  // The default palette (slate boxes, blue outlines, light text).
  [[nodiscard]] static MermaidTheme dark();
  [[nodiscard]] static MermaidTheme light();

  friend bool operator==(const MermaidTheme&, const MermaidTheme&) = default;
};

inline constexpr std::size_t kMaxMermaidBytes = 4u << 20;

// No theme means MermaidTheme::dark().
[[nodiscard]] std::expected<model::NodeList, std::string> render_mermaid(
    std::string_view source, const std::optional<MermaidTheme>& theme);

// A flowchart from text already trimmed by render_mermaid; fails only where
// making room for its labels would pass the limit of flowchart.h.
[[nodiscard]] std::expected<model::NodeList, std::string> layout_flowchart(std::string_view text, const MermaidTheme& theme);

}  // namespace orvane::charts
