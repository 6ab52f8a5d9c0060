/*
 * Guards the scene tree's value behaviour: nodes nest by value, copies share nothing, and the
 * order of the node kinds stays fixed.
 */
#include "model/scene_node.h"

#include <gtest/gtest.h>

namespace orvane::model {
namespace {

// A Group inside a Layer inside a Group, with a mask and a clip.
NodeList nested_scene() {
  Layer layer;
  layer.filters.push_back(filter::Blur{2.0f});
  layer.children.push_back(Group{.children = {Circle{.radius = 3.0f, .fill = {1, 2, 3}}}});
  layer.mask = NodeList{Rect{.width = 4.0f, .height = 4.0f}};
  layer.clip = clip::Path{"M0 0 L1 1 Z"};
  NodeList scene;
  scene.push_back(Group{.children = {std::move(layer)}, .opacity = 0.5f});
  return scene;
}

// The index is an alternative's position in its variant, so a kind added or moved ahead of a
// checked one changes its number and fails here.
TEST(SceneNode, TagsFollowTheKindOrder) {
  EXPECT_EQ(SceneNode(Rect{}).index(), 0u);
  EXPECT_EQ(SceneNode(Text{}).index(), 3u);
  EXPECT_EQ(SceneNode(Audio{}).index(), 6u);
  EXPECT_EQ(SceneNode(Group{}).index(), 9u);
  EXPECT_EQ(SceneNode(Layer{}).index(), 10u);
  EXPECT_EQ(SceneNode(Shader{}).index(), 15u);
  EXPECT_EQ(LayerFilter(filter::CameraMotionBlur{}).index(), 14u);
  EXPECT_EQ(VisualizerStyle(visualizer::Radial{}).index(), 2u);
}

// The edit is made three levels down, inside the group within the layer, because a copy that
// shared nested children would pass a check at the top level. The original must still hold its
// single circle.
TEST(SceneNode, CopiesAreDeepAndCompareByValue) {
  const NodeList original = nested_scene();
  NodeList copy = original;
  EXPECT_EQ(copy, original);

  auto& layer = std::get<Layer>(std::get<Group>(copy[0]).children[0]);
  std::get<Group>(layer.children[0]).children.push_back(Audio{.src = "a.mp3"});
  EXPECT_NE(copy, original);
  const auto& original_layer = std::get<Layer>(std::get<Group>(original[0]).children[0]);
  EXPECT_EQ(std::get<Group>(original_layer.children[0]).children.size(), 1u);
}

// No mask and a mask without nodes are separate states, and comparison must keep them apart.
TEST(SceneNode, AbsentAndEmptyMaskDiffer) {
  Layer absent;
  Layer empty;
  empty.mask = NodeList{};
  EXPECT_NE(SceneNode(absent), SceneNode(empty));
}

// Opacity comes back with the children; 0.25 and 0.5 are exact in binary, so plain equality is
// enough. Nodes that hold no children give an empty list.
TEST(SceneNode, ChildrenOfContainersOnly) {
  const SceneNode layer = Layer{.children = {Rect{}, Circle{}}, .mask = NodeList{Rect{}}, .opacity = 0.25f};
  const NodeChildren in_layer = children_of(layer);
  EXPECT_EQ(in_layer.nodes.size(), 2u);  // not the mask
  EXPECT_EQ(in_layer.opacity, 0.25f);
  const SceneNode group = Group{.children = {Rect{}}, .opacity = 0.5f};
  const NodeChildren in_group = children_of(group);
  EXPECT_EQ(in_group.nodes.size(), 1u);
  EXPECT_EQ(in_group.opacity, 0.5f);
  EXPECT_TRUE(children_of(Rect{}).nodes.empty());
  EXPECT_TRUE(children_of(Shader{}).nodes.empty());
}

}  // namespace
}  // namespace orvane::model
