#include <algorithm>
#include <array>

#include "script/rhai/eval.h"
#include "script/rhai/eval_internal.h"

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

}  // namespace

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
  // A receiver taken by reference may have grown: its own length is checked
  // here; a caller that knows the receiver's access path also checks the whole
  // value it is part of. One the function only reads is not: a value larger
  // than the limits that exists (props are converted without them) can be
  // counted and read, only not changed.
  if (by_ref) return check_shallow(*args[0], pos);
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
        // The text is scanned, as a string given to any call is.
        if (Flow f = charge(data_work(text), n.pos); f != Flow::Normal) return f;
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

}  // namespace orvane::script::rhai
