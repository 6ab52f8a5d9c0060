// Turns a layout tree into ordinary scene nodes at absolute frame positions.
//
// The tree is mirrored into the layout engine (one engine leaf per child, one
// container per RhaiLayout), computed in the layout's width x height with
// results rounded to whole pixels, and walked: each container's background and
// border become a Rect, each leaf's node is moved to its box. Nothing of the
// layout survives: the result is a flat list (with groups where a node has no
// position of its own). Used by the scene-script functions that add layouts.
#pragma once

#include <expected>
#include <vector>

#include "layout/layout_engine.h"
#include "layout/rhai_layout.h"
#include "model/scene_node.h"

namespace orvane::layout {

// Adds the engine nodes of `layout` and its children to `tree`; returns the
// container's engine node.
std::expected<NodeId, LayoutError> build_layout_node(LayoutTree& tree, const RhaiLayout& layout);

// Appends the nodes of a computed container whose box starts at
// (offset_x, offset_y): its decoration, then each child's nodes, depth first.
std::expected<void, LayoutError> place_layout_nodes(float offset_x, float offset_y,
                                                    const LayoutTree& tree, NodeId container,
                                                    const RhaiLayout& layout,
                                                    std::vector<model::SceneNode>& output);

// The whole sequence for one layout: build, compute in layout.width x
// layout.height, round, and place from the frame origin.
std::expected<std::vector<model::SceneNode>, LayoutError> layout_to_scene_nodes(
    const RhaiLayout& layout);

}  // namespace orvane::layout
