/*
 * Computes boxes for a tree of styled nodes kept in one vector, where a NodeId is an index.
 * compute() first measures sizes from the leaves up with content_size(), then arrange() goes from
 * the root down, giving each child its final box and recursing with that size. round_subtree()
 * runs last and fills a second set of boxes in whole pixels, which is what layout() returns. NaN
 * stands for a size that is not known, from style resolution through to measuring. Children have
 * to be created before their container, and compute() has to run before boxes are read.
 */
#include "layout/layout_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::layout {
namespace {

constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// NaN compares unequal even to itself, so a test against kUnknown with == would never succeed.
bool known(float value) { return !std::isnan(value); }

// A usable non-negative length, or 0 for negative and non-finite values.
float length_or_zero(float value) { return std::isfinite(value) ? std::max(value, 0.0f) : 0.0f; }

// A dimension in pixels against a parent length; NaN when automatic or not resolvable.
float resolve(const Dimension& dimension, float parent) {
  // A percentage of an unknown parent length counts as automatic, which avoids a circular size
  // when the parent is itself sized by its content. With a parent of 400, a percent value of 0.5
  // gives 200.
  float value = kUnknown;
  switch (dimension.kind) {
    case Dimension::Kind::Auto:
      return kUnknown;
    case Dimension::Kind::Length:
      value = dimension.value;
      break;
    case Dimension::Kind::Percent:
      if (!known(parent)) return kUnknown;
      value = dimension.value * parent;
      break;
  }
  // Catches non-finite style values and products that overflow, before they can spread into sums.
  if (!std::isfinite(value)) return kUnknown;
  return std::max(value, 0.0f);
}

float padding_x(const Style& style) {
  return length_or_zero(style.padding.left) + length_or_zero(style.padding.right);
}
float padding_y(const Style& style) {
  return length_or_zero(style.padding.top) + length_or_zero(style.padding.bottom);
}

// Treating 0 columns as 1 also keeps the divisions and remainders by the column count valid.
std::uint32_t column_count(const Style& style) { return std::max<std::uint32_t>(style.grid_columns, 1); }

// Sizes of `count` flexible minmax(auto, 1fr) tracks with the given minimums in
// `available` space: the size of one fr is found by setting aside the tracks
// whose minimum exceeds it, as the grid track sizing algorithm does.
std::vector<float> flexible_tracks(const std::vector<float>& minimums, float available) {
  // Starting from the minimums gives the right answer when all tracks end up set aside: they keep
  // their minimums and overflow the space.
  std::vector<float> sizes = minimums;
  if (!known(available)) {
    // Indefinite space: every fr track takes the largest max-content share.
    float largest = 0.0f;
    for (float m : minimums) largest = std::max(largest, m);
    std::fill(sizes.begin(), sizes.end(), largest);
    return sizes;
  }
  std::vector<bool> inflexible(minimums.size(), false);
  // Minimums 20, 200 and 40 in 300 give a first fr of 100. The 200 track exceeds it and is set
  // aside, leaving 100 for two tracks, so fr becomes 50 and the sizes are 50, 200 and 50.
  for (;;) {
    float space = available;
    std::size_t flexible = 0;
    for (std::size_t i = 0; i < minimums.size(); ++i) {
      if (inflexible[i]) {
        space -= minimums[i];
      } else {
        ++flexible;
      }
    }
    if (flexible == 0) break;
    // Tracks set aside can use more than the available space, so the rest is held at 0 to keep fr
    // from going negative.
    const float fr = std::max(space, 0.0f) / static_cast<float>(flexible);
    bool changed = false;
    for (std::size_t i = 0; i < minimums.size(); ++i) {
      if (!inflexible[i] && minimums[i] > fr) {
        inflexible[i] = true;
        changed = true;
      }
    }
    // Setting a track aside lowers the share of the others, so fr is worked out again. Each repeat
    // sets aside at least one more track, which bounds the loop.
    if (changed) continue;
    for (std::size_t i = 0; i < minimums.size(); ++i) {
      sizes[i] = inflexible[i] ? minimums[i] : fr;
    }
    break;
  }
  return sizes;
}

}  // namespace

NodeId LayoutTree::new_leaf(const Style& style) {
  // Nodes are appended and not removed, so an id stays valid for the life of the tree. References
  // into nodes_ do not survive an append.
  nodes_.push_back(Node{style, {}, false, {}, {}});
  return nodes_.size() - 1;
}

std::expected<NodeId, LayoutError> LayoutTree::new_container(const Style& style,
                                                             const std::vector<NodeId>& children) {
  // All children are checked before any is marked, so a failed call leaves the tree unchanged.
  // Since a child must already exist, a container cannot contain itself or a later node.
  for (NodeId child : children) {
    if (child >= nodes_.size()) return std::unexpected(LayoutError{"unknown layout node"});
    if (nodes_[child].has_parent) {
      return std::unexpected(LayoutError{"layout node already has a parent"});
    }
  }
  for (NodeId child : children) nodes_[child].has_parent = true;
  nodes_.push_back(Node{style, children, false, {}, {}});
  return nodes_.size() - 1;
}

LayoutTree::Size LayoutTree::style_size(const Node& node, float parent_inner_width,
                                        float parent_inner_height) const {
  return {resolve(node.style.width, parent_inner_width),
          resolve(node.style.height, parent_inner_height)};
}

// Returns the outer size, padding included, and recurses through the whole subtree. A side fixed
// by the style wins over the content. Nothing is cached, so arranging a container measures its
// children's subtrees again.
LayoutTree::Size LayoutTree::content_size(NodeId id, float parent_inner_width,
                                          float parent_inner_height) {
  const Size own = style_size(nodes_[id], parent_inner_width, parent_inner_height);
  const Style style = nodes_[id].style;
  const std::vector<NodeId> children = nodes_[id].children;
  // A leaf with automatic sides is as large as its padding. The early return also means size() - 1
  // below cannot wrap around.
  if (children.empty()) {
    return {known(own.width) ? own.width : padding_x(style),
            known(own.height) ? own.height : padding_y(style)};
  }
  // Style sizes include padding: a width of 100 with 10 on each side leaves 80 for the children.
  // An unknown width is passed on as unknown, so percentages below it become automatic.
  const float inner_width = known(own.width) ? std::max(own.width - padding_x(style), 0.0f) : kUnknown;
  const float inner_height =
      known(own.height) ? std::max(own.height - padding_y(style), 0.0f) : kUnknown;

  float content_width = 0.0f;
  float content_height = 0.0f;
  if (style.display == Display::Flex) {
    const bool row = style.flex_direction == FlexDirection::Row;
    const float gap = length_or_zero(row ? style.column_gap : style.row_gap);
    // Sizes add up along the main axis, while the largest child decides the cross axis. A row of
    // widths 100 and 50 with a gap of 10 has a content width of 160.
    float main = gap * static_cast<float>(children.size() - 1);
    float cross = 0.0f;
    for (NodeId child : children) {
      const Size size = content_size(child, inner_width, inner_height);
      main += row ? size.width : size.height;
      cross = std::max(cross, row ? size.height : size.width);
    }
    content_width = row ? main : cross;
    content_height = row ? cross : main;
  } else {
    const std::uint32_t columns = column_count(style);
    std::vector<float> minimums(columns, 0.0f);
    // Rounds the row count up: 5 children in 2 columns need (5 + 1) / 2 = 3 rows.
    std::vector<float> rows((children.size() + columns - 1) / columns, 0.0f);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Size size = content_size(children[i], inner_width, inner_height);
      // A column is as wide as its widest item needs, a row as tall as its tallest.
      minimums[i % columns] = std::max(minimums[i % columns], size.width);
      rows[i / columns] = std::max(rows[i / columns], size.height);
    }
    const float column_gap = length_or_zero(style.column_gap);
    const float row_gap = length_or_zero(style.row_gap);
    // Gaps are taken out before the tracks share the space and added back to the total afterwards.
    const float available =
        known(inner_width) ? inner_width - column_gap * static_cast<float>(columns - 1) : kUnknown;
    for (float w : flexible_tracks(minimums, available)) content_width += w;
    content_width += column_gap * static_cast<float>(columns - 1);
    for (float h : rows) content_height += h;
    content_height += row_gap * static_cast<float>(rows.size() - 1);
  }
  return {known(own.width) ? own.width : content_width + padding_x(style),
          known(own.height) ? own.height : content_height + padding_y(style)};
}

// The caller has already stored this node's box and passes its final size; only the boxes below it
// are set here.
void LayoutTree::arrange(NodeId id, float width, float height) {
  Node& node = nodes_[id];
  if (node.children.empty()) return;
  if (node.style.display == Display::Flex) {
    arrange_flex(node, width, height);
  } else {
    arrange_grid(node, width, height);
  }
}

void LayoutTree::arrange_flex(Node& node, float width, float height) {
  const Style style = node.style;
  const std::vector<NodeId> children = node.children;  // `node` may move while children are arranged
  const bool row = style.flex_direction == FlexDirection::Row;
  const float inner_width = std::max(width - padding_x(style), 0.0f);
  const float inner_height = std::max(height - padding_y(style), 0.0f);
  const float main_space = row ? inner_width : inner_height;
  const float cross_space = row ? inner_height : inner_width;
  const float gap = length_or_zero(row ? style.column_gap : style.row_gap);
  const std::size_t count = children.size();

  // The base is the size before flexing and stays fixed; main is the result and may be recomputed
  // from base several times.
  struct Item {
    float base = 0.0f;
    float main = 0.0f;
    float cross = 0.0f;
    float grow = 0.0f;
    float shrink = 0.0f;
    bool frozen = false;
  };
  std::vector<Item> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Node& child = nodes_[children[i]];
    const Size own = style_size(child, inner_width, inner_height);
    const Size content = content_size(children[i], inner_width, inner_height);
    Item& item = items[i];
    // content_size() already prefers a size set by the style, so this covers both fixed and
    // automatic items.
    item.base = row ? content.width : content.height;
    item.main = item.base;
    item.grow = length_or_zero(child.style.flex_grow);
    item.shrink = length_or_zero(child.style.flex_shrink);
    const float own_cross = row ? own.height : own.width;
    // A cross size set by the style is kept even under Stretch; only automatic items fill the
    // cross space.
    if (known(own_cross)) {
      item.cross = own_cross;
    } else if (style.align_items == AlignItems::Stretch) {
      item.cross = cross_space;
    } else {
      item.cross = row ? content.height : content.width;
    }
  }

  // Resolve flexible lengths: grow into positive free space, shrink out of
  // negative free space in proportion to flex-shrink times base size, freezing
  // items that reach zero.
  const float gaps = gap * static_cast<float>(count > 0 ? count - 1 : 0);
  float used = gaps;
  for (const Item& item : items) used += item.base;
  const float free_space = main_space - used;
  if (free_space > 0.0f) {
    float total_grow = 0.0f;
    for (const Item& item : items) total_grow += item.grow;
    if (total_grow > 0.0f) {
      // Factors that sum to less than 1 hand out only that part of the free space: one item with
      // grow 0.5 and 100 free gets 50. From 1 upwards all of it is shared, so factors 1 and 3 get
      // 25 and 75.
      const float share = total_grow < 1.0f ? free_space : free_space / total_grow;
      for (Item& item : items) item.main = item.base + share * item.grow;
    }
  } else if (free_space < 0.0f) {
    // Two items of base 100 with shrink 3 and 1 in a space of 50 lack 150. The first would reach
    // -12.5, so it is frozen at 0; the next pass takes the missing 50 from the second, which ends
    // at 50.
    for (;;) {
      float remaining = main_space - gaps;
      float scaled_total = 0.0f;
      for (const Item& item : items) {
        if (item.frozen) {
          remaining -= item.main;
        } else {
          remaining -= item.base;
          scaled_total += item.shrink * item.base;
        }
      }
      // Stops when nothing left can shrink, such as when all shrink factors are 0. The items then
      // overflow at their current size, and the division below never sees a zero total.
      if (scaled_total <= 0.0f || remaining >= 0.0f) break;
      bool clamped = false;
      for (Item& item : items) {
        if (item.frozen) continue;
        item.main = item.base + remaining * (item.shrink * item.base / scaled_total);
        if (item.main < 0.0f) {
          item.main = 0.0f;
          item.frozen = true;
          clamped = true;
        }
      }
      if (!clamped) break;
    }
  }

  // Can be negative when items overflow. FlexEnd and Center then start before the padding edge: a
  // shortfall of 40 gives a start of -40 or -20.
  float remaining = main_space - gaps;
  for (const Item& item : items) remaining -= item.main;
  float start = 0.0f;
  float between = gap;
  const float n = static_cast<float>(count);
  switch (style.justify_content) {
    case JustifyContent::FlexStart:
      break;
    case JustifyContent::FlexEnd:
      start = remaining;
      break;
    case JustifyContent::Center:
      start = remaining / 2.0f;
      break;
    case JustifyContent::SpaceBetween:
      // The count test prevents a division by zero for a single item, which then stays at the
      // start.
      if (remaining > 0.0f && count > 1) between += remaining / (n - 1.0f);
      break;
    case JustifyContent::SpaceAround:
      if (remaining > 0.0f) {
        // Each item gets equal space on both sides, so the ends get half of what lies between
        // items: 60 free over 3 items gives 10 at each end and 20 more in each gap.
        start = remaining / (2.0f * n);
        between += remaining / n;
      } else {
        start = remaining / 2.0f;
      }
      break;
    case JustifyContent::SpaceEvenly:
      if (remaining > 0.0f) {
        // The ends count as full gaps: 60 free over 3 items makes four spaces of 15.
        start = remaining / (n + 1.0f);
        between += remaining / (n + 1.0f);
      } else {
        start = remaining / 2.0f;
      }
      break;
  }

  // Items without a baseline of their own align their bottom edges
  // (the baseline synthesised from the border box in a row).
  auto baseline_of = [&](std::size_t i) {
    return nodes_[children[i]].style.baseline.value_or(items[i].cross);
  };
  // The lowest baseline sets the line, and other items move down to meet it. With a baseline of 20
  // beside an item 50 tall that has none, the first moves down by 30.
  float max_baseline = 0.0f;
  for (std::size_t i = 0; i < count; ++i) max_baseline = std::max(max_baseline, baseline_of(i));

  float cursor = start;
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = items[i];
    float cross_offset = 0.0f;
    switch (style.align_items) {
      case AlignItems::FlexStart:
      case AlignItems::Stretch:
        break;
      case AlignItems::FlexEnd:
        cross_offset = cross_space - item.cross;
        break;
      case AlignItems::Center:
        cross_offset = (cross_space - item.cross) / 2.0f;
        break;
      case AlignItems::Baseline:
        // Baselines are measured downwards, which is the cross axis only in a row, so items in a
        // column stay at the start edge.
        cross_offset = row ? max_baseline - baseline_of(i) : 0.0f;
        break;
    }
    Box box;
    // The container's padding is part of the child's position, so boxes are relative to the
    // container's outer corner.
    box.x = length_or_zero(style.padding.left) + (row ? cursor : cross_offset);
    box.y = length_or_zero(style.padding.top) + (row ? cross_offset : cursor);
    box.width = row ? item.main : item.cross;
    box.height = row ? item.cross : item.main;
    // Stored unrounded, so that rounding errors do not build up through the levels below.
    nodes_[children[i]].box = box;
    arrange(children[i], box.width, box.height);
    cursor += item.main + between;
  }
}

// Measures the items to find column minimums and row heights, sizes the tracks, then places the
// items row by row. Rows and columns are both settled before any box is written, since a later
// item can still enlarge them.
void LayoutTree::arrange_grid(Node& node, float width, float height) {
  const Style style = node.style;
  const std::vector<NodeId> children = node.children;
  const float inner_width = std::max(width - padding_x(style), 0.0f);
  const float inner_height = std::max(height - padding_y(style), 0.0f);
  const std::uint32_t columns = column_count(style);
  const float column_gap = length_or_zero(style.column_gap);
  const float row_gap = length_or_zero(style.row_gap);
  const std::size_t row_count = (children.size() + columns - 1) / columns;

  std::vector<Size> own(children.size());
  std::vector<float> minimums(columns, 0.0f);
  std::vector<float> rows(row_count, 0.0f);
  for (std::size_t i = 0; i < children.size(); ++i) {
    own[i] = style_size(nodes_[children[i]], inner_width, inner_height);
    const Size content = content_size(children[i], inner_width, inner_height);
    minimums[i % columns] = std::max(minimums[i % columns], content.width);
    rows[i / columns] = std::max(rows[i / columns], content.height);
  }
  const std::vector<float> tracks =
      flexible_tracks(minimums, inner_width - column_gap * static_cast<float>(columns - 1));

  // Auto rows stretch to share any free height of the container equally.
  float rows_total = row_gap * static_cast<float>(row_count > 0 ? row_count - 1 : 0);
  for (float h : rows) rows_total += h;
  if (row_count > 0 && inner_height > rows_total) {
    // Rows of 40 and 60 with a gap of 10 in a height of 210 have 100 left over, so they become 90
    // and 110.
    const float extra = (inner_height - rows_total) / static_cast<float>(row_count);
    for (float& h : rows) h += extra;
  }

  float y = length_or_zero(style.padding.top);
  for (std::size_t r = 0; r < row_count; ++r) {
    float x = length_or_zero(style.padding.left);
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::size_t i = r * columns + c;
      // The last row may have fewer items than columns.
      if (i >= children.size()) break;
      Box box;
      box.x = x;
      box.y = y;
      // An item with its own size keeps it, while an automatic one fills its cell. The cursor
      // moves on by the track width either way, so columns stay aligned.
      box.width = known(own[i].width) ? own[i].width : tracks[c];
      box.height = known(own[i].height) ? own[i].height : rows[r];
      nodes_[children[i]].box = box;
      arrange(children[i], box.width, box.height);
      x += tracks[c] + column_gap;
    }
    y += rows[r] + row_gap;
  }
}

std::expected<void, LayoutError> LayoutTree::compute(NodeId root, float available_width,
                                                     float available_height) {
  if (root >= nodes_.size()) return std::unexpected(LayoutError{"unknown layout node"});
  // Space that is infinite or NaN is treated as unknown, and the root then falls back to its
  // content size.
  const float space_width = std::isfinite(available_width) ? std::max(available_width, 0.0f) : kUnknown;
  const float space_height =
      std::isfinite(available_height) ? std::max(available_height, 0.0f) : kUnknown;
  const Size own = style_size(nodes_[root], space_width, space_height);
  // A root of automatic width fills the available width, like a block-level box.
  // (Content heights never depend on the container's width here: nothing wraps
  // and leaves are not measured.)
  const Size content = content_size(root, space_width, space_height);
  // The style width comes first, then the available width, then the content. An automatic height
  // skips the middle step and follows the content.
  const float width = known(own.width) ? own.width : known(space_width) ? space_width : content.width;
  Box box{0.0f, 0.0f, width, known(own.height) ? own.height : content.height};
  nodes_[root].box = box;
  arrange(root, box.width, box.height);
  // Has to come after arrange(), because it sums the unrounded positions from the root down.
  round_subtree(root, 0.0f, 0.0f, 0.0f, 0.0f);
  return {};
}

// Carries two running origins: the exact one, used to find each edge, and the rounded one, used to
// make results relative to the parent again.
void LayoutTree::round_subtree(NodeId id, float parent_abs_x, float parent_abs_y,
                               float parent_rounded_abs_x, float parent_rounded_abs_y) {
  Node& node = nodes_[id];
  const float abs_x = parent_abs_x + node.box.x;
  const float abs_y = parent_abs_y + node.box.y;
  const float left = std::round(abs_x);
  const float top = std::round(abs_y);
  node.rounded.x = left - parent_rounded_abs_x;
  node.rounded.y = top - parent_rounded_abs_y;
  // The size is the distance between rounded edges. Three items of 33.33 in a width of 100 have
  // edges at 33, 67 and 100, so their widths are 33, 34 and 33 and they still touch.
  node.rounded.width = std::round(abs_x + node.box.width) - left;
  node.rounded.height = std::round(abs_y + node.box.height) - top;
  const std::vector<NodeId> children = node.children;
  for (NodeId child : children) round_subtree(child, abs_x, abs_y, left, top);
}

// A node that compute() has not reached reports a box of zeros, not an error.
std::expected<Box, LayoutError> LayoutTree::layout(NodeId node) const {
  if (node >= nodes_.size()) return std::unexpected(LayoutError{"unknown layout node"});
  return nodes_[node].rounded;
}

// Ids come back in the order given to new_container(), which place_layout_nodes() depends on to
// match them with layout children.
std::expected<std::vector<NodeId>, LayoutError> LayoutTree::children(NodeId node) const {
  if (node >= nodes_.size()) return std::unexpected(LayoutError{"unknown layout node"});
  return nodes_[node].children;
}

}  // namespace orvane::layout
