// The tree-walking evaluator: one instance per run (a Session), never shared
// between threads. Internal to the engine; host code uses Session.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "script/rhai/ast.h"
#include "script/rhai/engine.h"
#include "script/rhai/text_reading.h"

namespace orvane::script::rhai {

// How evaluation of a node ended. Error, Return, Break and Exit carry their
// payload in the evaluator.
enum class Flow : std::uint8_t { Normal, Break, Continue, Return, Exit, Error };

class Evaluator {
 public:
  // Work that scans or copies strings, arrays and BLOBs costs operations by
  // its size: one per kOperationWork (text_reading.h), a byte of a string or
  // BLOB being one unit and an array item or map entry kItemWork (1 KiB or
  // 256 items make one operation). Fractions carry over to the next charge.
  // A parse (of the text `eval` runs, of JSON) costs by the bytes it reads
  // and the tokens or values it makes (text_reading.h), besides the scan of its
  // text.
  static constexpr std::uint64_t kItemWork = kItemRead;

  Evaluator(const Engine& engine, std::shared_ptr<const ProgramData> program);

  std::expected<Dynamic, Error> run(Scope& scope);
  std::expected<Dynamic, Error> call_named(Scope& scope, std::string_view name, std::vector<Dynamic> args);
  // Calls a function pointer with its curried values first; `this_ptr` binds `this`.
  std::expected<Dynamic, Error> call_fn_ptr(const FnPtr& fn, std::span<Dynamic> args, Dynamic* this_ptr,
                                            Position pos);
  // Compiles and runs text in the current scope (the script function `eval`),
  // charging its parse by what it reads (text_reading.h); the caller charges the
  // scan of the text.
  std::expected<Dynamic, Error> eval_text(std::string_view script, Position pos);

  // The text print, to_string and interpolation show: a host type's own
  // registered `to_string` when it has one, else the engine's default form.
  std::string display(const Dynamic& value, Position pos);

  const Engine& engine() const { return engine_; }
  Scope& scope() { return *scope_; }
  // The host's state of the run (Session::set_host_state), when its type key
  // is `type_key`; null otherwise.
  void set_host_state(const void* type_key, std::shared_ptr<void> state) {
    host_state_key_ = type_key;
    host_state_ = std::move(state);
  }
  std::shared_ptr<void> host_state(const void* type_key) const {
    return type_key == host_state_key_ ? host_state_ : nullptr;
  }
  std::uint64_t operations() const { return operations_; }
  // Counts work without failing: for a call that failed anyway, and for
  // work a host function does beyond what its arguments and result cost
  // (the bytes its comparisons read); the call then fails at the limit when
  // it returns, or the next operation does.
  void count_work(std::uint64_t work);
  // Whether the work counted has passed the operation limit: a host function
  // doing much work may stop early, as its call will fail.
  bool past_operation_limit() const {
    return limits_.max_operations != 0 && operations_ > limits_.max_operations;
  }
  // The work units that may still be counted before the run is past the
  // operation limit: a reader stops where it would pass them.
  // kUnlimitedWork without an operation limit.
  std::uint64_t work_left() const;
  // Sets every captured variable the run made that is still alive to `()`:
  // a closure kept in the value it captured (an array holding a closure that
  // reads the array) is a cycle of shared references that would otherwise
  // outlive the run. Values read after this hold no captured data.
  void release_captured();
  bool is_def_var(std::string_view name);
  bool is_def_fn(std::string_view name, std::size_t arity) const;
  // Operators applied at compile time by the optimiser: false when the
  // operation fails (it is then left to fail at run time).
  bool fold_binary(BinaryOp op, const Dynamic& x, const Dynamic& y, Dynamic& out);
  bool fold_unary(UnaryOp op, const Dynamic& x, Dynamic& out);

 private:
  template <class Body>
  std::expected<Dynamic, Error> guarded(Scope& scope, Body body);
  Flow eval(const Node& n, Dynamic& out);
  Flow eval_block(const Node& n, Dynamic& out);
  Flow eval_statements(const std::vector<NodePtr>& items, Dynamic& out);
  // Cases of eval() kept out of line, so that eval's own frame (one per level
  // of nesting) stays small.
  [[gnu::noinline]] Flow eval_interp(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_array(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_map(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_throw(const Node& n);
  [[gnu::noinline]] Flow eval_range(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_global(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow function_as_value(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_index(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_call(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_method(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_capture_call(const Node& n, std::span<Dynamic> args, Dynamic& out);
  [[gnu::noinline]] Flow eval_assign(const Node& n);
  Flow assign_string_slice(const Node& target, std::string text, Position pos);
  [[gnu::noinline]] Flow eval_switch(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_for(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_loop(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_try(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_closure(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_import(const Node& n);
  [[gnu::noinline]] Flow eval_in(const Node& n, Dynamic& out);
  [[gnu::noinline]] Flow eval_property(const Node& n, Dynamic& out);
  bool shared_variable(const Node& arg, Dynamic& out);
  Flow get_ref(const Node& n, Dynamic*& ref, Dynamic& temp, bool create, bool& constant);

  Flow binary(BinaryOp op, const Dynamic& x, const Dynamic& y, Dynamic& out, Position pos);
  Flow unary(UnaryOp op, const Dynamic& x, Dynamic& out, Position pos);
  Flow index_value(const Dynamic& container, const Dynamic& index, Dynamic& out, Position pos);
  Flow contains(const Dynamic& haystack, const Dynamic& needle, Dynamic& out, Position pos);

  // `capture` (foo!()): the body runs in the caller's scope and may change its variables.
  Flow call_script(const FnDef& f, std::span<Dynamic> args, Dynamic* this_ptr, Position pos, Dynamic& out,
                   bool capture = false);
  Flow call_native(const NativeFn& f, std::span<Dynamic*> args, Position pos, Dynamic& out);
  Flow call_fn_ptr_flow(const FnPtr& fn, std::span<Dynamic> args, Dynamic* this_ptr, Position pos, Dynamic& out);
  Flow call_host_group(const HostGroup* group, std::string_view name, std::span<Dynamic*> args, Position pos,
                       Dynamic& out, bool& found);
  // Limit errors pass through calls (at the call's position); others are
  // wrapped in an error naming the function.
  [[gnu::noinline]] Flow wrap_call_error(const std::string& name, Position pos);
  const FnDef* find_script(std::string_view name, std::size_t arity) const;

  Flow tick(Position pos);
  // charge counts work and fails at once past the limit (count_work, public,
  // only counts).
  Flow charge(std::uint64_t work, Position pos);
  // Before `value` is changed in place: a payload that another value shares
  // (a copy in another variable, a part of the host's props) is copied first,
  // which costs work by its size; one of its own copies nothing.
  Flow charge_copy(const Dynamic& value, Position pos);
  // Sizes against the limits: check_size counts what nested arrays, maps and
  // strings hold (for values being made or stored), check_shallow only the
  // value's own length (for a receiver that grew in place).
  Flow check_size(const Dynamic& v, Position pos);
  Flow check_shallow(const Dynamic& v, Position pos);
  // After `target`, reached through the access path `path` (a.b[i].c, this.x),
  // grew or had a part replaced: checks the whole value of the variable or
  // `this` the path starts from, so that no part of it holds more than the
  // limits allow in a literal.
  Flow check_root(const Node& path, const Dynamic& target, Position pos);
  bool size_limited() const;
  // The limit the value passes, or nullptr; adds the walk's steps to `steps`.
  const char* over_limits(const Dynamic& value, std::uint64_t& steps);
  // After a write to a captured variable, which changes without the values
  // that reach it (closures kept in arrays, maps or other variables) being
  // touched: every variable of the run is counted again, as one that held the
  // same data directly would have been, and the walks' steps are charged as
  // work (kItemWork each).
  Flow recount_captured(Position pos);
  // A write to a captured variable is coming: sizes remembered with captured
  // variables stop holding.
  void captured_write() { ++captured_writes_; }
  Flow push_var(std::string_view name, Dynamic value, bool constant, Position pos);
  Scope::Entry* find_var(std::string_view name) { return scope_->find(name, frame_base_); }
  Flow fail(Error e);
  Flow fail(ErrorKind kind, Position pos, std::string name = {}, std::string detail = {});
  Flow not_found(std::string_view name, std::span<Dynamic* const> args, Position pos);
  std::expected<Dynamic, Error> finish(Flow flow, Dynamic value);

  const Engine& engine_;
  const Limits& limits_;
  std::vector<std::shared_ptr<const ProgramData>> libs_;  // [0]: the program run
  std::vector<std::pair<std::string, std::shared_ptr<const Module>>> imports_;
  Scope* scope_ = nullptr;
  std::size_t frame_base_ = 0;
  Dynamic* this_ = nullptr;
  std::uint64_t operations_ = 0;
  std::uint64_t work_ = 0;  // work not yet a whole operation
  // Numbered from a base no other run shares (see unique_run_base), so that
  // neither a size walk's number in a captured variable nor a remembered
  // count of captured writes can match those of another run.
  std::uint64_t walks_;
  std::uint64_t captured_writes_;
  // Whether `this` is (part of) a captured variable's value, and whether the
  // reference get_ref last gave is.
  bool this_in_cell_ = false;
  bool ref_in_cell_ = false;
  // The captured variables this run made, emptied when it ends (release_captured).
  std::vector<std::weak_ptr<SharedCell>> cells_;
  std::size_t call_depth_ = 0;
  Error error_;
  std::vector<Error> caught_;  // errors of the catch blocks being run, innermost last
  Dynamic payload_;  // the value of return, break or exit
  Map globals_;      // constants of the top-level statements, read as global::NAME
  // The call depth of the script's top level: raised by `eval` run there (in
  // no block), so that the constants its text declares at its own top level
  // are global too.
  std::size_t top_level_depth_ = 0;
  // Blocks, loop and `if` bodies and switch arms being run: an `eval` inside
  // one declares into that block, not the top level, whatever the call depth.
  std::size_t block_depth_ = 0;
  const void* host_state_key_ = nullptr;
  std::shared_ptr<void> host_state_;
};

}  // namespace orvane::script::rhai
