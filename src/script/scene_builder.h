// SceneBuilder, the value behind the script type `Scene`: the list of scene
// nodes a script draws into, in drawing order (the first appended is drawn
// first, at the back). Scene-API functions take it by reference as their
// receiver and append through append()/append_all(), never push_back on
// nodes() directly, so that every node a run builds is counted against the
// run's budget.
//
// The budget. Groups and copies of a scene can double a scene in a handful of
// calls, and no engine limit counts scene nodes, so one frame run may build at
// most kMaxSceneNodes nodes (the children of groups and layers counted) holding
// at most kMaxSceneBytes of text and data. The budget is the host state of the
// run's session (the frame run gives it one); a builder is made with the budget
// of the run that makes it (run_scene_budget of the call) and keeps a share of
// it, so every append and every copy of the builder is charged to that run, and
// a builder that outlives its run still holds a valid budget. A builder made
// in a run whose session has no budget (a plain engine run) counts nothing.
// A call that would pass the budget fails with an error that names the limit
// and appends nothing. Copies of a SceneBuilder made by the engine (assignment
// that is then changed, by-value arguments) are built nodes too: a copy that
// would pass the budget is made empty and marks the budget as exceeded, so the
// next append of the run fails and the frame run reports the limit at its end
// even if the script caught the error.
//
// Threads: a SceneBuilder and its budget belong to the script run that made
// them; concurrent frame runs never share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "model/scene_node.h"
#include "script/rhai/engine.h"
#include "script/rhai/error.h"

namespace orvane::script {

inline constexpr std::size_t kMaxSceneNodes = 1'000'000;
inline constexpr std::size_t kMaxSceneBytes = std::size_t{256} << 20;  // [in bytes]

// What nodes cost against the budget: the node count (children included) and
// the bytes of text and element data they own.
struct NodeCost {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  NodeCost& operator+=(const NodeCost& other) {
    nodes += other.nodes;
    bytes += other.bytes;
    return *this;
  }
};

[[nodiscard]] NodeCost cost_of(const model::SceneNode& node);
[[nodiscard]] NodeCost cost_of(const model::NodeList& nodes);

// The counts of one run. A budget belongs to the one frame run that makes it
// and to the thread evaluating that run: the builders and host functions of
// the run reach it through the session's host state, no other thread sees it,
// and so it takes no lock. Sharing one budget between runs or threads is not
// supported.
class SceneBudget {
 public:
  // Adds `cost`, or fails without adding when the total would pass a limit.
  [[nodiscard]] std::expected<void, rhai::Error> charge(const NodeCost& cost);
  // Adds a copy that cannot fail at the place it happens: false (and the
  // budget marked exceeded) when it would pass a limit.
  bool charge_copy(const NodeCost& cost);
  // The error a run that went over the budget ends with; nothing when within.
  [[nodiscard]] std::expected<void, rhai::Error> status() const;
  const NodeCost& used() const { return used_; }

 private:
  [[nodiscard]] rhai::Error limit_error() const;
  NodeCost used_{};
  bool exceeded_nodes_ = false;
  bool exceeded_bytes_ = false;
};

// The budget of the run that makes the call: the session's host state, or
// null in a run that has none (then nothing is counted).
[[nodiscard]] std::shared_ptr<SceneBudget> run_scene_budget(const rhai::CallContext& context);

class SceneBuilder {
 public:
  // An empty scene whose nodes and copies are charged to `budget` (null:
  // counted nowhere). There is no default: a builder says which run it is of.
  explicit SceneBuilder(std::shared_ptr<SceneBudget> budget) : budget_(std::move(budget)) {}
  // Charges the copy to the budget of `other`; see the file comment.
  SceneBuilder(const SceneBuilder& other);
  SceneBuilder& operator=(const SceneBuilder& other);
  SceneBuilder(SceneBuilder&&) noexcept = default;
  SceneBuilder& operator=(SceneBuilder&&) noexcept = default;

  // Appends one node (with its children), charged to the budget.
  [[nodiscard]] std::expected<void, rhai::Error> append(model::SceneNode node);
  // Appends all nodes in order, or none of them when the budget would pass.
  [[nodiscard]] std::expected<void, rhai::Error> append_all(model::NodeList nodes);

  const model::NodeList& nodes() const { return nodes_; }
  // Moves the node list out, leaving the builder empty.
  [[nodiscard]] model::NodeList take_nodes();
  // The budget this builder is charged to; values made from it (layouts) share it.
  const std::shared_ptr<SceneBudget>& budget() const { return budget_; }

 private:
  std::shared_ptr<SceneBudget> budget_;
  model::NodeList nodes_;
  NodeCost cost_{};  // of nodes_, so that a copy is charged without a walk
};

// Charges `cost` to `budget` (nothing to charge without one): the append of a
// builder. charge_copy_to: the same for a copy (see SceneBudget::charge_copy).
[[nodiscard]] std::expected<void, rhai::Error> charge_to(SceneBudget* budget, const NodeCost& cost);
bool charge_copy_to(SceneBudget* budget, const NodeCost& cost);

}  // namespace orvane::script
