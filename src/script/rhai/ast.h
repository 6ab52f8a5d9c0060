// The syntax tree of a compiled script. Built by the parser, then only read:
// a compiled program is shared by every thread that runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/rhai/error.h"
#include "script/rhai/value.h"

namespace orvane::script::rhai {

struct HostGroup;
struct FnDef;

enum class NodeKind : std::uint8_t {
  // expressions
  Literal,      // value
  Variable,     // name
  This,
  Interp,       // items: parts, each shown with to_string and joined
  ArrayLit,     // items
  MapLit,       // keys, items
  Unary,        // op (UnaryOp), a
  Binary,       // op (BinaryOp), a, b
  And,          // a, b
  Or,           // a, b
  Coalesce,     // a, b
  In,           // a in b; flag: negated (!in)
  RangeLit,     // a, b; flag: inclusive
  Call,         // name, items; ns: module alias ("" for none)
  MethodCall,   // a: receiver, name, items; flag: ?.
  Property,     // a, name; flag: ?.
  Index,        // a, b; flag: ?[
  Closure,      // name: the function made for it; keys: captured variable names
  Block,        // items
  If,           // a, b, c (c may be null)
  Switch,       // a, cases
  While,        // a, b
  Loop,         // b
  Do,           // a, b; flag: until
  For,          // name (variable), keys[0] optional counter name, a, b
  // statements
  Let,          // name, a (may be null); flag: constant
  Assign,       // op (BinaryOp, or kNoOp for plain), a (target), b
  Break,        // a (may be null)
  Continue,
  Return,       // a (may be null)
  Throw,        // a (may be null)
  Try,          // a (block), b (catch block), name (catch variable, "" for none)
  Import,       // a (path), name (alias, "" for none)
  Nop,
};

enum class UnaryOp : std::uint8_t { Neg, Plus, Not };

enum class BinaryOp : std::uint8_t {
  Add, Sub, Mul, Div, Mod, Pow, Shl, Shr, BitAnd, BitOr, BitXor, Eq, Ne, Lt, Le, Gt, Ge,
};
inline constexpr std::uint8_t kNoOp = 0xFF;

// The operator as written: "+", "<=", ...
std::string_view binary_op_text(BinaryOp op);

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct SwitchCase {
  enum class Kind : std::uint8_t { Value, Range, Default } kind = Kind::Value;
  Dynamic value;  // the constant, or a Range
  NodePtr condition;  // `if` guard, may be null
  NodePtr body;
};

struct Node {
  NodeKind kind = NodeKind::Nop;
  std::uint8_t op = kNoOp;
  bool flag = false;
  Position pos;
  Dynamic value;
  std::string name;
  std::string ns;
  std::vector<std::string> keys;
  std::vector<NodePtr> items;
  NodePtr a;
  NodePtr b;
  NodePtr c;
  std::vector<SwitchCase> cases;
  // Call resolution made once at compile time.
  const FnDef* script_fn = nullptr;    // a script function of exactly this arity
  const HostGroup* host = nullptr;     // registered functions of this name
};

struct FnDef {
  std::string name;
  std::vector<std::string> params;
  NodePtr body;  // a Block
  bool is_private = false;
  Position pos;
};

// The compiled form of one script.
struct ProgramData {
  std::vector<NodePtr> statements;
  std::vector<std::unique_ptr<FnDef>> functions;
  const FnDef* find(std::string_view name, std::size_t arity) const;
};

}  // namespace orvane::script::rhai
