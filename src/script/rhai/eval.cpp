#include "script/rhai/eval.h"

#include <array>
#include <atomic>
#include <cmath>
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "script/rhai/parser.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

namespace {

// Arguments of one call, kept on the C++ stack for the common small counts.
class ArgBuffer {
 public:
  static constexpr std::size_t kInline = 6;
  void push(Dynamic v) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = std::move(v);
      return;
    }
    if (heap_.empty()) {
      heap_.reserve(size_ * 2 + 2);
      for (std::size_t k = 0; k < size_; ++k) heap_.push_back(std::move(inline_[k]));
    }
    heap_.push_back(std::move(v));
    ++size_;
  }
  Dynamic* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::size_t size() const { return size_; }
  std::span<Dynamic> span() { return {data(), size_}; }

 private:
  std::array<Dynamic, kInline> inline_;
  std::vector<Dynamic> heap_;
  std::size_t size_ = 0;
};

// Pointers to the arguments as a host function receives them.
class ArgRefs {
 public:
  void push(Dynamic* p) {
    if (size_ < inline_.size()) {
      inline_[size_++] = p;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(p);
    ++size_;
  }
  std::span<Dynamic*> span() { return {heap_.empty() ? inline_.data() : heap_.data(), size_}; }

 private:
  std::array<Dynamic*, 16> inline_{};
  std::vector<Dynamic*> heap_;
  std::size_t size_ = 0;
};

std::string arith_text(std::string_view what, std::int64_t x, std::string_view op, std::int64_t y) {
  return std::string(what) + ": " + std::to_string(x) + " " + std::string(op) + " " + std::to_string(y);
}

// Byte offsets of the characters a range selects in a string, for reading
// and for assigning alike. An open start (`..b`) is the first character. A
// negative start counts from the end and must land on a character (nullopt
// otherwise, see range_start_error); a negative end counts from the end and
// stops at the first character. The selection never passes the last
// character, and an end at or before the start selects nothing at the start
// (`s[1..-4]` is empty; assigning to `s[9..]` appends). An empty string
// selects nothing for any range.
std::optional<std::pair<std::size_t, std::size_t>> char_range(const std::string& s, const Range& r) {
  if (s.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
  const auto n = static_cast<std::int64_t>(char_count(s));
  std::int64_t start = r.start == std::numeric_limits<std::int64_t>::min() ? 0 : r.start;
  if (start < 0) {
    start += n;
    if (start < 0) return std::nullopt;
  }
  const std::int64_t end = r.end < 0 ? std::max<std::int64_t>(r.end + n, 0) : r.end;
  const std::int64_t first = std::min(start, n);
  const std::int64_t last = std::max(first, r.inclusive ? std::min(end, n - 1) + 1 : std::min(end, n));
  return std::pair{char_offset(s, static_cast<std::size_t>(first)), char_offset(s, static_cast<std::size_t>(last))};
}

// The error of a range whose negative start lies before a string's first character.
Error range_start_error(const std::string& s, const Range& r, Position pos) {
  Error e = make_error(ErrorKind::StringBounds, pos);
  e.a = static_cast<std::int64_t>(char_count(s));
  e.b = r.start;
  return e;
}

bool is_number(const Dynamic& v) { return v.is(Type::Int) || v.is(Type::Float); }
double number_of(const Dynamic& v) { return v.is(Type::Int) ? static_cast<double>(v.as_int()) : v.as_float(); }

}  // namespace

namespace {

// The first of 2^32 numbers that no other run's evaluator is given.
std::uint64_t unique_run_base() {
  static std::atomic<std::uint64_t> next_run{1};
  return next_run.fetch_add(1, std::memory_order_relaxed) << 32;
}

}  // namespace

Evaluator::Evaluator(const Engine& engine, std::shared_ptr<const ProgramData> program)
    : engine_(engine), limits_(engine.limits()), walks_(unique_run_base()), captured_writes_(walks_) {
  libs_.push_back(std::move(program));
}

void Evaluator::release_captured() {
  // Emptying one variable may free others (the closures its value held): each
  // is locked on its own.
  for (const std::weak_ptr<SharedCell>& weak : cells_) {
    if (const std::shared_ptr<SharedCell> cell = weak.lock()) cell->value = Dynamic();
  }
  cells_.clear();
}

Flow Evaluator::fail(Error e) {
  error_ = std::move(e);
  return Flow::Error;
}

Flow Evaluator::fail(ErrorKind kind, Position pos, std::string name, std::string detail) {
  return fail(make_error(kind, pos, std::move(name), std::move(detail)));
}

Flow Evaluator::tick(Position pos) {
  ++operations_;
  if (limits_.max_operations != 0 && operations_ > limits_.max_operations) {
    return fail(ErrorKind::TooManyOperations, pos);
  }
  if (engine_.stop_requested()) return fail(ErrorKind::Terminated, pos);
  return Flow::Normal;
}

void Evaluator::count_work(std::uint64_t work) {
  work_ += work;
  operations_ += work_ / kOperationWork;
  work_ %= kOperationWork;
}

Flow Evaluator::charge(std::uint64_t work, Position pos) {
  count_work(work);
  if (limits_.max_operations != 0 && operations_ > limits_.max_operations) {
    return fail(ErrorKind::TooManyOperations, pos);
  }
  return Flow::Normal;
}

namespace {

// Whether a value can hold strings, items or entries that the limits count.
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

// What scanning or copying a value's own payload costs (see Evaluator::charge):
// string and BLOB bytes, array items and map entries; nested parts are not
// looked into.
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

// Whether replacing `old` by `value` can make a total of the value they are
// part of larger. Not when the new value holds no data and the old one was
// there before (a unit may be a map entry made for this assignment): then the
// value was counted within the limits before and can only have shrunk.
bool may_grow(const Dynamic& old, const Dynamic& value) { return holds_data(value) || old.is_unit(); }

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

Flow Evaluator::push_var(std::string_view name, Dynamic value, bool constant, Position pos) {
  if (limits_.max_variables != 0 && scope_->size() >= limits_.max_variables) {
    return fail(ErrorKind::TooManyVariables, pos);
  }
  scope_->push_view(name, std::move(value), constant);
  return Flow::Normal;
}

Flow Evaluator::not_found(std::string_view name, std::span<Dynamic* const> args, Position pos) {
  std::string sig(name);
  sig += " (";
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k) sig += ", ";
    sig += engine_.type_name(*args[k]);
  }
  sig += ')';
  return fail(ErrorKind::FunctionNotFound, pos, std::move(sig));
}

std::expected<Dynamic, Error> Evaluator::finish(Flow flow, Dynamic value) {
  switch (flow) {
    case Flow::Normal: return value;
    case Flow::Return:
    case Flow::Exit: return std::move(payload_);
    case Flow::Error: return std::unexpected(std::move(error_));
    case Flow::Break:
    case Flow::Continue: return value;
  }
  std::unreachable();
}

// ---------------------------------------------------------------- entry points

// An allocation that fails anywhere in a run (the standard library throws)
// ends the run with an error; the run's variables are dropped and the
// evaluator is ready for the next run.
template <class Body>
std::expected<Dynamic, Error> Evaluator::guarded(Scope& scope, Body body) {
  const std::size_t mark = scope.size();
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  scope.rewind(mark);
  libs_.resize(1);
  imports_.clear();
  caught_.clear();
  call_depth_ = 0;
  frame_base_ = 0;
  this_ = nullptr;
  this_in_cell_ = false;
  payload_ = Dynamic();
  return std::unexpected(make_error(ErrorKind::OutOfMemory, Position{}));
}

std::expected<Dynamic, Error> Evaluator::run(Scope& scope) {
  return guarded(scope, [&]() -> std::expected<Dynamic, Error> {
    scope_ = &scope;
    frame_base_ = 0;
    this_ = nullptr;
    Dynamic out;
    const Flow flow = eval_statements(libs_[0]->statements, out);
    return finish(flow, std::move(out));
  });
}

std::expected<Dynamic, Error> Evaluator::call_named(Scope& scope, std::string_view name,
                                                    std::vector<Dynamic> args) {
  return guarded(scope, [&]() -> std::expected<Dynamic, Error> {
    scope_ = &scope;
    const FnDef* f = libs_[0]->find(name, args.size());
    if (!f) return std::unexpected(make_error(ErrorKind::FunctionNotFound, Position{}, std::string(name)));
    Dynamic out;
    const Flow flow = call_script(*f, std::span<Dynamic>(args), nullptr, Position{}, out);
    return finish(flow, std::move(out));
  });
}

std::expected<Dynamic, Error> Evaluator::call_fn_ptr(const FnPtr& fn, std::span<Dynamic> args, Dynamic* this_ptr,
                                                     Position pos) {
  Dynamic out;
  const Flow flow = call_fn_ptr_flow(fn, args, this_ptr, pos, out);
  if (flow == Flow::Error) return std::unexpected(std::move(error_));
  if (flow == Flow::Exit) {
    Error e = make_error(ErrorKind::Terminated, pos);
    e.value = std::move(payload_);
    return std::unexpected(std::move(e));
  }
  return out;
}

std::expected<Dynamic, Error> Evaluator::eval_text(std::string_view script, Position pos) {
  auto parsed = parse_program(script, engine_);
  if (!parsed) {
    return std::unexpected(make_error(ErrorKind::Parsing, parsed.error().pos, parsed.error().message));
  }
  if (limits_.max_call_levels != 0 && call_depth_ >= limits_.max_call_levels) {
    return std::unexpected(make_error(ErrorKind::StackOverflow, pos));
  }
  libs_.push_back(*parsed);
  // Restored however the text ends (an allocation failure throws through here).
  struct TopLevel {
    std::size_t& depth;
    std::size_t saved;
    ~TopLevel() { depth = saved; }
  } top_level{top_level_depth_, top_level_depth_};
  if (call_depth_ == top_level_depth_) top_level_depth_ = call_depth_ + 1;
  ++call_depth_;
  Dynamic out;
  const Flow flow = eval_statements(libs_.back()->statements, out);
  --call_depth_;
  if (flow == Flow::Error) return std::unexpected(std::move(error_));
  if (flow == Flow::Return) return std::move(payload_);
  if (flow == Flow::Exit) {
    Error e = make_error(ErrorKind::Terminated, pos);
    e.value = std::move(payload_);
    return std::unexpected(std::move(e));
  }
  return out;
}

std::string Evaluator::display(const Dynamic& value, Position pos) {
  const Dynamic& v = value.flat();
  if (v.is(Type::String)) return v.as_string();
  if (v.is(Type::Custom)) {
    if (const HostGroup* group = engine_.find_host("to_string")) {
      Dynamic copy = v;
      Dynamic* args[] = {&copy};
      const NativeFn* f = group->match(args);
      if (f && !f->params[0].any) {
        CallContext ctx(*this, pos);
        auto r = f->body(ctx, args);
        if (r && r->is(Type::String)) return r->as_string();
      }
    }
  }
  return engine_.to_display(v);
}

bool Evaluator::fold_binary(BinaryOp op, const Dynamic& x, const Dynamic& y, Dynamic& out) {
  return binary(op, x, y, out, Position{}) == Flow::Normal;
}

bool Evaluator::fold_unary(UnaryOp op, const Dynamic& x, Dynamic& out) {
  return unary(op, x, out, Position{}) == Flow::Normal;
}

bool Evaluator::is_def_var(std::string_view name) { return find_var(name) != nullptr; }

bool Evaluator::is_def_fn(std::string_view name, std::size_t arity) const {
  return find_script(name, arity) != nullptr;
}

const FnDef* Evaluator::find_script(std::string_view name, std::size_t arity) const {
  for (const auto& lib : libs_) {
    if (const FnDef* f = lib->find(name, arity)) return f;
  }
  return nullptr;
}

// ---------------------------------------------------------------- statements

Flow Evaluator::eval_statements(const std::vector<NodePtr>& items, Dynamic& out) {
  out = Dynamic();
  for (const NodePtr& item : items) {
    const Flow flow = eval(*item, out);
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

Flow Evaluator::eval_block(const Node& n, Dynamic& out) {
  const std::size_t mark = scope_->size();
  const std::size_t imports = imports_.size();
  const Flow flow = eval_statements(n.items, out);
  scope_->rewind(mark);
  imports_.resize(imports);
  return flow;
}

Flow Evaluator::eval(const Node& n, Dynamic& out) {
  if (Flow f = tick(n.pos); f != Flow::Normal) return f;
  switch (n.kind) {
    case NodeKind::Literal:
      out = n.value;
      return Flow::Normal;
    case NodeKind::Variable: {
      if (!n.ns.empty()) return eval_global(n, out);
      Scope::Entry* e = find_var(n.name);
      if (!e) return function_as_value(n, out);
      out = e->value.flat();
      return Flow::Normal;
    }
    case NodeKind::This:
      if (!this_) return fail(ErrorKind::UnboundThis, n.pos);
      out = this_->flat();
      return Flow::Normal;
    case NodeKind::Interp: return eval_interp(n, out);
    case NodeKind::ArrayLit: return eval_array(n, out);
    case NodeKind::MapLit: return eval_map(n, out);
    case NodeKind::Unary: {
      Dynamic x;
      if (Flow f = eval(*n.a, x); f != Flow::Normal) return f;
      return unary(static_cast<UnaryOp>(n.op), x, out, n.pos);
    }
    case NodeKind::Binary: {
      Dynamic x;
      Dynamic y;
      if (Flow f = eval(*n.a, x); f != Flow::Normal) return f;
      if (Flow f = eval(*n.b, y); f != Flow::Normal) return f;
      return binary(static_cast<BinaryOp>(n.op), x, y, out, n.pos);
    }
    case NodeKind::And:
    case NodeKind::Or: {
      const bool is_and = n.kind == NodeKind::And;
      if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
      if (!out.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.a->pos, engine_.type_name(out), "bool");
      if (out.as_bool() != is_and) return Flow::Normal;
      if (Flow f = eval(*n.b, out); f != Flow::Normal) return f;
      if (!out.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(out), "bool");
      return Flow::Normal;
    }
    case NodeKind::Coalesce:
      if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
      if (!out.is_unit()) return Flow::Normal;
      return eval(*n.b, out);
    case NodeKind::In: return eval_in(n, out);
    case NodeKind::RangeLit: return eval_range(n, out);
    case NodeKind::Call: return eval_call(n, out);
    case NodeKind::MethodCall: return eval_method(n, out);
    case NodeKind::Property: return eval_property(n, out);
    case NodeKind::Index: return eval_index(n, out);
    case NodeKind::Closure: return eval_closure(n, out);
    case NodeKind::Block: return eval_block(n, out);
    case NodeKind::If: {
      Dynamic cond;
      if (Flow f = eval(*n.a, cond); f != Flow::Normal) return f;
      if (!cond.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.a->pos, engine_.type_name(cond), "bool");
      if (cond.as_bool()) return eval(*n.b, out);
      if (n.c) return eval(*n.c, out);
      out = Dynamic();
      return Flow::Normal;
    }
    case NodeKind::Switch: return eval_switch(n, out);
    case NodeKind::While:
    case NodeKind::Loop:
    case NodeKind::Do: return eval_loop(n, out);
    case NodeKind::For: return eval_for(n, out);
    case NodeKind::Let: {
      Dynamic v;
      if (n.a) {
        if (Flow f = eval(*n.a, v); f != Flow::Normal) return f;
      }
      out = Dynamic();
      if (!n.ns.empty() && call_depth_ == top_level_depth_) globals_.insert_or_assign(n.name, v);
      return push_var(n.name, std::move(v), n.flag, n.pos);
    }
    case NodeKind::Assign:
      out = Dynamic();
      return eval_assign(n);
    case NodeKind::Break:
      payload_ = Dynamic();
      if (n.a) {
        if (Flow f = eval(*n.a, payload_); f != Flow::Normal) return f;
      }
      return Flow::Break;
    case NodeKind::Continue: return Flow::Continue;
    case NodeKind::Return:
      payload_ = Dynamic();
      if (n.a) {
        if (Flow f = eval(*n.a, payload_); f != Flow::Normal) return f;
      }
      return Flow::Return;
    case NodeKind::Throw: return eval_throw(n);
    case NodeKind::Try: return eval_try(n, out);
    case NodeKind::Import:
      out = Dynamic();
      return eval_import(n);
    case NodeKind::Nop:
      out = Dynamic();
      return Flow::Normal;
  }
  std::unreachable();
}

Flow Evaluator::eval_interp(const Node& n, Dynamic& out) {
  std::string text;
  Dynamic part;
  for (const NodePtr& item : n.items) {
    if (Flow f = eval(*item, part); f != Flow::Normal) return f;
    if (part.is(Type::String)) {
      text += part.as_string();
    } else {
      text += display(part, item->pos);
    }
    if (limits_.max_string_size != 0 && text.size() > limits_.max_string_size) {
      count_work(text.size());
      return fail(ErrorKind::DataTooLarge, n.pos, "Length of string");
    }
  }
  out = Dynamic(std::move(text));
  return charge(out.as_string().size(), n.pos);
}

Flow Evaluator::eval_array(const Node& n, Dynamic& out) {
  Array items;
  items.reserve(n.items.size());
  for (const NodePtr& item : n.items) {
    Dynamic v;
    if (Flow f = eval(*item, v); f != Flow::Normal) return f;
    items.push_back(std::move(v));
  }
  out = Dynamic(std::move(items));
  return check_size(out, n.pos);
}

Flow Evaluator::eval_map(const Node& n, Dynamic& out) {
  Map items;
  for (std::size_t k = 0; k < n.items.size(); ++k) {
    Dynamic v;
    if (Flow f = eval(*n.items[k], v); f != Flow::Normal) return f;
    items.insert_or_assign(n.keys[k], std::move(v));
  }
  out = Dynamic(std::move(items));
  return check_size(out, n.pos);
}

Flow Evaluator::eval_throw(const Node& n) {
  // `throw;` inside a catch block throws the caught error again.
  if (!n.a && !caught_.empty()) return fail(caught_.back());
  Dynamic v;
  if (n.a) {
    if (Flow f = eval(*n.a, v); f != Flow::Normal) return f;
  }
  Error e = make_error(ErrorKind::Runtime, n.pos);
  e.value = std::move(v);
  return fail(std::move(e));
}

Flow Evaluator::eval_range(const Node& n, Dynamic& out) {
  // An open end (`..b`, `a..`) runs to the smallest or largest integer.
  Dynamic x(std::numeric_limits<std::int64_t>::min());
  Dynamic y(std::numeric_limits<std::int64_t>::max());
  if (n.a) {
    if (Flow f = eval(*n.a, x); f != Flow::Normal) return f;
  }
  if (n.b) {
    if (Flow f = eval(*n.b, y); f != Flow::Normal) return f;
  }
  if (!x.is(Type::Int) || !y.is(Type::Int)) {
    Dynamic* args[] = {&x, &y};
    return not_found(n.flag ? "..=" : "..", args, n.pos);
  }
  out = Dynamic(Range{x.as_int(), y.as_int(), n.flag && n.b != nullptr});
  return Flow::Normal;
}

// A name that is no variable but a script function's is a pointer to that
// function: `array.map(double)`.
Flow Evaluator::function_as_value(const Node& n, Dynamic& out) {
  for (const auto& lib : libs_) {
    for (const auto& f : lib->functions) {
      if (f->name == n.name && !f->is_private) {
        out = Dynamic(FnPtr{n.name, {}});
        return Flow::Normal;
      }
    }
  }
  return fail(ErrorKind::VariableNotFound, n.pos, n.name);
}

Flow Evaluator::eval_global(const Node& n, Dynamic& out) {
  auto it = globals_.find(n.name);
  if (it == globals_.end()) return fail(ErrorKind::VariableNotFound, n.pos, n.ns + "::" + n.name);
  out = it->second.flat();
  return Flow::Normal;
}

Flow Evaluator::eval_index(const Node& n, Dynamic& out) {
  Dynamic container;
  Dynamic index;
  if (Flow f = eval(*n.a, container); f != Flow::Normal) return f;
  if (n.flag && container.is_unit()) {
    out = Dynamic();
    return Flow::Normal;
  }
  if (Flow f = eval(*n.b, index); f != Flow::Normal) return f;
  return index_value(container, index, out, n.pos);
}

Flow Evaluator::eval_loop(const Node& n, Dynamic& out) {
  out = Dynamic();
  Dynamic body_value;
  while (true) {
    if (n.kind == NodeKind::While) {
      Dynamic cond;
      if (Flow f = eval(*n.a, cond); f != Flow::Normal) return f;
      if (!cond.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.a->pos, engine_.type_name(cond), "bool");
      if (!cond.as_bool()) return Flow::Normal;
    }
    const Flow flow = eval_block(*n.b, body_value);
    if (flow == Flow::Break) {
      out = std::move(payload_);
      return Flow::Normal;
    }
    if (flow != Flow::Normal && flow != Flow::Continue) return flow;
    if (n.kind == NodeKind::Do) {
      Dynamic cond;
      if (Flow f = eval(*n.a, cond); f != Flow::Normal) return f;
      if (!cond.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.a->pos, engine_.type_name(cond), "bool");
      if (cond.as_bool() == n.flag) return Flow::Normal;  // `while` stops on false, `until` on true
    }
    if (Flow f = tick(n.pos); f != Flow::Normal) return f;
  }
}

Flow Evaluator::eval_for(const Node& n, Dynamic& out) {
  out = Dynamic();
  Dynamic iterable;
  if (Flow f = eval(*n.a, iterable); f != Flow::Normal) return f;
  const std::size_t mark = scope_->size();
  if (Flow f = push_var(n.name, Dynamic(), false, n.pos); f != Flow::Normal) return f;
  const std::size_t var_index = scope_->size() - 1;
  std::size_t counter_index = 0;
  if (!n.keys.empty()) {
    if (Flow f = push_var(n.keys[0], Dynamic(), false, n.pos); f != Flow::Normal) return f;
    counter_index = scope_->size() - 1;
  }
  std::int64_t count = 0;
  Dynamic body_value;
  // One iteration; false when the loop ends (flow tells how).
  auto step = [&](Dynamic value, Flow& flow) {
    // The variable and the counter are each one variable for the whole loop:
    // a closure that captured one shares its cell, which takes the new value,
    // so every closure made in the loop sees the latest.
    if (scope_->at(var_index).value.is_shared() || (!n.keys.empty() && scope_->at(counter_index).value.is_shared())) {
      captured_write();
    }
    scope_->at(var_index).value.flat_mut() = std::move(value);
    if (!n.keys.empty()) scope_->at(counter_index).value.flat_mut() = Dynamic(count);
    ++count;
    flow = eval_block(*n.b, body_value);
    if (flow == Flow::Break) {
      out = std::move(payload_);
      flow = Flow::Normal;
      return false;
    }
    if (flow != Flow::Normal && flow != Flow::Continue) return false;
    flow = tick(n.pos);
    return flow == Flow::Normal;
  };
  Flow flow = Flow::Normal;
  switch (iterable.type()) {
    case Type::Array: {
      // `iterable` holds its own reference: a body that changes the variable
      // it came from changes a copy, and this walk stays valid.
      const Array& items = iterable.as_array();
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (!step(items[k], flow)) break;
      }
      break;
    }
    case Type::Range: {
      const Range r = iterable.as_range();
      if (r.inclusive) {
        for (std::int64_t i = r.start; i <= r.end; ++i) {
          if (!step(Dynamic(i), flow) || i == std::numeric_limits<std::int64_t>::max()) break;
        }
      } else {
        for (std::int64_t i = r.start; i < r.end; ++i) {
          if (!step(Dynamic(i), flow)) break;
        }
      }
      break;
    }
    case Type::String: {
      const std::string& text = iterable.as_string();
      std::size_t i = 0;
      while (i < text.size()) {
        if (!step(Dynamic(decode_utf8(text, i)), flow)) break;
      }
      break;
    }
    case Type::Blob: {
      const Blob& bytes = iterable.as_blob();
      for (std::uint8_t b : bytes) {
        if (!step(Dynamic(static_cast<std::int64_t>(b)), flow)) break;
      }
      break;
    }
    default:
      if (const StepRange* found = iterable.try_custom<StepRange>()) {
        const StepRange r = *found;
        for (std::int64_t i = r.from; r.step > 0 ? i < r.to : i > r.to; i += r.step) {
          if (!step(Dynamic(i), flow)) break;
          if (r.step > 0 ? i > std::numeric_limits<std::int64_t>::max() - r.step
                         : i < std::numeric_limits<std::int64_t>::min() - r.step)
            break;
        }
      } else if (const FloatStepRange* found = iterable.try_custom<FloatStepRange>()) {
        // Each value from the start, so that steps do not add up rounding (and
        // an infinite step still starts at the start).
        const FloatStepRange r = *found;
        for (std::uint64_t k = 0;; ++k) {
          const double v = k == 0 ? r.from : r.from + static_cast<double>(k) * r.step;
          if (r.step > 0 ? v >= r.to : v <= r.to) break;
          if (!step(Dynamic(v), flow)) break;
        }
      } else {
        flow = fail(ErrorKind::ForLoop, n.a->pos);
      }
      break;
  }
  scope_->rewind(mark);
  return flow;
}

Flow Evaluator::eval_switch(const Node& n, Dynamic& out) {
  Dynamic subject;
  if (Flow f = eval(*n.a, subject); f != Flow::Normal) return f;
  for (std::size_t k = 0; k < n.cases.size(); ++k) {
    const SwitchCase& c = n.cases[k];
    const SwitchCase& owner =
        (c.body->kind == NodeKind::Nop && c.body->op != kNoOp && c.body->op > 0) ? n.cases[k - c.body->op] : c;
    bool matched = false;
    switch (c.kind) {
      case SwitchCase::Kind::Default: matched = true; break;
      case SwitchCase::Kind::Value:
        matched = subject.type() == c.value.type() && values_equal(subject, c.value);
        break;
      case SwitchCase::Kind::Range:
        if (subject.is(Type::Int)) {
          const Range& r = c.value.as_range();
          const std::int64_t v = subject.as_int();
          matched = v >= r.start && (r.inclusive ? v <= r.end : v < r.end);
        } else if (subject.is(Type::Range)) {
          matched = values_equal(subject, c.value);  // a range value matches the same range
        }
        break;
    }
    if (!matched) continue;
    if (owner.condition) {
      Dynamic cond;
      if (Flow f = eval(*owner.condition, cond); f != Flow::Normal) return f;
      if (!cond.is(Type::Bool)) {
        return fail(ErrorKind::MismatchDataType, owner.condition->pos, engine_.type_name(cond), "bool");
      }
      if (!cond.as_bool()) continue;
    }
    return eval(*owner.body, out);
  }
  out = Dynamic();
  return Flow::Normal;
}

Flow Evaluator::eval_try(const Node& n, Dynamic& out) {
  const std::size_t mark = scope_->size();
  const std::size_t depth = call_depth_;
  const std::size_t base = frame_base_;
  Dynamic* this_ptr = this_;
  const Flow flow = eval_block(*n.a, out);
  if (flow != Flow::Error || error_.is_system()) return flow;
  scope_->rewind(mark);
  call_depth_ = depth;
  frame_base_ = base;
  this_ = this_ptr;
  Dynamic caught;
  if (error_.kind == ErrorKind::Runtime) {
    caught = error_.value;
  } else {
    caught = Dynamic(error_.message());
  }
  caught_.push_back(std::move(error_));
  Flow result = Flow::Normal;
  if (n.name.empty()) {
    result = eval_block(*n.b, out);
  } else {
    result = push_var(n.name, std::move(caught), false, n.pos);
    if (result == Flow::Normal) result = eval_block(*n.b, out);
  }
  caught_.pop_back();
  scope_->rewind(mark);
  return result;
}

Flow Evaluator::eval_import(const Node& n) {
  Dynamic path;
  if (Flow f = eval(*n.a, path); f != Flow::Normal) return f;
  if (!path.is(Type::String)) {
    return fail(ErrorKind::MismatchDataType, n.a->pos, engine_.type_name(path), "string");
  }
  auto module = engine_.module_resolver().resolve(engine_, path.as_string(), n.pos);
  if (!module) return fail(std::move(module.error()));
  if (!n.name.empty()) imports_.emplace_back(n.name, *module);
  return Flow::Normal;
}

Flow Evaluator::eval_closure(const Node& n, Dynamic& out) {
  FnPtr fn;
  fn.name = n.name;
  fn.curry.reserve(n.keys.size());
  for (const std::string& name : n.keys) {
    Scope::Entry* e = find_var(name);
    if (!e) return fail(ErrorKind::VariableNotFound, n.pos, name);
    if (!e->value.is_shared()) {
      e->value = Dynamic::shared(std::move(e->value));
      // The list keeps only variables still alive when it would grow.
      if (cells_.size() == cells_.capacity()) std::erase_if(cells_, [](const auto& c) { return c.expired(); });
      cells_.push_back(e->value.as_shared());
    }
    fn.curry.push_back(e->value);
  }
  out = Dynamic(std::move(fn));
  return Flow::Normal;
}

// ---------------------------------------------------------------- references

Flow Evaluator::get_ref(const Node& n, Dynamic*& ref, Dynamic& temp, bool create, bool& constant) {
  switch (n.kind) {
    case NodeKind::Variable: {
      if (Flow f = tick(n.pos); f != Flow::Normal) return f;
      Scope::Entry* e = find_var(n.name);
      if (!e) return fail(ErrorKind::VariableNotFound, n.pos, n.name);
      constant = constant || e->constant;
      ref = &e->value.flat_mut();
      ref_in_cell_ = e->value.is_shared();
      if (ref_in_cell_) captured_write();
      return Flow::Normal;
    }
    case NodeKind::This:
      if (!this_) return fail(ErrorKind::UnboundThis, n.pos);
      ref = &this_->flat_mut();
      ref_in_cell_ = this_in_cell_;
      if (ref_in_cell_) captured_write();
      return Flow::Normal;
    case NodeKind::Index: {
      Dynamic index;
      if (Flow f = eval(*n.b, index); f != Flow::Normal) return f;
      Dynamic* base = nullptr;
      if (Flow f = get_ref(*n.a, base, temp, create, constant); f != Flow::Normal) return f;
      Dynamic& container = base->flat_mut();
      if (container.is(Type::Array) && index.is(Type::Int)) {
        const auto len = static_cast<std::int64_t>(container.as_array().size());
        std::int64_t i = index.as_int();
        if (i < 0) i += len;
        if (i < 0 || i >= len) {
          Error e = make_error(ErrorKind::ArrayBounds, n.pos);
          e.a = len;
          e.b = index.as_int();
          return fail(std::move(e));
        }
        ref = &container.array_mut()[static_cast<std::size_t>(i)];
        return Flow::Normal;
      }
      if (container.is(Type::Map) && index.is(Type::String)) {
        const std::string& key = index.as_string();
        if (create) {
          if (!container.as_map().contains(key) && limits_.max_map_size != 0 &&
              container.as_map().size() >= limits_.max_map_size) {
            return fail(ErrorKind::DataTooLarge, n.pos, "Size of object map");
          }
          ref = &container.map_mut()[key];
          return Flow::Normal;
        }
        auto it = container.as_map().find(key);
        if (it == container.as_map().end()) {
          temp = Dynamic();
          ref = &temp;
          return Flow::Normal;
        }
        ref = &container.map_mut().find(key)->second;
        return Flow::Normal;
      }
      Dynamic value;
      if (Flow f = index_value(container, index, value, n.pos); f != Flow::Normal) return f;
      temp = std::move(value);
      ref = &temp;
      constant = true;  // a computed element: writes to it are lost
      return Flow::Normal;
    }
    case NodeKind::Property: {
      Dynamic* base = nullptr;
      if (Flow f = get_ref(*n.a, base, temp, create, constant); f != Flow::Normal) return f;
      Dynamic& container = base->flat_mut();
      if (container.is(Type::Map)) {
        if (create) {
          if (!container.as_map().contains(n.name) && limits_.max_map_size != 0 &&
              container.as_map().size() >= limits_.max_map_size) {
            return fail(ErrorKind::DataTooLarge, n.pos, "Size of object map");
          }
          ref = &container.map_mut()[n.name];
          return Flow::Normal;
        }
        if (!container.as_map().contains(n.name)) {
          temp = Dynamic();
          ref = &temp;
          return Flow::Normal;
        }
        ref = &container.map_mut().find(n.name)->second;
        return Flow::Normal;
      }
      if (n.flag && container.is_unit()) {
        temp = Dynamic();
        ref = &temp;
        return Flow::Normal;
      }
      return fail(ErrorKind::PropertyNotFound, n.pos, n.name);
    }
    default: {
      if (Flow f = eval(n, temp); f != Flow::Normal) return f;
      ref = &temp;
      ref_in_cell_ = false;
      return Flow::Normal;
    }
  }
}

Flow Evaluator::eval_property(const Node& n, Dynamic& out) {
  Dynamic container;
  if (Flow f = eval(*n.a, container); f != Flow::Normal) return f;
  if (container.is(Type::Map)) {
    auto it = container.as_map().find(n.name);
    out = it == container.as_map().end() ? Dynamic() : it->second;
    return Flow::Normal;
  }
  if (n.flag && container.is_unit()) {
    out = Dynamic();
    return Flow::Normal;
  }
  if (const HostGroup* getter = engine_.find_host("get$" + n.name)) {
    Dynamic* args[] = {&container};
    bool found = false;
    Flow f = call_host_group(getter, n.name, args, n.pos, out, found);
    if (found) return f;
  }
  return fail(ErrorKind::PropertyNotFound, n.pos, n.name);
}

Flow Evaluator::eval_assign(const Node& n) {
  Dynamic value;
  if (Flow f = eval(*n.b, value); f != Flow::Normal) return f;
  // Characters of strings, bytes of BLOBs and bits of integers are not values
  // that a reference can point at: those targets are rebuilt in place.
  if (n.a->kind == NodeKind::Index && n.op == kNoOp && !n.flag) {
    Dynamic index;
    Dynamic temp;
    Dynamic* base = nullptr;
    bool constant = false;
    if (Flow f = eval(*n.a->b, index); f != Flow::Normal) return f;
    if (Flow f = get_ref(*n.a->a, base, temp, true, constant); f != Flow::Normal) return f;
    Dynamic& container = base->flat_mut();
    // A range of characters of a string is replaced by the value's text.
    if (index.is(Type::Range) && container.is(Type::String)) {
      if (constant && n.a->a->kind != NodeKind::Index) {
        return fail(ErrorKind::AssignmentToConstant, n.pos, n.a->a->name);
      }
      // Characters are found by scanning, and the string is rebuilt.
      if (Flow f = charge(data_work(container) + data_work(value), n.pos); f != Flow::Normal) return f;
      // Any value goes in as to_string shows it (a number may be assigned).
      const std::string replacement = display(value, n.b->pos);
      const auto range = char_range(container.as_string(), index.as_range());
      if (!range) return fail(range_start_error(container.as_string(), index.as_range(), n.a->pos));
      const auto [from, to] = *range;
      if (constant) {
        // A range of a string slice (`s[1..8][2..4] = v`): the slice is a copy,
        // so the edited copy goes back into the slice's own range.
        std::string slice = container.as_string();
        slice.replace(from, to - from, replacement);
        return assign_string_slice(*n.a->a, std::move(slice), n.pos);
      }
      container.string_mut().replace(from, to - from, replacement);
      return check_root(*n.a->a, container, n.pos);
    }
    // A range of bits of an integer is set by the library's indexer, which
    // checks the range as reading `x[a..b]` does.
    if (index.is(Type::Range) && container.is(Type::Int)) {
      if (constant) return fail(ErrorKind::AssignmentToConstant, n.pos, n.a->a->name);
      if (!value.is(Type::Int)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(value), "i64");
      Dynamic* args[] = {&container, &index, &value};
      Dynamic unit;
      bool found = false;
      Flow flow = call_host_group(engine_.find_host("index$set$"), "index$set$", args, n.a->pos, unit, found);
      if (found) return flow;
      return fail(ErrorKind::IndexingType, n.a->pos, engine_.type_name(container));
    }
    if (index.is(Type::Int) && (container.is(Type::String) || container.is(Type::Blob) || container.is(Type::Int))) {
      if (constant) return fail(ErrorKind::AssignmentToConstant, n.pos, n.a->a->name);
      std::int64_t i = index.as_int();
      if (container.is(Type::String)) {
        if (!value.is(Type::Char)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(value), "char");
        if (Flow f = charge(data_work(container), n.pos); f != Flow::Normal) return f;
        const std::string& s = container.as_string();
        const auto len = static_cast<std::int64_t>(char_count(s));
        if (i < 0) i += len;
        if (i < 0 || i >= len) {
          Error e = make_error(ErrorKind::StringBounds, n.a->pos);
          e.a = len;
          e.b = index.as_int();
          return fail(std::move(e));
        }
        const std::size_t from = char_offset(s, static_cast<std::size_t>(i));
        const std::size_t to = char_offset(s, static_cast<std::size_t>(i) + 1);
        std::string replacement;
        append_utf8(replacement, value.as_char());
        container.string_mut().replace(from, to - from, replacement);
        return check_root(*n.a->a, container, n.pos);
      }
      if (container.is(Type::Blob)) {
        if (!value.is(Type::Int)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(value), "i64");
        if (!container.sole_payload()) {
          if (Flow f = charge(data_work(container), n.pos); f != Flow::Normal) return f;
        }
        const auto len = static_cast<std::int64_t>(container.as_blob().size());
        if (i < 0) i += len;
        if (i < 0 || i >= len) {
          Error e = make_error(ErrorKind::ArrayBounds, n.a->pos);
          e.a = len;
          e.b = index.as_int();
          return fail(std::move(e));
        }
        container.blob_mut()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value.as_int());
        return Flow::Normal;
      }
      if (!value.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(value), "bool");
      if (i < 0) i += 64;
      if (i < 0 || i >= 64) {
        Error e = make_error(ErrorKind::BitFieldBounds, n.a->pos);
        e.a = 64;
        e.b = index.as_int();
        return fail(std::move(e));
      }
      auto bits = static_cast<std::uint64_t>(container.as_int());
      const std::uint64_t mask = std::uint64_t{1} << i;
      bits = value.as_bool() ? (bits | mask) : (bits & ~mask);
      container = Dynamic(static_cast<std::int64_t>(bits));
      return Flow::Normal;
    }
  }
  Dynamic temp;
  Dynamic* target = nullptr;
  bool constant = false;
  if (Flow f = get_ref(*n.a, target, temp, true, constant); f != Flow::Normal) return f;
  if (constant && n.a->kind == NodeKind::Variable) return fail(ErrorKind::AssignmentToConstant, n.pos, n.a->name);
  if (constant) {
    const Node* base = n.a.get();
    while (base->a) base = base->a.get();
    return fail(ErrorKind::AssignmentToConstant, n.pos, base->name);
  }
  Dynamic& t = *target;
  if (n.flag) {  // ??=
    if (!t.is_unit()) return Flow::Normal;
    t = std::move(value);
    return check_root(*n.a, t, n.pos);
  }
  if (n.op == kNoOp) {
    const bool grows = may_grow(t, value);
    t = std::move(value);
    return grows ? check_root(*n.a, t, n.pos) : Flow::Normal;
  }
  const auto op = static_cast<BinaryOp>(n.op);
  // Appending in place keeps `s += ...` and `a += [...]` linear.
  if (op == BinaryOp::Add && t.is(Type::String) && (value.is(Type::String) || value.is(Type::Char))) {
    const std::size_t added = value.is(Type::String) ? value.as_string().size() : 4;
    if (t.as_string().size() + added > limits_.string_ceiling()) {
      return fail(ErrorKind::DataTooLarge, n.pos, "Length of string");
    }
    // The text appended is copied, and the whole string when another value shares it.
    if (Flow f = charge(added + (t.sole_payload() ? 0 : data_work(t)), n.pos); f != Flow::Normal) return f;
    if (value.is(Type::String)) {
      t.string_mut() += value.as_string();
    } else {
      append_utf8(t.string_mut(), value.as_char());
    }
    return check_root(*n.a, t, n.pos);
  }
  if (op == BinaryOp::Add && t.is(Type::Array)) {
    // `a += [..]` appends the items, `a += x` appends x itself.
    const std::uint64_t copied = (value.is(Type::Array) ? data_work(value) : kItemWork) +
                                 (t.sole_payload() ? 0 : data_work(t));
    if (Flow f = charge(copied, n.pos); f != Flow::Normal) return f;
    Array& items = t.array_mut();
    if (value.is(Type::Array)) {
      const Array& more = value.as_array();
      items.insert(items.end(), more.begin(), more.end());
    } else {
      items.push_back(std::move(value));
    }
    return check_root(*n.a, t, n.pos);
  }
  Dynamic result;
  if (Flow f = binary(op, t, value, result, n.pos); f != Flow::Normal) return f;
  const bool grows = may_grow(t, result);
  t = std::move(result);
  return grows ? check_root(*n.a, t, n.pos) : Flow::Normal;
}

// `target` is `base[range]` where the base held a string: the characters the
// range selects become `text`. A base that is itself a slice (`s[a..b]`) is
// written back into its range in turn, evaluating that part of the target a
// second time.
Flow Evaluator::assign_string_slice(const Node& target, std::string text, Position pos) {
  Dynamic index;
  Dynamic temp;
  Dynamic* base = nullptr;
  bool constant = false;
  if (Flow f = eval(*target.b, index); f != Flow::Normal) return f;
  if (Flow f = get_ref(*target.a, base, temp, true, constant); f != Flow::Normal) return f;
  Dynamic& container = base->flat_mut();
  if (!index.is(Type::Range) || !container.is(Type::String) || (constant && target.a->kind != NodeKind::Index)) {
    const Node* root = &target;
    while (root->a) root = root->a.get();
    return fail(ErrorKind::AssignmentToConstant, pos, root->name);
  }
  const auto range = char_range(container.as_string(), index.as_range());
  if (!range) return fail(range_start_error(container.as_string(), index.as_range(), target.pos));
  const auto [from, to] = *range;
  if (constant) {
    std::string outer = container.as_string();
    outer.replace(from, to - from, text);
    return assign_string_slice(*target.a, std::move(outer), pos);
  }
  container.string_mut().replace(from, to - from, text);
  return check_size(container, pos);
}

// ---------------------------------------------------------------- calls

Flow Evaluator::call_native(const NativeFn& f, std::span<Dynamic*> args, Position pos, Dynamic& out) {
  // The work a call does on strings, arrays and BLOBs: the strings it is
  // given (found by character, so scanned); the arrays, maps and BLOBs it is
  // given, unless it reads only a length or one item; a receiver it changes
  // in place at its larger size before or after the call, an array, map or
  // BLOB that no other value shares only by what it gains (changing it
  // copies nothing); and the result it makes. A call that fails is charged
  // too: its copies were made.
  std::uint64_t work = 0;
  const bool by_ref = !args.empty() && f.params[0].by_ref;
  const bool in_place = by_ref && !args[0]->flat().is(Type::String) && args[0]->flat().sole_payload();
  const std::uint64_t receiver_before = by_ref ? data_work(*args[0]) : 0;
  for (std::size_t k = by_ref ? 1 : 0; k < args.size(); ++k) {
    if (f.scans_items || args[k]->flat().is(Type::String)) work += data_work(*args[k]);
  }
  CallContext ctx(*this, pos);
  auto r = f.body(ctx, args);
  if (by_ref) {
    const std::uint64_t receiver_after = data_work(*args[0]);
    const std::uint64_t larger = std::max(receiver_before, receiver_after);
    work += in_place ? larger - receiver_before : larger;
  }
  if (!r) {
    count_work(work);
    error_ = std::move(r.error());
    if (error_.pos.none()) error_.pos = pos;
    if (error_.kind == ErrorKind::Terminated) {
      payload_ = std::move(error_.value);
      return Flow::Exit;
    }
    return Flow::Error;
  }
  out = std::move(*r);
  if (Flow fl = charge(work + data_work(out), pos); fl != Flow::Normal) return fl;
  if (Flow fl = check_size(out, pos); fl != Flow::Normal) return fl;
  // The receiver may have grown: its own length is checked here; a caller that
  // knows the receiver's access path also checks the whole value it is part of.
  if (!args.empty()) return check_shallow(*args[0], pos);
  return Flow::Normal;
}

Flow Evaluator::call_host_group(const HostGroup* group, std::string_view, std::span<Dynamic*> args, Position pos,
                                Dynamic& out, bool& found) {
  found = false;
  if (!group) return Flow::Normal;
  const NativeFn* f = group->match(args);
  if (!f) return Flow::Normal;
  found = true;
  return call_native(*f, args, pos, out);
}

Flow Evaluator::call_script(const FnDef& f, std::span<Dynamic> args, Dynamic* this_ptr, Position pos,
                            Dynamic& out, bool capture) {
  if (call_depth_ >= limits_.max_call_levels) return fail(ErrorKind::StackOverflow, pos);
  const std::size_t base = scope_->size();
  const std::size_t saved_base = frame_base_;
  Dynamic* saved_this = this_;
  const std::size_t saved_imports = imports_.size();
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (Flow fl = push_var(f.params[k], std::move(args[k]), false, pos); fl != Flow::Normal) {
      scope_->rewind(base);
      return fl;
    }
  }
  ++call_depth_;
  // With `capture` the body runs in the caller's frame: it reads and changes
  // the caller's variables, and only its parameters and its own `let`s go
  // when it returns.
  if (!capture) frame_base_ = base;
  this_ = this_ptr;
  Flow flow = eval_statements(f.body->items, out);
  scope_->rewind(base);
  imports_.resize(saved_imports);
  frame_base_ = saved_base;
  this_ = saved_this;
  --call_depth_;
  switch (flow) {
    case Flow::Normal: return Flow::Normal;
    case Flow::Return:
      out = std::move(payload_);
      return Flow::Normal;
    case Flow::Exit: return Flow::Exit;
    case Flow::Break:
    case Flow::Continue: return Flow::Normal;
    case Flow::Error: break;
  }
  return wrap_call_error(f.name, pos);
}

Flow Evaluator::wrap_call_error(const std::string& name, Position pos) {
  if (error_.is_system()) {
    error_.pos = pos;
    return Flow::Error;
  }
  Error wrapped = make_error(ErrorKind::InFunctionCall, pos, name);
  wrapped.inner = std::make_shared<const Error>(std::move(error_));
  return fail(std::move(wrapped));
}

Flow Evaluator::call_fn_ptr_flow(const FnPtr& fn, std::span<Dynamic> args, Dynamic* this_ptr, Position pos,
                                 Dynamic& out) {
  ArgBuffer all;
  for (const Dynamic& c : fn.curry) all.push(c);
  for (Dynamic& a : args) all.push(a.flat());
  if (const FnDef* f = find_script(fn.name, all.size())) return call_script(*f, all.span(), this_ptr, pos, out);
  ArgRefs refs;
  if (this_ptr) refs.push(this_ptr);
  for (Dynamic& a : all.span()) refs.push(&a);
  bool found = false;
  Flow flow = call_host_group(engine_.find_host(fn.name), fn.name, refs.span(), pos, out, found);
  if (found) return flow;
  return not_found(fn.name, refs.span(), pos);
}

Flow Evaluator::eval_call(const Node& n, Dynamic& out) {
  // Calls that control the run itself.
  if (n.ns.empty() && !n.script_fn) {
    if (n.name == "is_shared" && n.items.size() == 1 && shared_variable(*n.items[0], out)) return tick(n.pos);
    if (n.name == "exit" && n.items.size() <= 1) {
      payload_ = Dynamic();
      if (!n.items.empty()) {
        if (Flow f = eval(*n.items[0], payload_); f != Flow::Normal) return f;
      }
      return Flow::Exit;
    }
    if (n.name == "eval" && n.items.size() == 1) {
      Dynamic text;
      if (Flow f = eval(*n.items[0], text); f != Flow::Normal) return f;
      if (text.is(Type::String)) {
        auto r = eval_text(text.as_string(), n.pos);
        if (!r) {
          if (r.error().kind == ErrorKind::Terminated) {
            payload_ = std::move(r.error().value);
            return Flow::Exit;
          }
          return fail(std::move(r.error()));
        }
        out = std::move(*r);
        return Flow::Normal;
      }
    }
  }
  ArgBuffer args;
  for (const NodePtr& item : n.items) {
    Dynamic v;
    if (Flow f = eval(*item, v); f != Flow::Normal) return f;
    args.push(std::move(v));
  }
  if (n.flag) return eval_capture_call(n, args.span(), out);
  if (!n.ns.empty()) {
    for (auto it = imports_.rbegin(); it != imports_.rend(); ++it) {
      if (it->first != n.ns) continue;
      const FnDef* f = it->second->program.data().find(n.name, args.size());
      if (f && !f->is_private) {
        libs_.push_back(it->second->program.shared());
        const Flow flow = call_script(*f, args.span(), nullptr, n.pos, out);
        libs_.pop_back();
        return flow;
      }
      break;
    }
    ArgRefs refs;
    for (Dynamic& a : args.span()) refs.push(&a);
    return not_found(n.ns + "::" + n.name, refs.span(), n.pos);
  }
  const FnDef* script = n.script_fn;
  if (!script && libs_.size() > 1) script = find_script(n.name, args.size());
  if (script) return call_script(*script, args.span(), nullptr, n.pos, out);

  const HostGroup* group = n.host ? n.host : engine_.find_host(n.name);
  ArgRefs refs;
  for (Dynamic& a : args.span()) refs.push(&a);
  if (group) {
    const NativeFn* f = group->match(refs.span());
    if (f) {
      // A variable as first argument is passed by reference, as in method-call style.
      Dynamic* receiver = nullptr;
      bool in_cell = false;
      if (!n.items.empty() && n.items[0]->kind == NodeKind::Variable) {
        Scope::Entry* e = find_var(n.items[0]->name);
        if (e && !e->constant) {
          refs.span()[0] = receiver = &e->value.flat_mut();
          in_cell = e->value.is_shared();
          if (in_cell && f->params[0].by_ref) captured_write();
        }
      }
      const Flow flow = call_native(*f, refs.span(), n.pos, out);
      if (flow != Flow::Normal || !receiver || !f->params[0].by_ref) return flow;
      return in_cell ? recount_captured(n.pos) : check_size(*receiver, n.pos);
    }
  }
  // A variable holding a function pointer may be called by its name.
  if (Scope::Entry* e = find_var(n.name); e && e->value.flat().is(Type::FnPtr)) {
    const FnPtr fn = e->value.flat().as_fn_ptr();
    return call_fn_ptr_flow(fn, args.span(), nullptr, n.pos, out);
  }
  return not_found(n.name, refs.span(), n.pos);
}

// foo!(...) and call!(f, ...): a script function run with the caller's variables.
Flow Evaluator::eval_capture_call(const Node& n, std::span<Dynamic> args, Dynamic& out) {
  std::string name = n.name;
  ArgBuffer all;
  std::span<Dynamic> rest = args;
  if (n.name == "call" && !args.empty() && args[0].is(Type::FnPtr)) {
    const FnPtr& fn = args[0].as_fn_ptr();
    name = fn.name;
    for (const Dynamic& c : fn.curry) all.push(c);
    rest = args.subspan(1);
  }
  for (Dynamic& a : rest) all.push(std::move(a));
  if (const FnDef* f = find_script(name, all.size())) return call_script(*f, all.span(), nullptr, n.pos, out, true);
  ArgRefs refs;
  for (Dynamic& a : all.span()) refs.push(&a);
  return not_found(name, refs.span(), n.pos);
}

// x.is_shared() and is_shared(x) ask about the variable itself: whether a
// closure has captured it. Other values are never shared.
bool Evaluator::shared_variable(const Node& arg, Dynamic& out) {
  if (arg.kind != NodeKind::Variable || !arg.ns.empty()) return false;
  Scope::Entry* e = find_var(arg.name);
  if (!e) return false;
  out = Dynamic(e->value.is_shared());
  return true;
}

Flow Evaluator::eval_method(const Node& n, Dynamic& out) {
  if (n.name == "is_shared" && n.items.empty() && !n.script_fn && shared_variable(*n.a, out)) {
    return tick(n.pos);
  }
  ArgBuffer args;
  for (const NodePtr& item : n.items) {
    Dynamic v;
    if (Flow f = eval(*item, v); f != Flow::Normal) return f;
    args.push(std::move(v));
  }
  Dynamic temp;
  Dynamic* recv = nullptr;
  bool constant = false;
  if (Flow f = get_ref(*n.a, recv, temp, false, constant); f != Flow::Normal) return f;
  bool in_cell = ref_in_cell_;
  if (constant && recv != &temp) {
    temp = *recv;  // methods on constants work on a copy
    recv = &temp;
    in_cell = false;
  }
  Dynamic& self = recv->flat_mut();
  if (n.flag && self.is_unit()) {
    out = Dynamic();
    return Flow::Normal;
  }
  // A call that may change its receiver (through `this` or a by-reference
  // parameter) is followed by a check of the value the receiver is part of.
  const auto receiver_checked = [&](Flow flow) {
    if (flow != Flow::Normal || recv == &temp) return flow;
    return check_root(*n.a, self, n.pos);
  };
  // A call with `this` bound to the receiver: writes through `this` are
  // writes to a captured variable when the receiver is part of one.
  const auto with_this = [&](auto call) {
    const bool outer = this_in_cell_;
    this_in_cell_ = in_cell;
    const Flow flow = call();
    this_in_cell_ = outer;
    return flow;
  };
  // Function pointers: f.call(...), x.call(f, ...), f.curry(...)
  if (n.name == "call" && !n.script_fn) {
    if (self.is(Type::FnPtr)) {
      const FnPtr fn = self.as_fn_ptr();
      return call_fn_ptr_flow(fn, args.span(), nullptr, n.pos, out);
    }
    if (args.size() >= 1 && args.data()[0].is(Type::FnPtr)) {
      const FnPtr fn = args.data()[0].as_fn_ptr();
      return receiver_checked(
          with_this([&] { return call_fn_ptr_flow(fn, args.span().subspan(1), &self, n.pos, out); }));
    }
  }
  const FnDef* script = n.script_fn;
  if (!script && libs_.size() > 1) script = find_script(n.name, args.size());
  if (script) return receiver_checked(with_this([&] { return call_script(*script, args.span(), &self, n.pos, out); }));

  ArgRefs refs;
  refs.push(&self);
  for (Dynamic& a : args.span()) refs.push(&a);
  if (const HostGroup* group = n.host ? n.host : engine_.find_host(n.name)) {
    if (const NativeFn* f = group->match(refs.span())) {
      // A method that may change its receiver is refused on a constant.
      if (constant && f->params[0].by_ref) return fail(ErrorKind::NonPureOnConstant, n.pos, n.name);
      const Flow flow = call_native(*f, refs.span(), n.pos, out);
      return f->params[0].by_ref ? receiver_checked(flow) : flow;
    }
  }
  // A function pointer stored in a map property is called with `this` bound to the map.
  if (self.is(Type::Map)) {
    auto it = self.as_map().find(n.name);
    if (it != self.as_map().end() && it->second.flat().is(Type::FnPtr)) {
      const FnPtr fn = it->second.flat().as_fn_ptr();
      return receiver_checked(with_this([&] { return call_fn_ptr_flow(fn, args.span(), &self, n.pos, out); }));
    }
  }
  return not_found(n.name, refs.span(), n.pos);
}

// ---------------------------------------------------------------- operators

Flow Evaluator::unary(UnaryOp op, const Dynamic& x, Dynamic& out, Position pos) {
  switch (op) {
    case UnaryOp::Neg:
      if (x.is(Type::Int)) {
        if (x.as_int() == std::numeric_limits<std::int64_t>::min()) {
          return fail(ErrorKind::Arithmetic, pos, "Negation overflow: -" + std::to_string(x.as_int()));
        }
        out = Dynamic(-x.as_int());
        return Flow::Normal;
      }
      if (x.is(Type::Float)) {
        out = Dynamic(-x.as_float());
        return Flow::Normal;
      }
      break;
    case UnaryOp::Plus:
      if (is_number(x)) {
        out = x;
        return Flow::Normal;
      }
      break;
    case UnaryOp::Not:
      if (x.is(Type::Bool)) {
        out = Dynamic(!x.as_bool());
        return Flow::Normal;
      }
      break;
  }
  const char* name = op == UnaryOp::Neg ? "-" : (op == UnaryOp::Plus ? "+" : "!");
  Dynamic copy = x;
  Dynamic* args[] = {&copy};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host(name), name, args, pos, out, found);
  if (found) return flow;
  return not_found(name, args, pos);
}

namespace {

// Floating-point comparison with a tolerance: two numbers closer than the
// machine epsilon scaled by the larger magnitude (the epsilon itself when one
// of them is zero) are equal, so that 0.1 + 0.2 == 0.3 and 1e-16 == 0.
bool float_compare(BinaryOp op, double x, double y) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  const bool has_zero = x == 0.0 || y == 0.0;
  const double tolerance = has_zero ? kEpsilon : std::max(std::fabs(x), std::fabs(y)) * kEpsilon;
  // Equal infinities are equal; a NaN is equal to nothing and ordered with nothing.
  const bool equal = x == y || std::fabs(x - y) < tolerance;
  switch (op) {
    case BinaryOp::Eq: return equal;
    case BinaryOp::Ne: return !equal;
    case BinaryOp::Gt: return !equal && x - y >= tolerance;
    case BinaryOp::Ge: return equal || x - y >= -tolerance;
    case BinaryOp::Lt: return !equal && y - x >= tolerance;
    case BinaryOp::Le: return equal || y - x >= -tolerance;
    default: return false;
  }
}

// Integer power by squaring; false on overflow.
bool checked_pow(std::int64_t base, std::int64_t exp, std::int64_t& out) {
  std::int64_t result = 1;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return false;
    }
    exp >>= 1;
    if (exp > 0 && __builtin_mul_overflow(base, base, &base)) return false;
  }
  out = result;
  return true;
}

}  // namespace

Flow Evaluator::binary(BinaryOp op, const Dynamic& x, const Dynamic& y, Dynamic& out, Position pos) {
  const std::string_view sym = binary_op_text(op);
  if (x.is(Type::Int) && y.is(Type::Int)) {
    const std::int64_t a = x.as_int();
    const std::int64_t b = y.as_int();
    std::int64_t r = 0;
    switch (op) {
      case BinaryOp::Add:
        if (__builtin_add_overflow(a, b, &r)) return fail(ErrorKind::Arithmetic, pos, arith_text("Addition overflow", a, sym, b));
        out = Dynamic(r);
        return Flow::Normal;
      case BinaryOp::Sub:
        if (__builtin_sub_overflow(a, b, &r)) return fail(ErrorKind::Arithmetic, pos, arith_text("Subtraction overflow", a, sym, b));
        out = Dynamic(r);
        return Flow::Normal;
      case BinaryOp::Mul:
        if (__builtin_mul_overflow(a, b, &r)) return fail(ErrorKind::Arithmetic, pos, arith_text("Multiplication overflow", a, sym, b));
        out = Dynamic(r);
        return Flow::Normal;
      case BinaryOp::Div:
        if (b == 0) return fail(ErrorKind::Arithmetic, pos, arith_text("Division by zero", a, sym, b));
        if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
          return fail(ErrorKind::Arithmetic, pos, arith_text("Division overflow", a, sym, b));
        }
        out = Dynamic(a / b);
        return Flow::Normal;
      case BinaryOp::Mod:
        if (b == 0) return fail(ErrorKind::Arithmetic, pos, arith_text("Modulo division by zero", a, sym, b));
        if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
          return fail(ErrorKind::Arithmetic, pos, arith_text("Modulo division overflow", a, sym, b));
        }
        out = Dynamic(a % b);
        return Flow::Normal;
      case BinaryOp::Pow:
        if (b < 0) return fail(ErrorKind::Arithmetic, pos, arith_text("Integer raised to a negative index", a, sym, b));
        if (!checked_pow(a, b, r)) return fail(ErrorKind::Arithmetic, pos, arith_text("Exponential overflow", a, sym, b));
        out = Dynamic(r);
        return Flow::Normal;
      case BinaryOp::Shl:
      case BinaryOp::Shr: {
        // A negative amount shifts the other way.
        bool left = op == BinaryOp::Shl;
        std::int64_t by = b;
        if (by < 0) {
          left = !left;
          by = by == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -by;
        }
        if (by >= 64) {
          return fail(ErrorKind::Arithmetic, pos,
                      arith_text(left ? "Left-shift by too many bits" : "Right-shift by too many bits", a,
                                 left ? "<<" : ">>", by));
        }
        out = Dynamic(left ? static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << by) : (a >> by));
        return Flow::Normal;
      }
      case BinaryOp::BitAnd: out = Dynamic(a & b); return Flow::Normal;
      case BinaryOp::BitOr: out = Dynamic(a | b); return Flow::Normal;
      case BinaryOp::BitXor: out = Dynamic(a ^ b); return Flow::Normal;
      case BinaryOp::Eq: out = Dynamic(a == b); return Flow::Normal;
      case BinaryOp::Ne: out = Dynamic(a != b); return Flow::Normal;
      case BinaryOp::Lt: out = Dynamic(a < b); return Flow::Normal;
      case BinaryOp::Le: out = Dynamic(a <= b); return Flow::Normal;
      case BinaryOp::Gt: out = Dynamic(a > b); return Flow::Normal;
      case BinaryOp::Ge: out = Dynamic(a >= b); return Flow::Normal;
    }
  }
  if (is_number(x) && is_number(y)) {
    const double a = number_of(x);
    const double b = number_of(y);
    switch (op) {
      case BinaryOp::Add: out = Dynamic(a + b); return Flow::Normal;
      case BinaryOp::Sub: out = Dynamic(a - b); return Flow::Normal;
      case BinaryOp::Mul: out = Dynamic(a * b); return Flow::Normal;
      case BinaryOp::Div: out = Dynamic(a / b); return Flow::Normal;
      case BinaryOp::Mod: out = Dynamic(std::fmod(a, b)); return Flow::Normal;
      case BinaryOp::Pow: out = Dynamic(std::pow(a, b)); return Flow::Normal;
      case BinaryOp::Eq:
      case BinaryOp::Ne:
      case BinaryOp::Lt:
      case BinaryOp::Le:
      case BinaryOp::Gt:
      case BinaryOp::Ge: out = Dynamic(float_compare(op, a, b)); return Flow::Normal;
      default: break;
    }
  }
  if (x.is(Type::Bool) && y.is(Type::Bool)) {
    const bool a = x.as_bool();
    const bool b = y.as_bool();
    switch (op) {
      case BinaryOp::BitAnd: out = Dynamic(a && b); return Flow::Normal;
      case BinaryOp::BitOr: out = Dynamic(a || b); return Flow::Normal;
      case BinaryOp::BitXor: out = Dynamic(a != b); return Flow::Normal;
      default: break;
    }
  }
  const bool x_text = x.is(Type::String) || x.is(Type::Char);
  const bool y_text = y.is(Type::String) || y.is(Type::Char);
  if (x_text && y_text && op != BinaryOp::Add) {
    if (Flow f = charge(data_work(x) + data_work(y), pos); f != Flow::Normal) return f;
    std::string a;
    std::string b;
    if (x.is(Type::String)) a = x.as_string(); else append_utf8(a, x.as_char());
    if (y.is(Type::String)) b = y.as_string(); else append_utf8(b, y.as_char());
    if (x.is(Type::Char) && y.is(Type::Char)) {
      a.clear();
      b.clear();
    }
    const int c = x.is(Type::Char) && y.is(Type::Char)
                      ? (x.as_char() < y.as_char() ? -1 : (x.as_char() > y.as_char() ? 1 : 0))
                      : a.compare(b);
    switch (op) {
      case BinaryOp::Eq: out = Dynamic(c == 0); return Flow::Normal;
      case BinaryOp::Ne: out = Dynamic(c != 0); return Flow::Normal;
      case BinaryOp::Lt: out = Dynamic(c < 0); return Flow::Normal;
      case BinaryOp::Le: out = Dynamic(c <= 0); return Flow::Normal;
      case BinaryOp::Gt: out = Dynamic(c > 0); return Flow::Normal;
      case BinaryOp::Ge: out = Dynamic(c >= 0); return Flow::Normal;
      default: break;
    }
  }
  if (op == BinaryOp::Add && (x_text || y_text) && !(x.is(Type::Char) && !y_text) &&
      !(y.is(Type::Char) && !x_text)) {
    if (x.is(Type::String) && y.is(Type::String) &&
        x.as_string().size() + y.as_string().size() > limits_.string_ceiling()) {
      return fail(ErrorKind::DataTooLarge, pos, "Length of string");
    }
    std::string s;
    if (x.is(Type::String)) s = x.as_string(); else s = engine_.to_display(x);
    if (y.is(Type::String)) s += y.as_string(); else s += engine_.to_display(y);
    out = Dynamic(std::move(s));
    if (Flow f = charge(data_work(out), pos); f != Flow::Normal) return f;
    return check_size(out, pos);
  }
  if (op == BinaryOp::Add && x.is(Type::Array) && y.is(Type::Array)) {
    Array items = x.as_array();
    items.insert(items.end(), y.as_array().begin(), y.as_array().end());
    out = Dynamic(std::move(items));
    if (Flow f = charge(data_work(out), pos); f != Flow::Normal) return f;
    return check_size(out, pos);
  }
  if (op == BinaryOp::Add && x.is(Type::Map) && y.is(Type::Map)) {
    Map items = x.as_map();
    for (const auto& [k, v] : y.as_map()) items.insert_or_assign(k, v);
    out = Dynamic(std::move(items));
    if (Flow f = charge(data_work(x) + data_work(y), pos); f != Flow::Normal) return f;
    return check_size(out, pos);
  }
  if (op == BinaryOp::Add && x.is(Type::Blob) && y.is(Type::Blob)) {
    Blob bytes = x.as_blob();
    bytes.insert(bytes.end(), y.as_blob().begin(), y.as_blob().end());
    out = Dynamic(std::move(bytes));
    if (Flow f = charge(data_work(out), pos); f != Flow::Normal) return f;
    return check_size(out, pos);
  }
  Dynamic a = x;
  Dynamic b = y;
  Dynamic* args[] = {&a, &b};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host(sym), sym, args, pos, out, found);
  if (found) return flow;
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      if (x.type() == y.type()) {
        if (Flow f = charge(data_work(x) + data_work(y), pos); f != Flow::Normal) return f;
      }
      // Values of different types, and host values without an `==`, are unequal.
      const bool same = x.type() == y.type() && !x.is(Type::Custom) && values_equal(x, y);
      out = Dynamic(op == BinaryOp::Eq ? same : !same);
      return Flow::Normal;
    }
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      // Values that cannot be ordered (different types among them) compare false.
      out = Dynamic(false);
      return Flow::Normal;
    default: return not_found(sym, args, pos);
  }
}

Flow Evaluator::index_value(const Dynamic& container_in, const Dynamic& index, Dynamic& out, Position pos) {
  const Dynamic& container = container_in.flat();
  auto bounds = [&](ErrorKind kind, std::int64_t len) {
    Error e = make_error(kind, pos);
    e.a = len;
    e.b = index.as_int();
    return fail(std::move(e));
  };
  if (index.is(Type::Int)) {
    std::int64_t i = index.as_int();
    switch (container.type()) {
      case Type::Array: {
        const auto len = static_cast<std::int64_t>(container.as_array().size());
        if (i < 0) i += len;
        if (i < 0 || i >= len) return bounds(ErrorKind::ArrayBounds, len);
        out = container.as_array()[static_cast<std::size_t>(i)];
        return Flow::Normal;
      }
      case Type::Blob: {
        const auto len = static_cast<std::int64_t>(container.as_blob().size());
        if (i < 0) i += len;
        if (i < 0 || i >= len) return bounds(ErrorKind::ArrayBounds, len);
        out = Dynamic(static_cast<std::int64_t>(container.as_blob()[static_cast<std::size_t>(i)]));
        return Flow::Normal;
      }
      case Type::String: {
        const std::string& s = container.as_string();
        if (Flow f = charge(s.size(), pos); f != Flow::Normal) return f;  // characters are found by scanning
        const auto len = static_cast<std::int64_t>(char_count(s));
        if (i < 0) i += len;
        if (i < 0 || i >= len) return bounds(ErrorKind::StringBounds, len);
        std::size_t offset = char_offset(s, static_cast<std::size_t>(i));
        out = Dynamic(decode_utf8(s, offset));
        return Flow::Normal;
      }
      case Type::Int: {
        if (i < 0) i += 64;
        if (i < 0 || i >= 64) return bounds(ErrorKind::BitFieldBounds, 64);
        out = Dynamic(((static_cast<std::uint64_t>(container.as_int()) >> i) & 1) != 0);
        return Flow::Normal;
      }
      default: break;
    }
  }
  if (container.is(Type::String) && index.is(Type::Range)) {
    const std::string& text = container.as_string();
    if (Flow f = charge(text.size(), pos); f != Flow::Normal) return f;
    const auto range = char_range(text, index.as_range());
    if (!range) return fail(range_start_error(text, index.as_range(), pos));
    out = Dynamic(text.substr(range->first, range->second - range->first));
    return Flow::Normal;
  }
  if (container.is(Type::Map) && index.is(Type::String)) {
    auto it = container.as_map().find(index.as_string());
    out = it == container.as_map().end() ? Dynamic() : it->second;
    return Flow::Normal;
  }
  Dynamic a = container;
  Dynamic b = index;
  Dynamic* args[] = {&a, &b};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host("index$get$"), "index$get$", args, pos, out, found);
  if (found) return flow;
  return fail(ErrorKind::IndexingType, pos, engine_.type_name(container));
}

Flow Evaluator::eval_in(const Node& n, Dynamic& out) {
  Dynamic needle;
  Dynamic haystack;
  if (Flow f = eval(*n.a, needle); f != Flow::Normal) return f;
  if (Flow f = eval(*n.b, haystack); f != Flow::Normal) return f;
  if (Flow f = contains(haystack, needle, out, n.pos); f != Flow::Normal) return f;
  if (n.flag && out.is(Type::Bool)) out = Dynamic(!out.as_bool());
  return Flow::Normal;
}

Flow Evaluator::contains(const Dynamic& haystack, const Dynamic& needle, Dynamic& out, Position pos) {
  if (!haystack.is(Type::Map) && !haystack.is(Type::Custom)) {
    if (Flow f = charge(data_work(haystack) + data_work(needle), pos); f != Flow::Normal) return f;
  }
  switch (haystack.type()) {
    case Type::Array:
      for (const Dynamic& item : haystack.as_array()) {
        if (item.flat().type() == needle.type() && values_equal(item, needle)) {
          out = Dynamic(true);
          return Flow::Normal;
        }
      }
      out = Dynamic(false);
      return Flow::Normal;
    case Type::String:
      if (needle.is(Type::String)) {
        out = Dynamic(find_text(haystack.as_string(), needle.as_string()) != std::string::npos);
        return Flow::Normal;
      }
      if (needle.is(Type::Char)) {
        std::string c;
        append_utf8(c, needle.as_char());
        out = Dynamic(haystack.as_string().find(c) != std::string::npos);
        return Flow::Normal;
      }
      break;
    case Type::Map:
      if (needle.is(Type::String)) {
        out = Dynamic(haystack.as_map().contains(needle.as_string()));
        return Flow::Normal;
      }
      break;
    case Type::Range:
      if (needle.is(Type::Int)) {
        const Range& r = haystack.as_range();
        const std::int64_t v = needle.as_int();
        out = Dynamic(v >= r.start && (r.inclusive ? v <= r.end : v < r.end));
        return Flow::Normal;
      }
      break;
    case Type::Blob:
      if (needle.is(Type::Int)) {
        bool found = false;
        for (std::uint8_t b : haystack.as_blob()) found = found || b == needle.as_int();
        out = Dynamic(found);
        return Flow::Normal;
      }
      break;
    default: break;
  }
  Dynamic a = haystack;
  Dynamic b = needle;
  Dynamic* args[] = {&a, &b};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host("contains"), "contains", args, pos, out, found);
  if (found) return flow;
  return not_found("contains", args, pos);
}

}  // namespace orvane::script::rhai
