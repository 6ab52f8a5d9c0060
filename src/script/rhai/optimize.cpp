/*
 * Simplifies a parsed program in place, working from the leaves up. Nodes are visited through the
 * owning pointer that holds them, so a folded expression or a chosen branch can take the old
 * node's place. Because operands come first, a constant substituted deep in an expression can let
 * its parents fold in turn. The names in scope form a stack that blocks, loop bodies and catch
 * bodies extend and then cut back to its earlier size.
 */
#include "script/rhai/optimize.h"

#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/rhai/eval.h"

namespace orvane::script::rhai {

namespace {

// Values the optimiser computes with: numbers, flags, characters and strings.
bool is_scalar_literal(const Node& n) {
  if (n.kind != NodeKind::Literal) return false;
  switch (n.value.type()) {
    case Type::Int:
    case Type::Float:
    case Type::Bool:
    case Type::Char:
    case Type::String: return true;
    // Array literals end up here, so reads of `const a = [1, 2]` stay variable reads.
    default: return false;
  }
}

// Only a real Bool decides a branch: `if 1 { }` keeps its condition and is left to the run.
bool is_bool_literal(const Node& n) { return n.kind == NodeKind::Literal && n.value.is(Type::Bool); }

NodePtr literal(Dynamic value, Position pos) {
  auto n = std::make_unique<Node>();
  n->kind = NodeKind::Literal;
  n->pos = pos;
  n->value = std::move(value);
  return n;
}

// A statement that has no effect when its value is not used.
bool is_pure(const Node& n) { return n.kind == NodeKind::Literal || n.kind == NodeKind::Nop; }

// A statement after which the rest of its block never runs.
bool ends_flow(const Node& n) {
  switch (n.kind) {
    case NodeKind::Return:
    case NodeKind::Throw:
    case NodeKind::Break:
    case NodeKind::Continue: return true;
    default: return false;
  }
}

class Optimizer {
 public:
  explicit Optimizer(const Engine& engine) : folder_(engine, std::make_shared<const ProgramData>()) {}

  void run(ProgramData& program) {
    statements(program.statements);
    // Function bodies see no outer variables: they start with no constants.
    for (auto& f : program.functions) {
      consts_.clear();
      node(f->body);
    }
  }

 private:
  // A variable in scope while optimising: its constant value, or none when
  // it is not a constant (it hides an outer constant of the same name).
  struct Known {
    std::string_view name;
    // Points into the initialiser of the Let node, which must outlive this entry; statements()
    // drops nodes only after cutting the stack back.
    const Dynamic* value = nullptr;
  };

  const Dynamic* constant(std::string_view name) const {
    // Innermost declaration first. An entry without a value ends the search too: under `const x =
    // 5`, an inner `let x = f()` keeps later reads of x from becoming 5.
    for (std::size_t i = consts_.size(); i > 0; --i) {
      if (consts_[i - 1].name == name) return consts_[i - 1].value;
    }
    return nullptr;
  }

  void declare(const Node& let) {
    // The initialiser is already optimised, so in `const a = 2; const b = a * 3` the second is the
    // literal 6 by now and counts as constant.
    const bool is_const = let.flag && let.a && is_scalar_literal(*let.a);
    consts_.push_back(Known{let.name, is_const ? &let.a->value : nullptr});
  }

  // The statements of a block, or of the whole script: constants declared
  // here end with it; the last statement is the block's value and stays.
  void statements(std::vector<NodePtr>& items) {
    const std::size_t mark = consts_.size();
    for (NodePtr& item : items) {
      // Runs before the name is declared, so `const x = x + 1` reads the outer x. It may replace
      // the item, so the kind is read afterwards.
      node(item);
      if (item->kind == NodeKind::Let) declare(*item);
    }
    consts_.resize(mark);
    std::vector<NodePtr> kept;
    kept.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      const bool last = k + 1 == items.size();
      // A Let is not pure, so a constant's declaration stays even when its reads were replaced;
      // closures still capture it by name. `1; return 2; 3` shrinks to `return 2`.
      if (!last && is_pure(*items[k])) continue;
      kept.push_back(std::move(items[k]));
      if (ends_flow(*kept.back())) break;
    }
    items = std::move(kept);
  }

  // An assignment target or a method receiver: the variable itself stays,
  // what indexes into it is optimised.
  void target(Node& n) {
    switch (n.kind) {
      case NodeKind::Index:
        target(*n.a);
        // An index is an ordinary read: with `const K = 1`, `a[K] = v` becomes `a[1] = v`.
        node(n.b);
        return;
      case NodeKind::Property: target(*n.a); return;
      case NodeKind::Variable:
      case NodeKind::This: return;
      default: node_in_place(n); return;
    }
  }

  void node_in_place(Node& n) {
    // Only the children can be replaced here.
    NodePtr* children[] = {&n.a, &n.b, &n.c};
    for (NodePtr* c : children) {
      if (*c) node(*c);
    }
    for (NodePtr& item : n.items) {
      if (item) node(item);
    }
  }

  void scoped(NodePtr& body, std::initializer_list<std::string_view> names) {
    const std::size_t mark = consts_.size();
    for (std::string_view name : names) {
      if (!name.empty()) consts_.push_back(Known{name, nullptr});
    }
    node(body);
    consts_.resize(mark);
  }

  void node(NodePtr& p) {
    Node& n = *p;
    switch (n.kind) {
      case NodeKind::Variable:
        // `global::NAME` has a namespace and stays, since the stack holds plain names only.
        if (n.ns.empty()) {
          if (const Dynamic* v = constant(n.name)) p = literal(*v, n.pos);
        }
        return;
      case NodeKind::Unary: {
        node(n.a);
        Dynamic out;
        if (is_scalar_literal(*n.a) && folder_.fold_unary(static_cast<UnaryOp>(n.op), n.a->value, out)) {
          p = literal(std::move(out), n.pos);
        }
        return;
      }
      case NodeKind::Binary: {
        node(n.a);
        node(n.b);
        Dynamic out;
        // Both sides are folded by now: `2 + 3 * 4` arrives as 2 and 12 and becomes 14.
        if (is_scalar_literal(*n.a) && is_scalar_literal(*n.b) &&
            folder_.fold_binary(static_cast<BinaryOp>(n.op), n.a->value, n.b->value, out)) {
          p = literal(std::move(out), n.pos);
        }
        return;
      }
      case NodeKind::And:
      case NodeKind::Or: {
        node(n.a);
        node(n.b);
        if (!is_bool_literal(*n.a)) return;
        // For And this is true when the left side is false (false != true), for Or when it is true
        // (true != false).
        const bool decides = n.a->value.as_bool() != (n.kind == NodeKind::And);
        if (decides) {
          // The child is released from n before the old node is destroyed; after this assignment n
          // is gone and must not be touched.
          p = std::move(n.a);  // false && x, true || x
        } else if (is_bool_literal(*n.b)) {
          // A right side that is not a Bool literal keeps the whole node, so `true && 5` does not
          // turn into 5.
          p = std::move(n.b);  // true && y, false || y
        }
        return;
      }
      case NodeKind::Coalesce:
        node(n.a);
        node(n.b);
        if (n.a->kind == NodeKind::Literal) p = std::move(n.a->value.is_unit() ? n.b : n.a);
        return;
      case NodeKind::If:
        node(n.a);
        node(n.b);
        if (n.c) node(n.c);
        if (is_bool_literal(*n.a)) {
          if (n.a->value.as_bool()) {
            p = std::move(n.b);
          } else if (n.c) {
            p = std::move(n.c);
          } else {
            p = literal(Dynamic(), n.pos);
          }
        }
        return;
      case NodeKind::While:
        node(n.a);
        node(n.b);
        if (is_bool_literal(*n.a) && !n.a->value.as_bool()) p = literal(Dynamic(), n.pos);
        return;
      case NodeKind::Block: statements(n.items); return;
      case NodeKind::For:
        // Optimised before the loop names are pushed, so in `for x in x` the source is the outer
        // x.
        node(n.a);
        scoped(n.b, {n.name, n.keys.empty() ? std::string_view() : std::string_view(n.keys[0])});
        return;
      case NodeKind::Try:
        node(n.a);
        scoped(n.b, {n.name});
        return;
      case NodeKind::Assign:
        target(*n.a);
        node(n.b);
        return;
      case NodeKind::MethodCall:
        target(*n.a);
        for (NodePtr& item : n.items) node(item);
        return;
      case NodeKind::RangeLit: {
        // The parser already folds ranges between literals; this catches bounds that became
        // literals here, as in `0..N` with `const N = 3`.
        node_in_place(n);
        const bool open_start = !n.a;
        const bool open_end = !n.b;
        if ((open_start || (n.a->kind == NodeKind::Literal && n.a->value.is(Type::Int))) &&
            (open_end || (n.b->kind == NodeKind::Literal && n.b->value.is(Type::Int)))) {
          Range r;
          r.start = open_start ? std::numeric_limits<std::int64_t>::min() : n.a->value.as_int();
          r.end = open_end ? std::numeric_limits<std::int64_t>::max() : n.b->value.as_int();
          r.inclusive = n.flag && !open_end;
          p = literal(Dynamic(r), n.pos);
        }
        return;
      }
      case NodeKind::Switch:
        node(n.a);
        for (SwitchCase& c : n.cases) {
          if (c.condition) node(c.condition);
          // Cases are kept even when their condition is constant: a Nop marker finds its shared
          // body by counting back through them.
          if (c.body && !(c.body->kind == NodeKind::Nop && c.body->op != kNoOp)) node(c.body);
        }
        return;
      case NodeKind::Literal:
      case NodeKind::This:
      // A closure's body is a separate entry in program.functions, which run() visits with no
      // constants.
      case NodeKind::Closure:
      case NodeKind::Continue:
      case NodeKind::Nop: return;
      case NodeKind::Interp:
      case NodeKind::ArrayLit:
      case NodeKind::MapLit:
      case NodeKind::In:
      case NodeKind::Call:
      case NodeKind::Property:
      case NodeKind::Index:
      case NodeKind::Loop:
      case NodeKind::Do:
      case NodeKind::Let:
      case NodeKind::Break:
      case NodeKind::Return:
      case NodeKind::Throw:
      case NodeKind::Import: node_in_place(n); return;
    }
    // Reaching this is undefined behaviour, so a new node kind needs its own case above.
    std::unreachable();
  }

  Evaluator folder_;
  std::vector<Known> consts_;
};

}  // namespace

// Must run before the parser resolves calls, so that resolution sees the final tree.
void optimize_program(ProgramData& program, const Engine& engine) { Optimizer(engine).run(program); }

}  // namespace orvane::script::rhai
