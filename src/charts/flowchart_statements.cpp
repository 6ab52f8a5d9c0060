// Flowchart statements: headers, edges and nodes, one per line or between ";".
#include "charts/flowchart_statements.h"

#include <algorithm>
#include <string>

#include "charts/diagram_text.h"
#include "model/white_space.h"

namespace orvane::charts::flow {
namespace {

// Bracket pairs in the order they are tried.
struct ShapeBrackets {
  std::string_view opener;
  std::string_view closer;
  NodeShape shape;
};
constexpr ShapeBrackets kShapes[] = {
    {"[(", ")]", NodeShape::Cylinder}, {"([", "])", NodeShape::Stadium},
    {"((", "))", NodeShape::Oval},     {"{{", "}}", NodeShape::Hexagon},
    {"{", "}", NodeShape::Rhombus},    {"(", ")", NodeShape::Rounded},
    {"[", "]", NodeShape::Box},
};

struct EdgeToken {
  std::string_view token;
  EdgeStyle style;
};
constexpr EdgeToken kEdgeTokens[] = {{"==>", EdgeStyle::Thick},
                                     {"-.->", EdgeStyle::Dotted},
                                     {"-->", EdgeStyle::Arrow},
                                     {"---", EdgeStyle::Line}};

FlowDirection direction_from_word(std::string_view word) {
  const std::string upper = ascii_upper(word);
  if (upper == "LR") return FlowDirection::LeftRight;
  if (upper == "RL") return FlowDirection::RightLeft;
  if (upper == "BT") return FlowDirection::BottomUp;
  return FlowDirection::TopDown;
}

void read_statement(std::string_view statement, Flowchart& chart) {
  if (statement.starts_with("graph ") || statement.starts_with("flowchart ")) {
    const auto words = white_space_words(statement);
    chart.direction = words.size() > 1 ? direction_from_word(words[1]) : FlowDirection::TopDown;
    return;
  }
  for (const EdgeToken& token : kEdgeTokens) {
    const std::size_t at = statement.find(token.token);
    if (at == std::string_view::npos) continue;
    const std::string_view left = model::trim_white_space(statement.substr(0, at));
    std::string_view target = model::trim_white_space(statement.substr(at + token.token.size()));
    std::optional<std::string_view> label;
    if (target.starts_with('|')) {
      const std::size_t second = target.find('|', 1);
      if (second != std::string_view::npos) {
        label = model::trim_white_space(target.substr(1, second - 1));
        target = model::trim_white_space(target.substr(second + 1));
      }
    }
    const FlowNode from = parse_node_shape(left);
    const FlowNode to = parse_node_shape(target);
    chart.edges.push_back(FlowEdge{from.node_id, to.node_id, label, token.style});
    chart.nodes.add(from);
    chart.nodes.add(to);
    return;
  }
  const FlowNode node = parse_node_shape(statement);
  if (!node.node_id.empty()) chart.nodes.replace(node);
}

}  // namespace

FlowNode parse_node_shape(std::string_view side) {
  const std::string_view t = model::trim_white_space(side);
  for (const ShapeBrackets& pair : kShapes) {
    const std::size_t open = t.find(pair.opener);
    if (open == std::string_view::npos) continue;
    const std::size_t close = t.rfind(pair.closer);
    if (close == std::string_view::npos || close < open) continue;
    const std::size_t label_begin = std::min(open + pair.opener.size(), close);
    return FlowNode{model::trim_white_space(t.substr(0, open)),
                    model::trim_white_space(t.substr(label_begin, close - label_begin)),
                    pair.shape};
  }
  return FlowNode{t, t, NodeShape::Box};
}

Flowchart read_flowchart(std::string_view text) {
  Flowchart chart;
  for (const std::string_view line : diagram_lines(text)) {
    if (line.empty() || line.starts_with("%%")) continue;
    std::size_t begin = 0;
    while (begin <= line.size()) {
      std::size_t end = line.find(';', begin);
      if (end == std::string_view::npos) end = line.size();
      const std::string_view statement = model::trim_white_space(line.substr(begin, end - begin));
      begin = end + 1;
      if (!statement.empty()) read_statement(statement, chart);
    }
  }
  return chart;
}

}  // namespace orvane::charts::flow
