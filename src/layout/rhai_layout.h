// A layout tree as scene scripts build it: a flex or grid container with an
// optional background and border, and children that are single nodes, node
// lists or nested containers. Plain values: copying a layout copies the tree.
//
// The layout bridge (layout_bridge.h) turns one into positioned scene nodes.
#pragma once

#include <optional>
#include <vector>

#include "layout/layout_engine.h"
#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::layout {

// The outline of a container's box: drawing only, it takes no layout space.
struct LayoutBorder {
  model::Color color{};
  float width = 1.0f;
  float radius = 0.0f;

  friend bool operator==(const LayoutBorder&, const LayoutBorder&) = default;
};

struct RhaiLayout;

// One child of a container.
struct RhaiLayoutChild {
  enum class Kind { Leaf, NodeList, Nested };

  Kind kind = Kind::Leaf;
  // Leaf: the node, built relative to the top-left corner of its own box.
  model::SceneNode node{};
  // NodeList: nodes drawn together, relative to the top-left corner of the box.
  std::vector<model::SceneNode> nodes{};
  // Leaf: the item style, or absent to take the node's own size. NodeList:
  // always present.
  std::optional<Style> style{};
  // Nested: exactly one container. (No `{}`: RhaiLayout is still incomplete
  // here, and clang refuses the vector's destructor that `{}` would need.)
  std::vector<RhaiLayout> nested;

  static RhaiLayoutChild leaf(model::SceneNode node, std::optional<Style> style = std::nullopt);
  static RhaiLayoutChild node_list(std::vector<model::SceneNode> nodes, const Style& style);
  static RhaiLayoutChild nested_layout(RhaiLayout layout);
};

struct RhaiLayout {
  Style style{};
  std::vector<RhaiLayoutChild> children{};
  std::optional<LayoutBorder> border{};
  std::optional<model::Color> background{};
  float width = 1920.0f;   // of the space the layout is computed in
  float height = 1080.0f;
};

inline RhaiLayoutChild RhaiLayoutChild::leaf(model::SceneNode node, std::optional<Style> style) {
  RhaiLayoutChild child;
  child.kind = Kind::Leaf;
  child.node = std::move(node);
  child.style = style;
  return child;
}

inline RhaiLayoutChild RhaiLayoutChild::node_list(std::vector<model::SceneNode> nodes,
                                                  const Style& style) {
  RhaiLayoutChild child;
  child.kind = Kind::NodeList;
  child.nodes = std::move(nodes);
  child.style = style;
  return child;
}

inline RhaiLayoutChild RhaiLayoutChild::nested_layout(RhaiLayout layout) {
  RhaiLayoutChild child;
  child.kind = Kind::Nested;
  child.nested.push_back(std::move(layout));
  return child;
}

}  // namespace orvane::layout
