/*
 * Checks how a layout tree turns into a flat list of positioned scene nodes. The helpers build a
 * rectangle, a row container and the converted list, and the tests vary one aspect each: gaps,
 * decoration, leaf sizes, wrapping in groups, nesting and percentages. A container adds no group
 * of its own; its children appear in the list at absolute positions, after a decoration rectangle
 * if it has one.
 */
#include "layout/layout_bridge.h"

#include <gtest/gtest.h>

#include <variant>

namespace orvane::layout {
namespace {

using model::Color;
using model::SceneNode;

model::Rect rect(float width, float height, float x = 0, float y = 0) {
  model::Rect r;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  r.fill = Color{255, 0, 0, 255};
  return r;
}

RhaiLayout row_layout(float gap = 0) {
  RhaiLayout layout;
  // FlexStart keeps children at their own height instead of stretching them to the row, so the
  // expected heights and y values stay simple.
  layout.style.align_items = AlignItems::FlexStart;
  layout.style.column_gap = layout.style.row_gap = gap;
  return layout;
}

std::vector<SceneNode> lay_out(const RhaiLayout& layout) {
  auto nodes = layout_to_scene_nodes(layout);
  // A failed conversion marks the test as failed and yields an empty list, so callers check the
  // size before they index.
  EXPECT_TRUE(nodes.has_value());
  return nodes.value_or(std::vector<SceneNode>{});
}

TEST(LayoutBridge, LeavesMoveToTheirBoxes) {
  RhaiLayout layout = row_layout(10);
  layout.children.push_back(RhaiLayoutChild::leaf(rect(100, 50)));
  layout.children.push_back(RhaiLayoutChild::leaf(rect(100, 50)));
  model::Circle circle;
  circle.cx = circle.cy = circle.radius = 25;
  layout.children.push_back(RhaiLayoutChild::leaf(circle));
  auto nodes = lay_out(layout);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(std::get<model::Rect>(nodes[0]), rect(100, 50, 0, 0));
  // The second box starts after the first width and the gap: 100 + 10 = 110. The circle's box then
  // starts at 220, and its centre lies 25 further on, at 245.
  EXPECT_EQ(std::get<model::Rect>(nodes[1]), rect(100, 50, 110, 0));
  // A circle built at (r, r) is centred in its 2r x 2r box.
  EXPECT_FLOAT_EQ(std::get<model::Circle>(nodes[2]).cx, 245);
  EXPECT_FLOAT_EQ(std::get<model::Circle>(nodes[2]).cy, 25);
}

TEST(LayoutBridge, DecorationRectFollowsBackgroundAndBorder) {
  struct Case {
    const char* name;
    bool background;
    bool border;
    Color fill;
    float stroke_width;
    float corner_radius;
  };
  const Color blue{0, 0, 255, 255};
  // Either setting alone produces the rectangle. A border without a background gets a fill of zero
  // alpha, so the inside stays see-through.
  const Case cases[] = {
      {"background only: no stroke, no radius", true, false, blue, 0, 0},
      {"border only: transparent fill", false, true, Color{0, 0, 0, 0}, 3, 8},
      {"both", true, true, blue, 3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RhaiLayout layout = row_layout();
    if (c.background) layout.background = blue;
    if (c.border) layout.border = LayoutBorder{Color{1, 2, 3, 255}, 3, 8};
    layout.children.push_back(RhaiLayoutChild::leaf(rect(100, 50)));
    auto nodes = lay_out(layout);
    ASSERT_EQ(nodes.size(), 2u);
    // The decoration comes before the children in the list. Its height is the child's 50 even with
    // a stroke of 3, so the border takes no layout space.
    const auto& decoration = std::get<model::Rect>(nodes[0]);
    EXPECT_EQ(decoration.fill, c.fill);
    EXPECT_FLOAT_EQ(decoration.width, 1920);  // the root fills the layout's width
    EXPECT_FLOAT_EQ(decoration.height, 50);
    EXPECT_FLOAT_EQ(decoration.stroke_width, c.stroke_width);
    EXPECT_FLOAT_EQ(decoration.corner_radius, c.corner_radius);
    EXPECT_EQ(decoration.stroke.has_value(), c.border);
  }
}

TEST(LayoutBridge, LeafSizesComeFromTheNode) {
  RhaiLayout layout = row_layout();
  model::Emoji emoji;
  emoji.size = 48;
  model::Text text;
  // The text has no box of its own and counts as zero wide, so the rectangle after it lands on the
  // same x, 48, however long the string is.
  text.text = "a long text that is never measured";
  text.size = 40;
  layout.children.push_back(RhaiLayoutChild::leaf(emoji));
  layout.children.push_back(RhaiLayoutChild::leaf(text));
  layout.children.push_back(RhaiLayoutChild::leaf(rect(10, 10)));
  auto nodes = lay_out(layout);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_FLOAT_EQ(std::get<model::Text>(nodes[1]).x, 48);  // after the 48 x 48 emoji box
  EXPECT_FLOAT_EQ(std::get<model::Rect>(nodes[2]).x, 48);  // the text took no width
}

TEST(LayoutBridge, NodesWithoutPositionAreWrappedInATranslatedGroup) {
  RhaiLayout layout = row_layout();
  layout.children.push_back(RhaiLayoutChild::leaf(rect(30, 10)));
  model::Path path;
  path.d = "M 0 0 L 10 10";
  Style box;
  box.width = Dimension::length(20);
  box.height = Dimension::length(20);
  // A path has no x or y to move, so it is given a box and the offset goes on a group around it.
  // The path itself must come out unchanged, and the group must add no scaling or fading.
  layout.children.push_back(RhaiLayoutChild::leaf(path, box));
  auto nodes = lay_out(layout);
  ASSERT_EQ(nodes.size(), 2u);
  const auto& group = std::get<model::Group>(nodes[1]);
  EXPECT_FLOAT_EQ(group.translate_x, 30);
  EXPECT_FLOAT_EQ(group.translate_y, 0);
  EXPECT_FLOAT_EQ(group.scale_x, 1);
  EXPECT_FLOAT_EQ(group.opacity, 1);
  ASSERT_EQ(group.children.size(), 1u);
  EXPECT_EQ(std::get<model::Path>(group.children[0]), path);
}

TEST(LayoutBridge, NodeListBecomesOneGroup) {
  RhaiLayout layout = row_layout();
  layout.children.push_back(RhaiLayoutChild::leaf(rect(15, 10)));
  Style box;
  box.width = Dimension::length(40);
  box.height = Dimension::length(40);
  // Nodes in a list keep their own coordinates inside the group: the rectangle at (1, 1) stays
  // there, while the group moves by 15. An empty list still yields a group, so the output keeps
  // one node per child.
  layout.children.push_back(RhaiLayoutChild::node_list({rect(5, 5), rect(6, 6, 1, 1)}, box));
  layout.children.push_back(RhaiLayoutChild::node_list({}, box));
  auto nodes = lay_out(layout);
  ASSERT_EQ(nodes.size(), 3u);
  const auto& group = std::get<model::Group>(nodes[1]);
  EXPECT_FLOAT_EQ(group.translate_x, 15);
  ASSERT_EQ(group.children.size(), 2u);
  EXPECT_EQ(std::get<model::Rect>(group.children[1]), rect(6, 6, 1, 1));
  EXPECT_TRUE(std::get<model::Group>(nodes[2]).children.empty());
}

TEST(LayoutBridge, NestedContainersAddTheirOffsets) {
  RhaiLayout inner = row_layout();
  inner.style.padding = Edges::all(5);
  inner.background = Color{0, 255, 0, 255};
  inner.children.push_back(RhaiLayoutChild::leaf(rect(10, 10, 1, 2)));
  RhaiLayout outer = row_layout();
  // The first value is the left padding and the third the top, as the decoration's position of
  // (20, 30) shows.
  outer.style.padding = Edges{20, 0, 30, 0};
  outer.children.push_back(RhaiLayoutChild::nested_layout(inner));
  auto nodes = lay_out(outer);
  ASSERT_EQ(nodes.size(), 2u);
  const auto& decoration = std::get<model::Rect>(nodes[0]);
  EXPECT_FLOAT_EQ(decoration.x, 20);
  EXPECT_FLOAT_EQ(decoration.y, 30);
  EXPECT_FLOAT_EQ(decoration.width, 20);
  // Offsets add up along the tree, including the rectangle's own position: 20 + 5 + 1 = 26 and 30
  // + 5 + 2 = 37. The decoration above is 10 + 2 x 5 = 20 wide.
  EXPECT_EQ(std::get<model::Rect>(nodes[1]), rect(10, 10, 26, 37));
}

TEST(LayoutBridge, PercentSizesResolveAgainstTheLayoutSpace) {
  RhaiLayout layout = row_layout();
  layout.width = 800;
  layout.height = 600;
  // Setting a background is what adds the decoration node, even with a default colour; the indices
  // below count on it.
  layout.background = Color{};
  Style half;
  // Percentages are given as fractions, so 0.5 of 800 is 400, which is where the next child
  // starts.
  half.width = Dimension::percent(0.5f);
  half.height = Dimension::percent(0.5f);
  layout.children.push_back(RhaiLayoutChild::node_list({}, half));
  layout.children.push_back(RhaiLayoutChild::leaf(rect(10, 10)));
  auto nodes = lay_out(layout);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_FLOAT_EQ(std::get<model::Rect>(nodes[0]).width, 800);
  EXPECT_FLOAT_EQ(std::get<model::Rect>(nodes[2]).x, 400);
}

TEST(LayoutBridge, EmptyLayoutAddsNothing) {
  // Without children, background or border there is nothing to draw, so the root's box leaves no
  // node behind.
  EXPECT_TRUE(lay_out(row_layout()).empty());
}

}  // namespace
}  // namespace orvane::layout
