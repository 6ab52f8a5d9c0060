#include <algorithm>
#include <limits>
#include <optional>

#include "script/rhai/eval.h"
#include "script/rhai/eval_internal.h"

namespace orvane::script::rhai {

void Evaluator::count_work(std::uint64_t work) {
  work_ += work;
  operations_ += work_ / kOperationWork;
  work_ %= kOperationWork;
}

std::uint64_t Evaluator::work_left() const {
  // A limit no count of work can reach limits nothing.
  if (limits_.max_operations == 0 || limits_.max_operations >= kUnlimitedWork / kOperationWork - 1) {
    return kUnlimitedWork;
  }
  if (past_operation_limit()) return 0;
  // Past the limit once the count reaches max_operations + 1.
  return (limits_.max_operations + 1 - operations_) * kOperationWork - work_ - 1;
}

Flow Evaluator::charge(std::uint64_t work, Position pos) {
  count_work(work);
  if (past_operation_limit()) {
    return fail(ErrorKind::TooManyOperations, pos);
  }
  return Flow::Normal;
}

bool holds_data(const Dynamic& value) {
  switch (value.type()) {
    case Type::String:
    case Type::Array:
    case Type::Map:
    case Type::Blob:
    case Type::FnPtr:
    case Type::Shared: return true;
    default: return false;
  }
}

std::uint64_t data_work(const Dynamic& value) {
  const Dynamic& v = value.flat();
  switch (v.type()) {
    case Type::String: return v.as_string().size();
    case Type::Blob: return v.as_blob().size();
    case Type::Array: return v.as_array().size() * Evaluator::kItemWork;
    case Type::Map: return v.as_map().size() * Evaluator::kItemWork;
    default: return 0;
  }
}

std::uint64_t copy_work(const Dynamic& value) { return value.sole_payload() ? 0 : data_work(value); }

Flow Evaluator::charge_copy(const Dynamic& value, Position pos) {
  const std::uint64_t work = copy_work(value);
  return work == 0 ? Flow::Normal : charge(work, pos);
}

bool may_grow(const Dynamic& old, const Dynamic& value) { return holds_data(value) || old.is_unit(); }

namespace {

// Total sizes of a value, counting what nested arrays, maps and curried
// function pointers hold, so that nesting cannot hide data from the limits.
// Map keys count as string bytes, curried values as array items, and a
// closure's captured variable once however often it is reached (which also
// ends the cycle of a closure stored in the variable it captured): the walk
// marks each captured variable with its own number. The walk stops as soon as
// a total passes its limit: every item it visits counts towards a total, so
// one walk costs at most about the limits' sum, however the value nests or
// shares its parts.
class SizeWalk {
 public:
  // `walk`: a number no other walk has. `captured_writes`: the run's count of
  // writes to captured variables, at which remembered sizes that include
  // captured variables hold. `reuse_captured`: whether such sizes may be used.
  SizeWalk(const Limits& limits, std::uint64_t walk, std::uint64_t captured_writes, bool reuse_captured)
      : array_limit_(or_unlimited(limits.max_array_size)),
        map_limit_(or_unlimited(limits.max_map_size)),
        string_limit_(or_unlimited(limits.max_string_size)),
        walk_(walk),
        captured_writes_(captured_writes),
        reuse_captured_(reuse_captured) {}

  // The limit a value passes, or nullptr when it is within all of them.
  const char* over(const Dynamic& value) {
    add(value);
    if (totals_.array > array_limit_) return "Size of array/BLOB";
    if (totals_.map > map_limit_) return "Size of object map";
    if (totals_.string > string_limit_) return "Length of string";
    return nullptr;
  }

  // Whether the totals may count a captured variable twice: the captured
  // variables inside remembered sizes are not marked by this walk, so two
  // such sizes, or one and a captured variable met directly, may share one.
  // Totals can only be too large, never too small.
  bool may_overcount() const { return reused_ > 1 || (reused_ == 1 && cells_counted_ > 0); }
  // Values and items visited.
  std::uint64_t steps() const { return steps_; }

 private:
  static std::size_t or_unlimited(std::size_t limit) {
    return limit != 0 ? limit : std::numeric_limits<std::size_t>::max();
  }
  bool passed() const {
    return totals_.array > array_limit_ || totals_.map > map_limit_ || totals_.string > string_limit_;
  }

  void add(const Dynamic& value) {
    ++steps_;
    // Below a captured variable or a function pointer nothing is remembered.
    const bool owned = owned_;
    if (value.is_shared()) {
      ++captured_met_;
      SharedCell* cell = value.as_shared().get();
      if (cell->walk == walk_) {
        earliest_skipped_ = std::min(earliest_skipped_, cell->walk_step);
        return;
      }
      cell->walk = walk_;
      cell->walk_step = steps_;
      ++cells_counted_;
      owned_ = false;
    }
    const Dynamic& v = value.flat();
    switch (v.type()) {
      case Type::String: totals_.string += v.as_string().size(); break;
      case Type::Blob: totals_.array += v.as_blob().size(); break;
      case Type::Array:
      case Type::Map: add_container(v); break;
      case Type::FnPtr:
        owned_ = false;
        add_items(v.as_fn_ptr().curry);
        break;
      default: break;
    }
    owned_ = owned;
  }

  // An array's or map's sizes are remembered with its items once counted in
  // full, only where no other owner (perhaps on another thread) can reach
  // them, and only when they count each captured variable among the items
  // exactly once (none counted before the container, and no two sets of
  // remembered sizes that may share one).
  void add_container(const Dynamic& v) {
    std::uint64_t captured_at = 0;
    if (const std::optional<NestedSizes> known = v.counted_sizes(captured_at);
        known && (captured_at == 0 || (reuse_captured_ && captured_at == captured_writes_))) {
      if (captured_at != 0) {
        ++reused_;
        ++captured_met_;
      }
      totals_.array += known->array;
      totals_.map += known->map;
      totals_.string += known->string;
      return;
    }
    const bool owned = owned_;
    owned_ = owned_ && v.sole_owner();
    const NestedSizes before = totals_;
    const std::uint64_t start = steps_;
    const std::uint64_t captured_before = captured_met_;
    const std::uint64_t reused_before = reused_;
    const std::uint64_t counted_before = cells_counted_;
    const std::uint64_t skipped_outside = earliest_skipped_;
    earliest_skipped_ = std::numeric_limits<std::uint64_t>::max();
    if (v.is(Type::Array)) {
      add_items(v.as_array());
    } else {
      totals_.map += v.as_map().size();
      for (const auto& [key, item] : v.as_map()) {
        ++steps_;
        totals_.string += key.size();
        if (holds_data(item)) add(item);
        if (passed()) break;
      }
    }
    const std::uint64_t reused = reused_ - reused_before;
    const bool exact = earliest_skipped_ > start && (reused == 0 || (reused == 1 && cells_counted_ == counted_before));
    if (owned_ && !passed() && exact) {
      v.remember_sizes({totals_.array - before.array, totals_.map - before.map, totals_.string - before.string},
                       captured_met_ == captured_before ? 0 : captured_writes_);
    }
    earliest_skipped_ = std::min(earliest_skipped_, skipped_outside);
    owned_ = owned;
  }

  void add_items(const Array& items) {
    totals_.array += items.size();
    if (passed()) return;
    for (const Dynamic& item : items) {
      ++steps_;
      if (!holds_data(item)) continue;
      add(item);
      if (passed()) return;
    }
  }

  std::size_t array_limit_;
  std::size_t map_limit_;
  std::size_t string_limit_;
  std::uint64_t walk_;
  std::uint64_t captured_writes_;
  bool reuse_captured_;
  NestedSizes totals_;
  bool owned_ = true;  // every container above the current one has one owner
  std::uint64_t steps_ = 0;
  // Captured variables met (counted or skipped as counted before), including
  // those inside remembered sizes.
  std::uint64_t captured_met_ = 0;
  std::uint64_t cells_counted_ = 0;  // captured variables this walk counted itself
  std::uint64_t reused_ = 0;         // remembered sizes used that include captured variables
  // The earliest step at which a captured variable skipped in the current
  // container had been counted: before the container started, its total
  // lacks that variable.
  std::uint64_t earliest_skipped_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace

Flow Evaluator::check_shallow(const Dynamic& value, Position pos) {
  const Dynamic& v = value.flat();
  std::size_t size = 0;
  std::size_t limit = 0;
  const char* what = nullptr;
  switch (v.type()) {
    case Type::String: size = v.as_string().size(); limit = limits_.max_string_size; what = "Length of string"; break;
    case Type::Array: size = v.as_array().size(); limit = limits_.max_array_size; what = "Size of array/BLOB"; break;
    case Type::Blob: size = v.as_blob().size(); limit = limits_.max_array_size; what = "Size of array/BLOB"; break;
    case Type::Map: size = v.as_map().size(); limit = limits_.max_map_size; what = "Size of object map"; break;
    default: return Flow::Normal;
  }
  if (limit != 0 && size > limit) return fail(ErrorKind::DataTooLarge, pos, what);
  return Flow::Normal;
}

bool Evaluator::size_limited() const {
  return limits_.max_string_size != 0 || limits_.max_array_size != 0 || limits_.max_map_size != 0;
}

const char* Evaluator::over_limits(const Dynamic& value, std::uint64_t& steps) {
  SizeWalk walk(limits_, ++walks_, captured_writes_, true);
  const char* what = walk.over(value);
  steps += walk.steps();
  // Totals that may count a captured variable twice decide only when within
  // the limits; past them, the value is counted again without the remembered
  // sizes that hide which captured variables they hold.
  if (what && walk.may_overcount()) {
    SizeWalk exact(limits_, ++walks_, captured_writes_, false);
    what = exact.over(value);
    steps += exact.steps();
  }
  return what;
}

Flow Evaluator::check_size(const Dynamic& value, Position pos) {
  if (!holds_data(value.flat())) return Flow::Normal;
  if (!size_limited()) return Flow::Normal;
  std::uint64_t steps = 0;
  if (const char* what = over_limits(value, steps)) return fail(ErrorKind::DataTooLarge, pos, what);
  return Flow::Normal;
}

Flow Evaluator::recount_captured(Position pos) {
  if (!size_limited()) return Flow::Normal;
  std::uint64_t steps = 0;
  for (std::size_t k = 0; k < scope_->size(); ++k) {
    const Dynamic& value = scope_->at(k).value;
    if (!holds_data(value)) continue;
    if (const char* what = over_limits(value, steps)) {
      count_work(steps * kItemWork);
      return fail(ErrorKind::DataTooLarge, pos, what);
    }
  }
  return charge(steps * kItemWork, pos);
}

Flow Evaluator::check_root(const Node& path, const Dynamic& target, Position pos) {
  const Node* root = &path;
  while ((root->kind == NodeKind::Index || root->kind == NodeKind::Property) && root->a) root = root->a.get();
  if (root->kind == NodeKind::This && this_in_cell_) return recount_captured(pos);
  if (root->kind == NodeKind::Variable) {
    const Scope::Entry* e = find_var(root->name);
    if (e && e->value.is_shared()) return recount_captured(pos);
  }
  if (root == &path) return check_size(target, pos);
  if (root->kind == NodeKind::This) return this_ ? check_size(*this_, pos) : Flow::Normal;
  if (root->kind != NodeKind::Variable) return Flow::Normal;  // a computed value: the change is lost
  const Scope::Entry* e = find_var(root->name);
  return e ? check_size(e->value, pos) : Flow::Normal;
}

}  // namespace orvane::script::rhai
