// A small flexbox and grid layout engine: the subset of CSS Flexible Box Layout
// and CSS Grid Layout that scene layouts use.
//
// Supported:
// - flex containers, row or column, on one line (no wrapping), with
//   justify-content, align-items, column and row gaps, padding, a fixed,
//   percentage or automatic size; items are leaves or nested containers with a
//   flex-grow, a flex-shrink and a fixed, percentage or automatic size;
// - grid containers of N column tracks, each minmax(auto, 1fr), with implicit
//   auto-sized rows and row-major placement of the items.
//
// Sizing of a root of automatic size, given the definite available space: it
// behaves like a block-level box in a containing block of that space. An
// automatic width fills the available width; an automatic height is the height
// of the content (plus padding). A nested container of automatic size is sized
// by its content along the parent's main axis and stretched (or sized by its
// content) across it, like any other item.
//
// Items that do not fit shrink by their flex-shrink factor, weighted by their
// base size, down to zero at the least (a leaf has no content, so its automatic
// minimum size is zero). Negative lengths count as zero; non-finite lengths
// count as automatic (sizes) or zero (gaps, padding).
//
// Results are rounded to whole pixels the way browser engines do it: each
// edge is rounded in absolute coordinates, so that rounding never opens gaps
// or overlaps between neighbours, and sizes are the distance between rounded
// edges.
//
// A tree is built with new_leaf() and new_container(), computed once with
// compute() and read with layout(). Owned by one caller; not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvane::layout {

enum class Display : std::uint8_t { Flex, Grid };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class JustifyContent : std::uint8_t {
  FlexStart,
  FlexEnd,
  Center,
  SpaceBetween,
  SpaceAround,
  SpaceEvenly,
};
enum class AlignItems : std::uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };

// A length along one axis.
struct Dimension {
  enum class Kind : std::uint8_t { Auto, Length, Percent };
  Kind kind = Kind::Auto;
  float value = 0.0f;  // pixels for Length, 0..1 fraction for Percent

  static Dimension automatic() { return {}; }
  static Dimension length(float pixels) { return {Kind::Length, pixels}; }
  static Dimension percent(float fraction) { return {Kind::Percent, fraction}; }
};

struct Edges {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;

  static Edges all(float length) { return {length, length, length, length}; }
};

// The style of a container or an item. Defaults are CSS's initial values for
// the properties this engine knows (align-items defaults to stretch, the
// behaviour of "normal" for flex and grid items).
struct Style {
  Display display = Display::Flex;
  FlexDirection flex_direction = FlexDirection::Row;
  JustifyContent justify_content = JustifyContent::FlexStart;
  AlignItems align_items = AlignItems::Stretch;
  float column_gap = 0.0f;
  float row_gap = 0.0f;
  Edges padding;
  Dimension width;
  Dimension height;
  float flex_grow = 0.0f;
  float flex_shrink = 1.0f;
  // Number of grid column tracks, each minmax(auto, 1fr); 0 means none, in
  // which case every item gets its own implicit row of one auto column.
  std::uint32_t grid_columns = 0;
  // The item's first baseline, as a distance below its top edge, for
  // `AlignItems::Baseline` in a row; an item without one aligns its bottom edge.
  std::optional<float> baseline;
};

using NodeId = std::size_t;

// The computed box of a node: its position relative to its parent's box (the
// parent's padding included) and its size, in whole pixels after compute().
struct Box {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct LayoutError {
  std::string message;
};

class LayoutTree {
 public:
  NodeId new_leaf(const Style& style);
  // Fails when a child does not exist or already has a parent.
  std::expected<NodeId, LayoutError> new_container(const Style& style,
                                                   const std::vector<NodeId>& children);

  // Lays out `root` and its subtree in an available space of the given size.
  std::expected<void, LayoutError> compute(NodeId root, float available_width,
                                           float available_height);

  // The box of a node after compute(); fails for an unknown node.
  std::expected<Box, LayoutError> layout(NodeId node) const;
  std::expected<std::vector<NodeId>, LayoutError> children(NodeId node) const;

 private:
  struct Node {
    Style style;
    std::vector<NodeId> children;
    bool has_parent = false;
    Box box;  // unrounded, relative to the parent
    Box rounded;
  };

  struct Size {
    float width = 0.0f;
    float height = 0.0f;
  };

  // Lays out the children of `id` inside a border box of the given size.
  void arrange(NodeId id, float width, float height);
  void arrange_flex(Node& node, float width, float height);
  void arrange_grid(Node& node, float width, float height);
  // The size a node takes from its content when a side is automatic.
  Size content_size(NodeId id, float parent_inner_width, float parent_inner_height);
  // A node's own size on each side: its style size, else NaN for automatic.
  Size style_size(const Node& node, float parent_inner_width, float parent_inner_height) const;
  void round_subtree(NodeId id, float parent_abs_x, float parent_abs_y,
                     float parent_rounded_abs_x, float parent_rounded_abs_y);

  std::vector<Node> nodes_;
};

}  // namespace orvane::layout
