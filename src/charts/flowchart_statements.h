// Flowchart statements: the direction, the nodes and the edges read from the
// text of a Mermaid flowchart. Reading never fails: a statement that fits no
// rule becomes a plain node or is ignored. The records view the text they were
// read from, which must outlive them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::charts::flow {

enum class FlowDirection { TopDown, BottomUp, LeftRight, RightLeft };

enum class NodeShape { Cylinder, Stadium, Oval, Hexagon, Rhombus, Rounded, Box };

enum class EdgeStyle { Thick, Dotted, Arrow, Line };

struct FlowNode {
  std::string_view node_id;
  std::string_view label;
  NodeShape shape = NodeShape::Box;
};

struct FlowEdge {
  std::string_view from;
  std::string_view to;
  std::optional<std::string_view> label;
  EdgeStyle style = EdgeStyle::Arrow;
};

inline bool runs_in_rows(FlowDirection d) {
  return d == FlowDirection::TopDown || d == FlowDirection::BottomUp;
}

// The nodes in order of first appearance, looked up by id.
class NodeTable {
 public:
  // Adds the node unless its id is known; returns its index either way.
  std::size_t add(const FlowNode& node) {
    const auto [it, inserted] = index_.emplace(node.node_id, nodes_.size());
    if (inserted) nodes_.push_back(node);
    return it->second;
  }
  // Adds the node, or replaces the one of the same id in its place.
  void replace(const FlowNode& node) { nodes_[add(node)] = node; }
  [[nodiscard]] std::size_t index(std::string_view id) const { return index_.at(id); }
  [[nodiscard]] const std::vector<FlowNode>& nodes() const { return nodes_; }

 private:
  std::vector<FlowNode> nodes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

struct Flowchart {
  FlowDirection direction = FlowDirection::TopDown;
  NodeTable nodes;
  std::vector<FlowEdge> edges;
};

// One side of an edge statement, or a node statement, as a node.
[[nodiscard]] FlowNode parse_node_shape(std::string_view side);

// The statements of a flowchart's text, in order.
[[nodiscard]] Flowchart read_flowchart(std::string_view text);

}  // namespace orvane::charts::flow
