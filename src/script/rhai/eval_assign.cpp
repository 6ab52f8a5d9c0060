#include <cstdint>

#include "script/rhai/eval.h"
#include "script/rhai/eval_internal.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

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
          e.bounds = {len, index.as_int()};
          return fail(std::move(e));
        }
        if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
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
          if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
          ref = &container.map_mut()[key];
          return Flow::Normal;
        }
        auto it = container.as_map().find(key);
        if (it == container.as_map().end()) {
          temp = Dynamic();
          ref = &temp;
          return Flow::Normal;
        }
        if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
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
          if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
          ref = &container.map_mut()[n.name];
          return Flow::Normal;
        }
        if (!container.as_map().contains(n.name)) {
          temp = Dynamic();
          ref = &temp;
          return Flow::Normal;
        }
        if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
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
      if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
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
          e.bounds = {len, index.as_int()};
          return fail(std::move(e));
        }
        const std::size_t from = char_offset(s, static_cast<std::size_t>(i));
        const std::size_t to = char_offset(s, static_cast<std::size_t>(i) + 1);
        std::string replacement;
        append_utf8(replacement, value.as_char());
        if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
        container.string_mut().replace(from, to - from, replacement);
        return check_root(*n.a->a, container, n.pos);
      }
      if (container.is(Type::Blob)) {
        if (!value.is(Type::Int)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(value), "i64");
        if (Flow f = charge_copy(container, n.pos); f != Flow::Normal) return f;
        const auto len = static_cast<std::int64_t>(container.as_blob().size());
        if (i < 0) i += len;
        if (i < 0 || i >= len) {
          Error e = make_error(ErrorKind::ArrayBounds, n.a->pos);
          e.bounds = {len, index.as_int()};
          return fail(std::move(e));
        }
        container.blob_mut()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value.as_int());
        return Flow::Normal;
      }
      if (!value.is(Type::Bool)) return fail(ErrorKind::MismatchDataType, n.b->pos, engine_.type_name(value), "bool");
      if (i < 0) i += 64;
      if (i < 0 || i >= 64) {
        Error e = make_error(ErrorKind::BitFieldBounds, n.a->pos);
        e.bounds = {64, index.as_int()};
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
    if (Flow f = charge(added + copy_work(t), n.pos); f != Flow::Normal) return f;
    if (value.is(Type::String)) {
      t.string_mut() += value.as_string();
    } else {
      append_utf8(t.string_mut(), value.as_char());
    }
    return check_root(*n.a, t, n.pos);
  }
  if (op == BinaryOp::Add && t.is(Type::Array)) {
    // `a += [..]` appends the items, `a += x` appends x itself.
    const std::uint64_t copied = (value.is(Type::Array) ? data_work(value) : kItemWork) + copy_work(t);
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
  if (Flow f = charge_copy(container, pos); f != Flow::Normal) return f;
  container.string_mut().replace(from, to - from, text);
  return check_size(container, pos);
}

}  // namespace orvane::script::rhai
