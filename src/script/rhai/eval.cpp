// The evaluator's run, entry points and statements. Its other parts live
// beside it, sharing the private declarations of eval_internal.h:
//   eval_size.cpp    size checks against the limits (SizeWalk), the recount
//                    after a write to a captured variable, and charging work
//                    by size;
//   eval_assign.cpp  references (get_ref), property reads and assignment;
//   eval_calls.cpp   calls of native, script and function-pointer functions
//                    and of methods;
//   eval_ops.cpp     unary and binary operators, indexing and `in`.
#include "script/rhai/eval.h"

#include <atomic>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/source_text.h"
#include "script/rhai/eval_internal.h"
#include "script/rhai/parser.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

namespace {

// The first of 2^32 numbers that no other run's evaluator is given.
std::uint64_t unique_run_base() {
  // The counter starts at 1, so the first run gets 1 << 32 = 4294967296 and the next one twice
  // that. Relaxed order is enough because the numbers need only differ; no other data is published
  // through them.
  static std::atomic<std::uint64_t> next_run{1};
  return next_run.fetch_add(1, std::memory_order_relaxed) << 32;
}

}  // namespace

// captured_writes_ is initialised from walks_, so walks_ has to be declared before it in the
// class. The program becomes libs_[0], which run() and call_named() rely on; texts evaluated later
// are appended behind it.
Evaluator::Evaluator(const Engine& engine, std::shared_ptr<const ProgramData> program)
    : engine_(engine), limits_(engine.limits()), walks_(unique_run_base()), captured_writes_(walks_) {
  libs_.push_back(std::move(program));
}

// A closure stored in a variable it has captured holds the cell that holds the closure, a cycle
// that reference counts never free. Emptying the cells breaks such cycles; cells that are already
// gone fail to lock and are skipped.
void Evaluator::release_captured() {
  // Emptying one variable may free others (the closures its value held): each
  // is locked on its own.
  for (const std::weak_ptr<SharedCell>& weak : cells_) {
    if (const std::shared_ptr<SharedCell> cell = weak.lock()) cell->value = Dynamic();
  }
  cells_.clear();
}

// The error travels in error_ while the flow only signals it, so a caller has to hand Flow::Error
// on at once, before another failure overwrites error_.
Flow Evaluator::fail(Error e) {
  error_ = std::move(e);
  return Flow::Error;
}

Flow Evaluator::fail(ErrorKind kind, Position pos, std::string name, std::string detail) {
  return fail(make_error(kind, pos, std::move(name), std::move(detail)));
}

// Counts one operation, then tests the limit before the host's stop request, so a run that meets
// both reports TooManyOperations. eval() calls this for each node and the loops call it once more
// for each iteration.
Flow Evaluator::tick(Position pos) {
  ++operations_;
  if (past_operation_limit()) {
    return fail(ErrorKind::TooManyOperations, pos);
  }
  if (engine_.stop_requested()) return fail(ErrorKind::Terminated, pos);
  return Flow::Normal;
}

// A limit of 0 means no limit. The count is that of the whole scope, including variables the host
// put there before the run.
Flow Evaluator::push_var(std::string_view name, Dynamic value, bool constant, Position pos) {
  if (limits_.max_variables != 0 && scope_->size() >= limits_.max_variables) {
    return fail(ErrorKind::TooManyVariables, pos);
  }
  scope_->push_view(name, std::move(value), constant);
  return Flow::Normal;
}

// Builds the signature that stands as the error's name, such as "f (A, B)" for two arguments of
// types A and B, or "f ()" for none.
Flow Evaluator::not_found(std::string_view name, std::span<Dynamic* const> args, Position pos) {
  std::string sig = base::text_in_message(name);
  sig += " (";
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k) sig += ", ";
    sig += engine_.type_name(*args[k]);
  }
  sig += ')';
  return fail(ErrorKind::FunctionNotFound, pos, std::move(sig));
}

// Maps the way a run ended to its result. A return or exit has left its value in payload_, not in
// the value passed here; a break or continue that met no loop simply ends the run with the value
// so far.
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
  // Variables the host had in the scope lie below this mark and survive a failed allocation; those
  // the run added are dropped.
  const std::size_t mark = scope.size();
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  scope.rewind(mark);
  // The unwinding skipped the code that normally restores these fields, so each is reset by hand.
  // libs_ shrinks to the main program, dropping texts added by eval_text(). A new field that
  // tracks nesting needs its reset here too.
  libs_.resize(1);
  imports_.clear();
  caught_.clear();
  call_depth_ = 0;
  block_depth_ = 0;
  frame_base_ = 0;
  this_ = nullptr;
  this_in_cell_ = false;
  payload_ = Dynamic();
  return std::unexpected(make_error(ErrorKind::OutOfMemory, Position{}));
}

std::expected<Dynamic, Error> Evaluator::run(Scope& scope) {
  return guarded(scope, [&]() -> std::expected<Dynamic, Error> {
    // The statements run directly in the caller's scope and not through eval_block(), so variables
    // declared at the top level are still there for the host afterwards.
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
    // Looks in the main program alone and needs the exact argument count. The program's top-level
    // statements are not run, so the function sees only what the scope already holds.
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
  // The expected type has no room for an exit flow, so an exit becomes a Terminated error with the
  // exit value in it. As a system error it cannot be caught by a script's try on the way out.
  if (flow == Flow::Error) return std::unexpected(std::move(error_));
  if (flow == Flow::Exit) {
    Error e = make_error(ErrorKind::Terminated, pos);
    e.value = std::move(payload_);
    return std::unexpected(std::move(e));
  }
  return out;
}

std::expected<Dynamic, Error> Evaluator::eval_text(std::string_view script, Position pos) {
  // The parse is charged by the bytes it reads and the tokens it makes
  // (text_reading.h; the caller charged the text's bytes as a scan). With an
  // operation limit, reading stops at the work the run has left, so that no
  // text is parsed whole before the limit is seen.
  if (past_operation_limit()) return std::unexpected(make_error(ErrorKind::TooManyOperations, pos));
  std::uint64_t work = 0;
  auto parsed = parse_program(script, engine_, work_left(), &work);
  // Counted before the result is looked at, so a text that fails to parse still pays for the
  // reading. Testing the limit next makes a parse that used up the run's work report
  // TooManyOperations and not a syntax error.
  count_work(work);
  if (past_operation_limit()) return std::unexpected(make_error(ErrorKind::TooManyOperations, pos));
  if (!parsed) {
    // The bare message goes in without its position, which the error carries separately; with the
    // full text, to_string() would print the position twice.
    return std::unexpected(make_error(ErrorKind::Parsing, parsed.error().pos, parsed.error().message));
  }
  if (limits_.max_call_levels != 0 && call_depth_ >= limits_.max_call_levels) {
    return std::unexpected(make_error(ErrorKind::StackOverflow, pos));
  }
  // Not removed when the text ends, so functions it defined can still be found by later code.
  libs_.push_back(*parsed);
  // Restored however the text ends (an allocation failure throws through here).
  struct TopLevel {
    std::size_t& depth;
    std::size_t saved;
    ~TopLevel() { depth = saved; }
  } top_level{top_level_depth_, top_level_depth_};
  // Text evaluated at the top level, outside any block, counts as top level itself. With both
  // depths at 0, top_level_depth_ becomes 1 and call_depth_ is then raised to 1, so the two match
  // and an exporting `let` in the text reaches globals_. Inside a function at depth 1 they differ,
  // and nothing is exported.
  if (call_depth_ == top_level_depth_ && block_depth_ == 0) top_level_depth_ = call_depth_ + 1;
  ++call_depth_;
  Dynamic out;
  // Run without a block, so variables the text declares stay in the caller's scope.
  const Flow flow = eval_statements(libs_.back()->statements, out);
  --call_depth_;
  if (flow == Flow::Error) return std::unexpected(std::move(error_));
  // A return ends the text only, and its value becomes the value of the evaluation; an exit has to
  // end the whole run and so goes on as an error.
  if (flow == Flow::Return) return std::move(payload_);
  if (flow == Flow::Exit) {
    Error e = make_error(ErrorKind::Terminated, pos);
    e.value = std::move(payload_);
    return std::unexpected(std::move(e));
  }
  return out;
}

// Strings are shown as they are. A custom value is offered to a host to_string, which is used only
// if its parameter names a specific type and it succeeds with a string; in other cases the
// engine's own text is the result.
std::string Evaluator::display(const Dynamic& value, Position pos) {
  const Dynamic& v = value.flat();
  if (v.is(Type::String)) return v.as_string();
  if (v.is(Type::Custom)) {
    if (const HostGroup* group = engine_.find_host("to_string")) {
      // Arguments are passed as pointers to mutable values, while the value here is const, so the
      // host function is given a separate one.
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

// Runs the same operator code as a script would, without a position. On false the operation
// failed, and out must not be used.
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

// Libraries are searched in the order they were added, so a function of the main program wins over
// one with the same name and arity from evaluated text.
const FnDef* Evaluator::find_script(std::string_view name, std::size_t arity) const {
  for (const auto& lib : libs_) {
    if (const FnDef* f = lib->find(name, arity)) return f;
  }
  return nullptr;
}

// ---------------------------------------------------------------- statements

Flow Evaluator::eval_statements(const std::vector<NodePtr>& items, Dynamic& out) {
  // An empty list gives unit; otherwise each statement overwrites out and the last one's value is
  // the result.
  out = Dynamic();
  for (const NodePtr& item : items) {
    const Flow flow = eval(*item, out);
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

Flow Evaluator::eval_block(const Node& n, Dynamic& out) {
  // Both marks are taken before the body and applied however it ends, so variables and imports
  // made inside a block are gone even after a break, return or error.
  const std::size_t mark = scope_->size();
  const std::size_t imports = imports_.size();
  ++block_depth_;
  const Flow flow = eval_statements(n.items, out);
  --block_depth_;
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
      // Variables are looked up first, so a variable hides a script function of the same name.
      if (!e) return function_as_value(n, out);
      // flat() reads through the cell of a captured variable, so the expression yields the value
      // inside and not the shared cell.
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
      // The left side decides alone when it differs from is_and: false for `&&`, true for `||`.
      // The right side is then not evaluated, and out already holds the answer.
      if (out.as_bool() != is_and) return Flow::Normal;
      if (Flow f = eval(*n.b, out); f != Flow::Normal) return f;
      if (!out.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(out), "bool");
      return Flow::Normal;
    }
    case NodeKind::Coalesce:
      if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
      // Only unit falls through to the right side; false, 0 and an empty string count as values
      // and are kept.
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
      // A filled ns marks a declaration that is also stored in globals_, where eval_global() finds
      // it. It has to come before push_var(), which moves the value away.
      if (!n.ns.empty() && call_depth_ == top_level_depth_) globals_.insert_or_assign(n.name, v);
      return push_var(n.name, std::move(v), n.flag, n.pos);
    }
    case NodeKind::Assign:
      out = Dynamic();
      return eval_assign(n);
    case NodeKind::Break:
      // Cleared first so that a `break` without a value does not hand an older payload to the
      // loop.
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
    // Tested after each part, so the text exceeds the limit by at most one part before the run
    // stops. The work done so far is counted even though the string is thrown away.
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
    // A key given twice keeps the later value, though both expressions are evaluated.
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
    // Reported as a missing function named after the operator, with the types of both ends; an
    // omitted end shows as an integer here.
    return not_found(n.flag ? "..=" : "..", args, n.pos);
  }
  // An open end is never inclusive: `3..` becomes start 3 up to, but without, the largest integer,
  // even if the node is flagged inclusive.
  out = Dynamic(Range{x.as_int(), y.as_int(), n.flag && n.b != nullptr});
  return Flow::Normal;
}

// A name that is no variable but a script function's is a pointer to that
// function: `array.map(double)`.
Flow Evaluator::function_as_value(const Node& n, Dynamic& out) {
  for (const auto& lib : libs_) {
    for (const auto& f : lib->functions) {
      // The parameter count is not compared, because it is known only when the pointer is called.
      // Private functions are passed over and end in VariableNotFound.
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
  // For a null-safe index on unit the index expression is not evaluated at all, so its side
  // effects do not happen either.
  if (n.flag && container.is_unit()) {
    out = Dynamic();
    return Flow::Normal;
  }
  if (Flow f = eval(*n.b, index); f != Flow::Normal) return f;
  return index_value(container, index, out, n.pos);
}

Flow Evaluator::eval_loop(const Node& n, Dynamic& out) {
  // A loop yields unit unless a break carries a value.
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
    // A continue counts as a finished body, so a `do` loop still tests its condition after one.
    if (flow != Flow::Normal && flow != Flow::Continue) return flow;
    if (n.kind == NodeKind::Do) {
      Dynamic cond;
      if (Flow f = eval(*n.a, cond); f != Flow::Normal) return f;
      if (!cond.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.a->pos, engine_.type_name(cond), "bool");
      if (cond.as_bool() == n.flag) return Flow::Normal;  // `while` stops on false, `until` on true
    }
    // An empty body evaluates no node and so counts nothing. This tick lets even `loop {}` reach
    // the operation limit or notice a stop request.
    if (Flow f = tick(n.pos); f != Flow::Normal) return f;
  }
}

Flow Evaluator::eval_for(const Node& n, Dynamic& out) {
  out = Dynamic();
  Dynamic iterable;
  if (Flow f = eval(*n.a, iterable); f != Flow::Normal) return f;
  const std::size_t mark = scope_->size();
  if (Flow f = push_var(n.name, Dynamic(), false, n.pos); f != Flow::Normal) return f;
  // Kept as an index and looked up again in each step, because the body pushes further variables
  // onto the same scope.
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
    // so every closure made in the loop sees the latest. As after any write
    // to a captured variable, the values that reach it are counted again.
    Dynamic& variable = scope_->at(var_index).value;
    // Decided before the assignment below, since it compares the old value with the new one.
    const bool recount = variable.is_shared() && may_grow(variable.flat(), value);
    if (variable.is_shared() || (!n.keys.empty() && scope_->at(counter_index).value.is_shared())) {
      captured_write();
    }
    variable.flat_mut() = std::move(value);
    if (!n.keys.empty()) scope_->at(counter_index).value.flat_mut() = Dynamic(count);
    ++count;
    if (recount) {
      flow = recount_captured(n.pos);
      if (flow != Flow::Normal) return false;
    }
    flow = eval_block(*n.b, body_value);
    // A break is a normal end of the loop, so the flow is set back to Normal while false stops the
    // walk. The payload becomes the value of the whole loop.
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
          // With an end at the largest integer, i <= r.end would hold forever and ++i would
          // overflow, so the loop stops after running that value. The exclusive loop below needs
          // no such test, as i is below r.end before each increment.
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
        // decode_utf8() moves i on past the character it read, so there is one iteration for each
        // character and not for each byte.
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
        // The end is exclusive in both directions: 0 to 10 by 4 gives 0, 4, 8, and 10 to 0 by -5
        // gives 10, 5.
        for (std::int64_t i = r.from; r.step > 0 ? i < r.to : i > r.to; i += r.step) {
          if (!step(Dynamic(i), flow)) break;
          // Stops before i += r.step could overflow. With step 10, a value above the maximum minus
          // 10 is the last one, whatever r.to says.
          if (r.step > 0 ? i > std::numeric_limits<std::int64_t>::max() - r.step
                         : i < std::numeric_limits<std::int64_t>::min() - r.step)
            break;
        }
      } else if (const FloatStepRange* found = iterable.try_custom<FloatStepRange>()) {
        // Each value from the start, so that steps do not add up rounding (and
        // an infinite step still starts at the start).
        const FloatStepRange r = *found;
        for (std::uint64_t k = 0;; ++k) {
          // For k = 0 an infinite step would give 0 * infinity, which is not a number, so the
          // start is used directly. At k = 1 the value is infinite and the test below ends the
          // loop.
          const double v = k == 0 ? r.from : r.from + static_cast<double>(k) * r.step;
          if (r.step > 0 ? v >= r.to : v <= r.to) break;
          if (!step(Dynamic(v), flow)) break;
        }
      } else {
        flow = fail(ErrorKind::ForLoop, n.a->pos);
      }
      break;
  }
  // Takes the loop variable and the counter off again, on errors and returns as well.
  scope_->rewind(mark);
  return flow;
}

Flow Evaluator::eval_switch(const Node& n, Dynamic& out) {
  Dynamic subject;
  if (Flow f = eval(*n.a, subject); f != Flow::Normal) return f;
  for (std::size_t k = 0; k < n.cases.size(); ++k) {
    const SwitchCase& c = n.cases[k];
    // Cases that share an arm store it once. The others have a Nop body whose op is the distance
    // back to the case that holds it: op 2 at k = 5 leads to cases[3]. The pattern is taken from
    // c, the condition and body from owner.
    const SwitchCase& owner =
        (c.body->kind == NodeKind::Nop && c.body->op != kNoOp && c.body->op > 0) ? n.cases[k - c.body->op] : c;
    bool matched = false;
    switch (c.kind) {
      // Cases are tried in order and a default matches where it stands, so cases after it are
      // reached only if it has a condition that is false.
      case SwitchCase::Kind::Default: matched = true; break;
      case SwitchCase::Kind::Value:
        // The types must agree before the values are compared, so an integer subject does not
        // match a float case of equal value.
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
      // A false condition does not end the switch; the search goes on with the next case.
      if (!cond.as_bool()) continue;
    }
    // An arm's body counts as a block even when it is a single expression.
    ++block_depth_;
    const Flow flow = eval(*owner.body, out);
    --block_depth_;
    return flow;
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
  // A system error goes straight through, so a script cannot use try to outlive its limits or a
  // termination.
  if (flow != Flow::Error || error_.is_system()) return flow;
  scope_->rewind(mark);
  // The error may come from inside a call, so the depth, frame and `this` of the try statement are
  // put back before the catch block runs.
  call_depth_ = depth;
  frame_base_ = base;
  this_ = this_ptr;
  Dynamic caught;
  // A thrown value reaches the catch variable as it was thrown; other errors arrive as their text
  // without a position. Both are read before error_ is moved away below.
  if (error_.kind == ErrorKind::Runtime) {
    caught = error_.value;
  } else {
    caught = Dynamic(error_.message());
  }
  // caught_ is a stack, so a bare `throw` in nested catch blocks finds the innermost error. The
  // entry is popped on every flow, even when the catch block fails.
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
  // An import without a name still resolves the module, and fails if that fails, but adds no
  // entry. The enclosing eval_block() removes the entry when it ends.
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
    // The first capture turns the variable itself into a shared cell, in place, so the enclosing
    // code and the closure see each other's writes. A variable captured before keeps its cell, and
    // all its closures share it.
    if (!e->value.is_shared()) {
      e->value = Dynamic::shared(std::move(e->value));
      // The list keeps only variables still alive when it would grow.
      if (cells_.size() == cells_.capacity()) std::erase_if(cells_, [](const auto& c) { return c.expired(); });
      cells_.push_back(e->value.as_shared());
    }
    // Puts the cell, not its present value, into the closure. The order follows n.keys, one
    // curried argument for each captured name.
    fn.curry.push_back(e->value);
  }
  out = Dynamic(std::move(fn));
  return Flow::Normal;
}

}  // namespace orvane::script::rhai
