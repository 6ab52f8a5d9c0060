/*
 * Converts a RhaiLayout into scene nodes in two walks over the same tree. build_layout_node()
 * creates one engine node per child, in child order, and after compute() place_layout_nodes() goes
 * through the layout and the engine tree side by side, pairing children by index. That pairing is
 * the contract between the two: adding, skipping or reordering engine nodes in the first walk must
 * be matched in the second. The engine tree lives only inside layout_to_scene_nodes().
 */
#include "layout/layout_bridge.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::layout {
namespace {

using model::SceneNode;

Style fixed_size(float width, float height) {
  Style style;
  style.width = Dimension::length(width);
  style.height = Dimension::length(height);
  return style;
}

// The item style of a leaf without a style of its own: the node's size where
// it has one; a node without a size has no intrinsic size for the engine (text
// is never measured).
Style derived_leaf_style(const SceneNode& node) {
  return std::visit(
      [](const auto& n) -> Style {
        using T = std::decay_t<decltype(n)>;
        // Types are listed one by one instead of being detected by their fields, so a new node
        // type reaches the static_assert below and fails to compile until someone decides its
        // size.
        if constexpr (std::is_same_v<T, model::Rect> || std::is_same_v<T, model::Image> ||
                      std::is_same_v<T, model::Video> ||
                      std::is_same_v<T, model::LinearGradient> ||
                      std::is_same_v<T, model::AnimatedGif> || std::is_same_v<T, model::Lottie> ||
                      std::is_same_v<T, model::AudioVisualizer>) {
          return fixed_size(n.width, n.height);
        } else if constexpr (std::is_same_v<T, model::Circle> ||
                             std::is_same_v<T, model::RadialGradient>) {
          // The engine works with boxes, so a circle of radius 40 takes up 80 x 80.
          return fixed_size(2.0f * n.radius, 2.0f * n.radius);
        } else if constexpr (std::is_same_v<T, model::Emoji>) {
          return fixed_size(n.size, n.size);
        } else if constexpr (std::is_same_v<T, model::Path> || std::is_same_v<T, model::Text> ||
                             std::is_same_v<T, model::Audio> || std::is_same_v<T, model::Group> ||
                             std::is_same_v<T, model::Layer>) {
          // An empty style has automatic sides, which content_size() turns into 0 for a leaf
          // without padding.
          return Style{};
        } else {
          static_assert(std::is_same_v<T, model::Shader>);
          return Style{};
        }
      },
      static_cast<const model::SceneNodeVariant&>(node));
}

model::Group translated_group(std::vector<SceneNode> children, float x, float y) {
  model::Group group;
  group.children = std::move(children);
  group.translate_x = x;
  group.translate_y = y;
  return group;
}

// A copy of `node` moved by (x, y): added to its own position fields, or
// wrapped in a translated group when it has none.
SceneNode moved(const SceneNode& node, float x, float y) {
  // Works on a copy because the layout is const and keeps its own nodes unchanged.
  SceneNode copy = node;
  // The visitor reports whether it could move the node. Coordinates are added to, not replaced, so
  // a rect with x = 5 in a box at x = 100 ends up at 105.
  bool moved_in_place = std::visit(
      [x, y](auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, model::Circle> ||
                      std::is_same_v<T, model::RadialGradient>) {
          n.cx += x;
          n.cy += y;
          return true;
        } else if constexpr (std::is_same_v<T, model::Group>) {
          n.translate_x += x;
          n.translate_y += y;
          return true;
        } else if constexpr (std::is_same_v<T, model::Path> || std::is_same_v<T, model::Audio> ||
                             std::is_same_v<T, model::Layer>) {
          return false;
        } else if constexpr (std::is_same_v<T, model::Rect> || std::is_same_v<T, model::Text> ||
                             std::is_same_v<T, model::Image> || std::is_same_v<T, model::Video> ||
                             std::is_same_v<T, model::LinearGradient> ||
                             std::is_same_v<T, model::AnimatedGif> ||
                             std::is_same_v<T, model::Emoji> || std::is_same_v<T, model::Lottie> ||
                             std::is_same_v<T, model::AudioVisualizer>) {
          n.x += x;
          n.y += y;
          return true;
        } else {
          static_assert(std::is_same_v<T, model::Shader>);
          return false;
        }
      },
      static_cast<model::SceneNodeVariant&>(copy));
  if (moved_in_place) return copy;
  // The visitor left the copy untouched when it returned false, so the group's translation is the
  // only shift applied.
  std::vector<SceneNode> children;
  children.push_back(std::move(copy));
  return translated_group(std::move(children), x, y);
}

}  // namespace

// Children are created before their container because new_container() needs their ids. On failure
// the nodes added so far stay in the tree, so the caller should discard it, as
// layout_to_scene_nodes() does.
std::expected<NodeId, LayoutError> build_layout_node(LayoutTree& tree, const RhaiLayout& layout) {
  std::vector<NodeId> children;
  children.reserve(layout.children.size());
  for (const RhaiLayoutChild& child : layout.children) {
    switch (child.kind) {
      case RhaiLayoutChild::Kind::Leaf:
        // A style on the child replaces the derived one completely: if it leaves the width
        // automatic, the node's own width is not used.
        children.push_back(tree.new_leaf(child.style ? *child.style : derived_leaf_style(child.node)));
        break;
      case RhaiLayoutChild::Kind::NodeList:
        // The nodes in a list are not measured, so without a style the list takes no space along
        // the parent's main axis unless it grows.
        children.push_back(tree.new_leaf(child.style.value_or(Style{})));
        break;
      case RhaiLayoutChild::Kind::Nested: {
        // Exactly one nested layout is required here, and place_layout_nodes() relies on that when
        // it calls front() without a check of its own.
        if (child.nested.size() != 1) {
          return std::unexpected(LayoutError{"a nested layout child holds no layout"});
        }
        auto nested = build_layout_node(tree, child.nested.front());
        if (!nested) return std::unexpected(nested.error());
        children.push_back(*nested);
        break;
      }
    }
  }
  return tree.new_container(layout.style, children);
}

std::expected<void, LayoutError> place_layout_nodes(float offset_x, float offset_y,
                                                    const LayoutTree& tree, NodeId container,
                                                    const RhaiLayout& layout,
                                                    std::vector<SceneNode>& output) {
  // Only the size of this box is used. Its position is relative to the parent, and the caller has
  // already added it into the offset.
  auto box = tree.layout(container);
  if (!box) return std::unexpected(box.error());
  auto engine_children = tree.children(container);
  if (!engine_children) return std::unexpected(engine_children.error());
  // Protects the indexing of engine_children in the loop below.
  if (engine_children->size() != layout.children.size()) {
    return std::unexpected(LayoutError{"layout tree does not match its layout"});
  }

  // The decoration is appended before any child, so it comes ahead of the container's content in
  // the output. With a border but no background the fill is fully transparent.
  if (layout.background || layout.border) {
    model::Rect decoration;
    decoration.x = offset_x;
    decoration.y = offset_y;
    decoration.width = box->width;
    decoration.height = box->height;
    decoration.fill = layout.background.value_or(model::Color{0, 0, 0, 0});
    if (layout.border) {
      decoration.stroke = layout.border->color;
      decoration.stroke_width = layout.border->width;
      decoration.corner_radius = layout.border->radius;
    }
    output.push_back(decoration);
  }

  for (std::size_t i = 0; i < layout.children.size(); ++i) {
    const RhaiLayoutChild& child = layout.children[i];
    auto child_box = tree.layout((*engine_children)[i]);
    if (!child_box) return std::unexpected(child_box.error());
    // Child boxes are relative to this container, so offsets add up on the way down: a container
    // at 100 with a child at 20 puts that child's own children at 120 plus their x.
    const float x = offset_x + child_box->x;
    const float y = offset_y + child_box->y;
    switch (child.kind) {
      case RhaiLayoutChild::Kind::Leaf:
        // Only the position of the box reaches the node. A leaf that the engine stretched or
        // shrank keeps the size it was given.
        output.push_back(moved(child.node, x, y));
        break;
      case RhaiLayoutChild::Kind::NodeList:
        // The list stays together in one group, so its nodes keep their coordinates relative to
        // the box.
        output.push_back(translated_group(child.nodes, x, y));
        break;
      case RhaiLayoutChild::Kind::Nested: {
        auto placed =
            place_layout_nodes(x, y, tree, (*engine_children)[i], child.nested.front(), output);
        // Nodes appended before an error remain in output; layout_to_scene_nodes() drops the whole
        // list in that case.
        if (!placed) return placed;
        break;
      }
    }
  }
  return {};
}

std::expected<std::vector<SceneNode>, LayoutError> layout_to_scene_nodes(const RhaiLayout& layout) {
  LayoutTree tree;
  auto root = build_layout_node(tree, layout);
  if (!root) return std::unexpected(root.error());
  // Must run between building and placing, since boxes are all zero until then. Only the outermost
  // layout's width and height are used; nested containers get their size from their style and
  // parent.
  if (auto computed = tree.compute(*root, layout.width, layout.height); !computed) {
    return std::unexpected(computed.error());
  }
  std::vector<SceneNode> output;
  if (auto placed = place_layout_nodes(0.0f, 0.0f, tree, *root, layout, output); !placed) {
    return std::unexpected(placed.error());
  }
  return output;
}

}  // namespace orvane::layout
