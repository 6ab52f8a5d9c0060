/*
 * Turns diagram text into scene nodes, laying out sequence diagrams here and handing other text to
 * layout_flowchart. Sequence layout runs in two stages: one pass over the lines collects
 * participants and messages, then nodes are emitted from those lists. The split matters because
 * lifelines need the final message count and arrows need the final column of both ends. Positions
 * follow from two numbers alone, a participant's column and a message's row. Names and labels are
 * held as string_view while the layout runs and are copied into std::string only when a Text node
 * is built.
 */
#include "charts/mermaid.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "charts/diagram_text.h"
#include "charts/text_estimate.h"
#include "model/white_space.h"

namespace orvane::charts {
namespace {

using model::Color;

// Lifelines are drawn in this colour whatever the theme.
constexpr Color kLifeline{100, 116, 139, 128};

// Holds views, not copies, so a message must not outlive the text it was cut from. An empty label
// means no label is drawn.
struct SequenceMessage {
  std::string_view from;
  std::string_view to;
  std::string_view label;
};

// Participants in order of first appearance, looked up by name.
class Participants {
 public:
  void add(std::string_view name) {
    // The size is read before the push, so a new name is mapped to the slot it is about to take. A
    // repeated name fails to insert and keeps its first slot, so both containers stay in step.
    if (index_.emplace(name, names_.size()).second) names_.push_back(name);
  }
  // Throws std::out_of_range for a name that was never added; layout_sequence adds both ends of
  // every message it stores.
  [[nodiscard]] std::size_t index(std::string_view name) const { return index_.at(name); }
  [[nodiscard]] const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The first arrow of a message line: the longest forms are looked for first.
std::optional<std::pair<std::size_t, std::size_t>> find_arrow(std::string_view line) {
  // Each shorter form is a tail of the longer ones, so the order matters: looking for "->>" first
  // in "A-->>B" would match one character late and leave the sender as "A-".
  for (const std::string_view arrow : {"-->>", "->>", "->"}) {
    const std::size_t at = line.find(arrow);
    if (at != std::string_view::npos) return std::pair{at, arrow.size()};
  }
  return std::nullopt;
}

// Columns are 180 apart, starting at 120: indexes 0, 1 and 2 give 120, 300 and 480. With boxes 120
// wide, the first begins at x = 60 and neighbours are 60 apart.
float centre_x(std::size_t index) { return 180.0f * static_cast<float>(index) + 120.0f; }

model::NodeList layout_sequence(std::string_view text, const MermaidTheme& theme) {
  Participants participants;
  std::vector<SequenceMessage> messages;
  for (const std::string_view line : diagram_lines(text)) {
    // Skipped before the arrow search, so a "%%" line containing an arrow adds no message.
    if (line.empty() || line.starts_with("%%") || line == "sequenceDiagram" ||
        line == "autonumber") {
      continue;
    }
    // A declaration claims the next free column even if no message uses the name, so declarations
    // placed first set the left-to-right order. Only the word after the keyword is taken.
    if (line.starts_with("participant ") || line.starts_with("actor ")) {
      const auto words = white_space_words(line);
      if (words.size() > 1) participants.add(words[1]);
      continue;
    }
    const auto arrow = find_arrow(line);
    if (!arrow) continue;
    SequenceMessage message;
    message.from = model::trim_white_space(line.substr(0, arrow->first));
    const std::string_view rest = line.substr(arrow->first + arrow->second);
    // Searched only after the arrow, and only for the first colon: "A->>B: at 10:30" gives
    // receiver "B" and label "at 10:30".
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      message.to = model::trim_white_space(rest);
    } else {
      message.to = model::trim_white_space(rest.substr(0, colon));
      message.label = model::trim_white_space(rest.substr(colon + 1));
    }
    // Sender before receiver: when both are new, the sender gets the column further left.
    participants.add(message.from);
    participants.add(message.to);
    messages.push_back(message);
  }

  model::NodeList nodes;
  if (participants.names().empty()) return nodes;
  const float fs = theme.font_size;
  // Runs 100 past the last message: two messages end at 304, with the second at y = 204. With none
  // it is 184, still 80 below the boxes.
  const float lifeline_end = 60.0f * static_cast<float>(messages.size()) + 184.0f;
  for (std::size_t i = 0; i < participants.names().size(); ++i) {
    const std::string_view name = participants.names()[i];
    const float cx = centre_x(i);
    nodes.push_back(model::Rect{.x = cx - 60.0f,
                                .y = 60.0f,
                                .width = 120.0f,
                                .height = 44.0f,
                                .fill = theme.node_fill,
                                .stroke_width = 2.0f,
                                .corner_radius = 6.0f,
                                .stroke = theme.node_stroke});
    nodes.push_back(model::Text{.text = std::string(name),
                                .fonts = {},
                                .x = cx - estimated_width(name, fs, 0.55f) / 2.0f,
                                .y = baseline_below(60.0f + (44.0f - fs) / 2.0f, fs),
                                .size = fs,
                                .color = theme.text_color,
                                .weight = 600});
    // Starts at 104, the bottom edge of the box (60 + 44).
    nodes.push_back(model::Path{.d = "M " + one_decimal(cx) + " 104.0 L " + one_decimal(cx) + " " +
                                     one_decimal(lifeline_end),
                                .stroke_width = 1.5f,
                                .opacity = 1.0f,
                                .fill = std::nullopt,
                                .stroke = kLifeline});
  }
  for (std::size_t j = 0; j < messages.size(); ++j) {
    const SequenceMessage& message = messages[j];
    const float y = 60.0f * static_cast<float>(j) + 144.0f;
    const float x1 = centre_x(participants.index(message.from));
    const float x2 = centre_x(participants.index(message.to));
    nodes.push_back(model::Path{.d = "M " + one_decimal(x1) + " " + one_decimal(y) + " L " +
                                     one_decimal(x2) + " " + one_decimal(y),
                                .stroke_width = theme.stroke_width,
                                .opacity = 1.0f,
                                .fill = std::nullopt,
                                .stroke = theme.edge_color});
    // The tip touches the receiver's lifeline and the base lies 10.5 back towards the sender: from
    // 120 to 300 the base is at 289.5, from 300 to 120 it is at 130.5.
    const float base = x2 > x1 ? x2 - 10.5f : x2 + 10.5f;
    nodes.push_back(model::Path{.d = "M " + one_decimal(x2) + " " + one_decimal(y) + " L " +
                                     one_decimal(base) + " " + one_decimal(y - 7.0f) + " L " +
                                     one_decimal(base) + " " + one_decimal(y + 7.0f) + " Z",
                                .stroke_width = 0.0f,
                                .opacity = 1.0f,
                                .fill = theme.edge_color,
                                .stroke = std::nullopt});
    if (!message.label.empty()) {
      // Centred on the arrow's midpoint, with its top 16 above the line; at size 12 that leaves 4
      // between them.
      nodes.push_back(model::Text{.text = std::string(message.label),
                                  .fonts = {},
                                  .x = (x1 + x2) / 2.0f - estimated_width(message.label, 12.0f, 0.55f) / 2.0f,
                                  .y = baseline_below(y - 16.0f, 12.0f),
                                  .size = 12.0f,
                                  .color = theme.text_color,
                                  .weight = 500});
    }
  }
  return nodes;
}

}  // namespace

MermaidTheme MermaidTheme::dark() {
  return MermaidTheme{.node_fill = {30, 41, 59, 255},
                      .node_stroke = {59, 130, 246, 255},
                      .text_color = {248, 250, 252, 255},
                      .edge_color = {148, 163, 184, 255},
                      .font_size = 14.0f,
                      .stroke_width = 2.0f,
                      .background = Color{15, 23, 42, 255}};
}

// Differs from dark() in colours only; both use the same font size and stroke width, so switching
// between them moves nothing in a sequence diagram.
MermaidTheme MermaidTheme::light() {
  return MermaidTheme{.node_fill = {255, 255, 255, 255},
                      .node_stroke = {37, 99, 235, 255},
                      .text_color = {15, 23, 42, 255},
                      .edge_color = {100, 116, 139, 255},
                      .font_size = 14.0f,
                      .stroke_width = 2.0f,
                      .background = Color{248, 250, 252, 255}};
}

std::expected<model::NodeList, std::string> render_mermaid(
    std::string_view source, const std::optional<MermaidTheme>& theme) {
  // Measured before trimming, so surrounding white space counts; a text of exactly the limit is
  // accepted.
  if (source.size() > kMaxMermaidBytes) {
    return std::unexpected("Mermaid text of " + std::to_string(source.size()) +
                           " bytes is longer than the limit of " +
                           std::to_string(kMaxMermaidBytes) + " bytes");
  }
  // The conditional yields a temporary in both cases, and binding it to a const reference keeps it
  // alive until the function returns.
  const MermaidTheme& chosen = theme ? *theme : MermaidTheme::dark();
  const std::string_view text = model::trim_white_space(source);
  if (text.starts_with("sequenceDiagram")) return layout_sequence(text, chosen);
  return layout_flowchart(text, chosen);
}

}  // namespace orvane::charts
