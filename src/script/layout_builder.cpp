#include "script/layout_builder.h"

#include <utility>

namespace orvane::script {

namespace {

NodeCost cost_of(const layout::RhaiLayout& layout);

NodeCost cost_of(const layout::RhaiLayoutChild& child) {
  switch (child.kind) {
    case layout::RhaiLayoutChild::Kind::Leaf: return script::cost_of(child.node);
    case layout::RhaiLayoutChild::Kind::NodeList: return script::cost_of(child.nodes);
    case layout::RhaiLayoutChild::Kind::Nested: {
      NodeCost cost;
      for (const layout::RhaiLayout& nested : child.nested) cost += cost_of(nested);
      return cost;
    }
  }
  return {};
}

NodeCost cost_of(const layout::RhaiLayout& layout) {
  NodeCost cost;
  for (const layout::RhaiLayoutChild& child : layout.children) cost += cost_of(child);
  return cost;
}

}  // namespace

LayoutBuilder::LayoutBuilder(const LayoutBuilder& other) : budget_(other.budget_) {
  if (!charge_copy_to(budget_.get(), other.cost_)) return;  // left empty; the run fails
  layout_ = other.layout_;
  cost_ = other.cost_;
}

LayoutBuilder& LayoutBuilder::operator=(const LayoutBuilder& other) {
  if (this != &other) *this = LayoutBuilder(other);
  return *this;
}

std::expected<void, rhai::Error> LayoutBuilder::add(layout::RhaiLayoutChild child) {
  const NodeCost cost = cost_of(child);
  if (auto charged = charge_to(budget_.get(), cost); !charged) return charged;
  layout_.children.push_back(std::move(child));
  cost_ += cost;
  return {};
}

}  // namespace orvane::script
