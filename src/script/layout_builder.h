// LayoutBuilder, the value behind the script type `RhaiLayout`: a layout tree
// as the layout methods build it, whose leaves and copies are charged to the
// budget of the scene it was made from (s.flex_row(...)), as that scene's own
// nodes and copies are (scene_builder.h).
//
// A leaf is a built node: adding one is charged like an append, and fails with
// the budget's error, adding nothing, once the run's budget would pass. A copy
// made by the engine (a layout changed through a second variable, an array
// element, a by-value argument) holds its own copy of every leaf: it is
// charged with the leaves it copies, and one that would pass the budget is made
// empty and marks the budget as exceeded, so the frame run fails.
//
// Threads: as SceneBuilder, a LayoutBuilder belongs to the script run that
// holds it.
#pragma once

#include <expected>
#include <memory>
#include <utility>

#include "layout/rhai_layout.h"
#include "script/rhai/error.h"
#include "script/scene_builder.h"

namespace orvane::script {

class LayoutBuilder {
 public:
  // A container without children (its style, decoration and space), charged
  // to `budget` (null: counted nowhere), the budget of the scene it is made from.
  LayoutBuilder(std::shared_ptr<SceneBudget> budget, layout::RhaiLayout container)
      : budget_(std::move(budget)), layout_(std::move(container)) {}
  // Charges the copy to the budget of `other`; see the file comment.
  LayoutBuilder(const LayoutBuilder& other);
  LayoutBuilder& operator=(const LayoutBuilder& other);
  LayoutBuilder(LayoutBuilder&&) noexcept = default;
  LayoutBuilder& operator=(LayoutBuilder&&) noexcept = default;

  // Adds one child after the others, charged to the budget.
  [[nodiscard]] std::expected<void, rhai::Error> add(layout::RhaiLayoutChild child);

  const layout::RhaiLayout& layout() const { return layout_; }

 private:
  std::shared_ptr<SceneBudget> budget_;
  layout::RhaiLayout layout_;
  NodeCost cost_{};  // of the children, so that a copy is charged without a walk
};

}  // namespace orvane::script
