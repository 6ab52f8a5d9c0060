/*
 * Lays out small flexbox and grid trees and compares the resulting boxes with numbers worked out
 * by hand. Trees grow from the bottom up: leaves are made first, a container then takes their ids,
 * compute runs on the root, and only after that are boxes read back with layout. Positions are
 * relative to the parent and expected in whole pixels, so fractional results appear rounded. Most
 * tests go through build and expect_box; those that need automatic sizes, nesting or per-item
 * styles assemble the tree themselves.
 */
#include "layout/layout_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvane::layout {
namespace {

// Sets only the two sizes and leaves the rest of the style at its defaults. The width is a
// starting size, not a guarantee: a row that is too short still shrinks such a leaf.
Style fixed_leaf(float width, float height) {
  Style style;
  style.width = Dimension::length(width);
  style.height = Dimension::length(height);
  return style;
}

struct Expected {
  float x, y, width, height;
};

// The ASSERT keeps an empty result from being dereferenced, but it leaves only this helper; the
// calling test carries on with its next line.
void expect_box(const LayoutTree& tree, NodeId node, Expected expected) {
  auto box = tree.layout(node);
  ASSERT_TRUE(box.has_value());
  EXPECT_FLOAT_EQ(box->x, expected.x);
  EXPECT_FLOAT_EQ(box->y, expected.y);
  EXPECT_FLOAT_EQ(box->width, expected.width);
  EXPECT_FLOAT_EQ(box->height, expected.height);
}

// Builds a container over leaves of the given sizes, computes it in the given
// space and returns the tree with the leaf ids.
struct Built {
  LayoutTree tree;
  NodeId root = 0;
  std::vector<NodeId> leaves;
};

// The default space is 1920 x 1080, which is where the 1920-wide roots in the tests come from.
Built build(const Style& container, const std::vector<std::pair<float, float>>& sizes,
            float space_width = 1920.0f, float space_height = 1080.0f) {
  Built built;
  for (auto [w, h] : sizes) built.leaves.push_back(built.tree.new_leaf(fixed_leaf(w, h)));
  // Dereferenced unchecked, so callers must pass a style and leaves that new_container accepts.
  built.root = *built.tree.new_container(container, built.leaves);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void and
  // this one returns the tree.
  EXPECT_TRUE(built.tree.compute(built.root, space_width, space_height).has_value());
  return built;
}

TEST(LayoutEngine, RowWithGapPlacesItemsAfterEachOther) {
  Style row;
  row.column_gap = row.row_gap = 10.0f;
  row.align_items = AlignItems::FlexStart;
  Built b = build(row, {{100, 50}, {100, 50}});
  expect_box(b.tree, b.leaves[0], {0, 0, 100, 50});
  // 100 for the first item plus the gap of 10 gives x = 110.
  expect_box(b.tree, b.leaves[1], {110, 0, 100, 50});
  // A root of automatic size fills the available width and wraps its content's height.
  expect_box(b.tree, b.root, {0, 0, 1920, 50});
}

TEST(LayoutEngine, JustifyContentDistributesFreeSpace) {
  struct Case {
    const char* name;
    JustifyContent justify;
    // Expected left edges in whole pixels. Space-between puts 200 / 2 = 100 between items,
    // space-around gives each item 200 / 3 = 66.7 with half of it in front, and space-evenly makes
    // four spaces of 50.
    float x0, x1, x2;
  };
  // Three 100-wide items in a 500-wide row: 200 pixels of free space.
  const Case cases[] = {
      {"flex-start", JustifyContent::FlexStart, 0, 100, 200},
      {"flex-end", JustifyContent::FlexEnd, 200, 300, 400},
      {"center", JustifyContent::Center, 100, 200, 300},
      {"space-between", JustifyContent::SpaceBetween, 0, 200, 400},
      {"space-around", JustifyContent::SpaceAround, 33, 200, 367},  // 33.3, 200, 366.7
      {"space-evenly", JustifyContent::SpaceEvenly, 50, 200, 350},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Style row;
    row.justify_content = c.justify;
    // A fixed width is needed here: an automatic root would fill 1920 and leave far more than 200
    // pixels free.
    row.width = Dimension::length(500);
    Built b = build(row, {{100, 50}, {100, 50}, {100, 50}});
    EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[0])->x, c.x0);
    EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[1])->x, c.x1);
    EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[2])->x, c.x2);
  }
}

TEST(LayoutEngine, AlignItemsPlacesItemsAcrossTheLine) {
  struct Case {
    const char* name;
    AlignItems align;
    // Expected top edges. The items leave 150 and 100 pixels free, so flex-end uses all of that
    // and center half of it. For baseline the shorter item moves down by 100 - 50 = 50.
    float y0, y1;
  };
  // A 50-high and a 100-high item in a 200-high row.
  const Case cases[] = {
      {"flex-start", AlignItems::FlexStart, 0, 0},
      {"flex-end", AlignItems::FlexEnd, 150, 100},
      {"center", AlignItems::Center, 75, 50},
      {"stretch (fixed heights stay)", AlignItems::Stretch, 0, 0},
      {"baseline (bottom edges line up)", AlignItems::Baseline, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Style row;
    row.align_items = c.align;
    // Without this the row would wrap its tallest item at 100, and flex-end would give 50 and 0
    // instead of 150 and 100.
    row.height = Dimension::length(200);
    Built b = build(row, {{100, 50}, {100, 100}});
    EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[0])->y, c.y0);
    EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[1])->y, c.y1);
  }
}

TEST(LayoutEngine, StretchFillsAnAutomaticCrossSize) {
  LayoutTree tree;
  Style leaf;
  // The height stays automatic on purpose, since a fixed height is not stretched.
  leaf.width = Dimension::length(100);
  NodeId item = tree.new_leaf(leaf);
  // align_items is left at its default, so the test also depends on that default being stretch.
  Style row;
  row.height = Dimension::length(200);
  NodeId root = *tree.new_container(row, {item});
  ASSERT_TRUE(tree.compute(root, 1920, 1080).has_value());
  expect_box(tree, item, {0, 0, 100, 200});
}

TEST(LayoutEngine, ColumnStacksItemsWithRowGap) {
  Style column;
  column.flex_direction = FlexDirection::Column;
  column.row_gap = column.column_gap = 10.0f;
  column.align_items = AlignItems::FlexStart;
  Built b = build(column, {{100, 50}, {80, 20}});
  expect_box(b.tree, b.leaves[0], {0, 0, 100, 50});
  // The second item starts at 50 + 10 = 60, and the root below wraps 50 + 10 + 20 = 80.
  expect_box(b.tree, b.leaves[1], {0, 60, 80, 20});
  expect_box(b.tree, b.root, {0, 0, 1920, 80});
}

TEST(LayoutEngine, PaddingOffsetsContentAndGrowsAutomaticHeight) {
  Style row;
  row.padding = Edges::all(20);
  row.align_items = AlignItems::FlexStart;
  Built b = build(row, {{100, 50}});
  expect_box(b.tree, b.leaves[0], {20, 20, 100, 50});
  // The height is 20 + 50 + 20 = 90, while the width stays 1920 because padding lies inside the
  // filled width.
  expect_box(b.tree, b.root, {0, 0, 1920, 90});
}

TEST(LayoutEngine, NestedContainersAddTheirOffsets) {
  LayoutTree tree;
  NodeId leaf = tree.new_leaf(fixed_leaf(10, 10));
  Style inner;
  inner.padding = Edges::all(5);
  inner.align_items = AlignItems::FlexStart;
  NodeId nested = *tree.new_container(inner, {leaf});
  Style outer;
  // The unequal values tell the edges apart: the first one moves the content right by 20, the
  // third moves it down by 30.
  outer.padding = {20, 0, 30, 0};
  outer.align_items = AlignItems::FlexStart;
  NodeId root = *tree.new_container(outer, {nested});
  ASSERT_TRUE(tree.compute(root, 1920, 1080).has_value());
  // The nested container wraps its content: 10 + 2 * 5 on each side.
  expect_box(tree, nested, {20, 30, 20, 20});
  // Relative to the nested container, so only its padding of 5 counts; measured from the root the
  // leaf would be at 25, 35.
  expect_box(tree, leaf, {5, 5, 10, 10});
}

TEST(LayoutEngine, FixedItemsShrinkWhenTheLineIsTooShort) {
  Style row;
  // The items want 200, so 50 pixels are missing and each equal item gives up 25, ending at 75.
  row.width = Dimension::length(150);
  Built b = build(row, {{100, 50}, {100, 50}});
  expect_box(b.tree, b.leaves[0], {0, 0, 75, 50});
  expect_box(b.tree, b.leaves[1], {75, 0, 75, 50});
}

TEST(LayoutEngine, ShrinkStopsAtZeroAndOverflows) {
  Style row;
  row.width = Dimension::length(100);
  row.column_gap = 300;  // the gaps alone overflow the line
  Built b = build(row, {{100, 50}, {100, 50}});
  // The line lacks 200 + 300 - 100 = 400 pixels but the items have only 200 to give. Both stop at
  // width 0, and the second still sits one full gap along, beyond the 100-wide row.
  expect_box(b.tree, b.leaves[0], {0, 0, 0, 50});
  expect_box(b.tree, b.leaves[1], {300, 0, 0, 50});
}

TEST(LayoutEngine, GrowSharesPositiveFreeSpace) {
  LayoutTree tree;
  Style growing = fixed_leaf(100, 50);
  growing.flex_grow = 1;
  NodeId a = tree.new_leaf(growing);
  NodeId b = tree.new_leaf(fixed_leaf(100, 50));
  Style row;
  row.width = Dimension::length(500);
  NodeId root = *tree.new_container(row, {a, b});
  ASSERT_TRUE(tree.compute(root, 1920, 1080).has_value());
  // The 500 - 200 = 300 free pixels all go to the one item with a grow factor: 100 + 300 = 400.
  // The other keeps its 100 and starts where the first ends.
  expect_box(tree, a, {0, 0, 400, 50});
  expect_box(tree, b, {400, 0, 100, 50});
}

TEST(LayoutEngine, GridWrapsFourItemsIntoThreeColumns) {
  Style grid;
  grid.display = Display::Grid;
  grid.grid_columns = 3;
  // Each column is 300 / 3 = 100 wide, so the fourth item opens a second row at y = 40 and the
  // root becomes 80 high. The items keep their width of 50 inside the wider columns.
  Built b = build(grid, {{50, 40}, {50, 40}, {50, 40}, {50, 40}}, 300, 1080);
  expect_box(b.tree, b.leaves[0], {0, 0, 50, 40});
  expect_box(b.tree, b.leaves[1], {100, 0, 50, 40});
  expect_box(b.tree, b.leaves[2], {200, 0, 50, 40});
  expect_box(b.tree, b.leaves[3], {0, 40, 50, 40});
  expect_box(b.tree, b.root, {0, 0, 300, 80});
}

TEST(LayoutEngine, GridGapsAndRounding) {
  Style grid;
  grid.display = Display::Grid;
  grid.grid_columns = 3;
  grid.column_gap = grid.row_gap = 10;
  Built b = build(grid, {{50, 40}, {50, 40}, {50, 40}, {50, 40}}, 300, 1080);
  // Columns of (300 - 20) / 3 = 93.33: starts at 0, 103.33, 206.67.
  EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[1])->x, 103);
  // 206.67 rounds up while 103.33 rounds down. The fourth item below starts at one row plus one
  // gap, 40 + 10 = 50.
  EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[2])->x, 207);
  expect_box(b.tree, b.leaves[3], {0, 50, 50, 40});
}

TEST(LayoutEngine, GridColumnKeepsItsWidestItem) {
  Style grid;
  grid.display = Display::Grid;
  grid.grid_columns = 2;
  // Equal shares would be 150 each, too narrow for the 250-wide item, which leaves the second
  // column 50.
  Built b = build(grid, {{250, 10}, {10, 10}}, 300, 1080);
  // minmax(auto, 1fr): the first track cannot go below 250, the second takes the rest.
  EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[1])->x, 250);
}

TEST(LayoutEngine, GridItemsOfAutomaticSizeFillTheirCell) {
  LayoutTree tree;
  NodeId sized = tree.new_leaf(fixed_leaf(20, 30));
  NodeId automatic = tree.new_leaf(Style{});
  Style grid;
  grid.display = Display::Grid;
  grid.grid_columns = 2;
  NodeId root = *tree.new_container(grid, {sized, automatic});
  ASSERT_TRUE(tree.compute(root, 200, 1080).has_value());
  // The cell is 200 / 2 = 100 wide, and its height of 30 comes from the sized neighbour in the
  // same row.
  expect_box(tree, automatic, {100, 0, 100, 30});
}

TEST(LayoutEngine, RoundingKeepsNeighboursEdgeToEdge) {
  LayoutTree tree;
  std::vector<NodeId> items;
  for (int i = 0; i < 3; ++i) {
    Style third;
    // percent takes a fraction, so a third is 1/3 and not 33.3.
    third.width = Dimension::percent(1.0f / 3.0f);
    third.height = Dimension::length(10);
    items.push_back(tree.new_leaf(third));
  }
  Style row;
  row.width = Dimension::length(100);
  NodeId root = *tree.new_container(row, items);
  ASSERT_TRUE(tree.compute(root, 1920, 1080).has_value());
  // The edges lie at 0, 33.33, 66.67 and 100 and round to 0, 33, 67 and 100. Widths follow from
  // the rounded edges, 33 + 34 + 33 = 100; rounding each width alone would give three times 33 and
  // lose a pixel.
  expect_box(tree, items[0], {0, 0, 33, 10});
  expect_box(tree, items[1], {33, 0, 34, 10});
  expect_box(tree, items[2], {67, 0, 33, 10});
}

TEST(LayoutEngine, PercentSizesResolveAgainstTheContainer) {
  LayoutTree tree;
  Style half;
  half.width = Dimension::percent(0.5f);
  half.height = Dimension::length(10);
  NodeId item = tree.new_leaf(half);
  NodeId root = *tree.new_container(Style{}, {item});
  ASSERT_TRUE(tree.compute(root, 800, 600).has_value());
  // The automatic root fills the 800 available, and half of that is 400.
  expect_box(tree, item, {0, 0, 400, 10});
}

TEST(LayoutEngine, NonFiniteAndNegativeLengthsAreHarmless) {
  Style row;
  row.column_gap = std::nanf("");
  row.padding = Edges::all(-5);
  row.align_items = AlignItems::FlexStart;
  // The NaN gap, the negative padding, the width of -10 and the infinite height are each expected
  // to count as 0, so the second box starts at 100 and is empty.
  Built b = build(row, {{100, 50}, {-10, std::numeric_limits<float>::infinity()}});
  expect_box(b.tree, b.leaves[0], {0, 0, 100, 50});
  expect_box(b.tree, b.leaves[1], {100, 0, 0, 0});
}

TEST(LayoutEngine, RejectsUnknownAndReparentedNodes) {
  LayoutTree tree;
  NodeId leaf = tree.new_leaf(Style{});
  // This first attachment has to succeed, otherwise the refusal below would not show that a second
  // parent is the cause.
  ASSERT_TRUE(tree.new_container(Style{}, {leaf}).has_value());
  EXPECT_EQ(tree.new_container(Style{}, {leaf}).error().message,
            "layout node already has a parent");
  EXPECT_EQ(tree.new_container(Style{}, {99}).error().message, "unknown layout node");
  // An id the tree does not know gives an empty result from compute and layout instead of a box.
  EXPECT_FALSE(tree.compute(99, 10, 10).has_value());
  EXPECT_FALSE(tree.layout(99).has_value());
}

}  // namespace
}  // namespace orvane::layout
