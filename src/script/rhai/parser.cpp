#include "script/rhai/parser.h"

#include <atomic>
#include <limits>
#include <utility>

#include "base/source_text.h"
#include "script/rhai/engine.h"
#include "script/rhai/lexer.h"
#include "script/rhai/optimize.h"

namespace orvane::script::rhai {

std::string_view binary_op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "**";
    case BinaryOp::Shl: return "<<";
    case BinaryOp::Shr: return ">>";
    case BinaryOp::BitAnd: return "&";
    case BinaryOp::BitOr: return "|";
    case BinaryOp::BitXor: return "^";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "!=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
  }
  std::unreachable();
}

const FnDef* ProgramData::find(std::string_view name, std::size_t arity) const {
  for (const auto& f : functions) {
    if (f->params.size() == arity && f->name == name) return f.get();
  }
  return nullptr;
}

namespace {

std::atomic<std::uint64_t> g_anonymous_functions{0};

struct OpInfo {
  int precedence = -1;
  bool right = false;
};

OpInfo binary_info(Tok t) {
  switch (t) {
    case Tok::PipePipe:
    case Tok::Pipe:
    case Tok::Caret: return {30};
    case Tok::AmpAmp:
    case Tok::Amp: return {60};
    case Tok::EqEq:
    case Tok::NotEq: return {90};
    case Tok::KwIn:
    case Tok::NotIn: return {110};
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge: return {130};
    case Tok::QQ: return {135};
    case Tok::DotDot:
    case Tok::DotDotEq: return {140};
    case Tok::Plus:
    case Tok::Minus: return {150};
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent: return {180};
    case Tok::Pow: return {190, true};
    case Tok::Shl:
    case Tok::Shr: return {210};
    default: return {};
  }
}

bool binary_op_of(Tok t, BinaryOp& op) {
  switch (t) {
    case Tok::Plus: case Tok::PlusEq: op = BinaryOp::Add; return true;
    case Tok::Minus: case Tok::MinusEq: op = BinaryOp::Sub; return true;
    case Tok::Star: case Tok::StarEq: op = BinaryOp::Mul; return true;
    case Tok::Slash: case Tok::SlashEq: op = BinaryOp::Div; return true;
    case Tok::Percent: case Tok::PercentEq: op = BinaryOp::Mod; return true;
    case Tok::Pow: case Tok::PowEq: op = BinaryOp::Pow; return true;
    case Tok::Shl: case Tok::ShlEq: op = BinaryOp::Shl; return true;
    case Tok::Shr: case Tok::ShrEq: op = BinaryOp::Shr; return true;
    case Tok::Amp: case Tok::AmpEq: op = BinaryOp::BitAnd; return true;
    case Tok::Pipe: case Tok::PipeEq: op = BinaryOp::BitOr; return true;
    case Tok::Caret: case Tok::CaretEq: op = BinaryOp::BitXor; return true;
    case Tok::EqEq: op = BinaryOp::Eq; return true;
    case Tok::NotEq: op = BinaryOp::Ne; return true;
    case Tok::Lt: op = BinaryOp::Lt; return true;
    case Tok::Le: op = BinaryOp::Le; return true;
    case Tok::Gt: op = BinaryOp::Gt; return true;
    case Tok::Ge: op = BinaryOp::Ge; return true;
    default: return false;
  }
}

bool is_assignment(Tok t) {
  switch (t) {
    case Tok::Assign: case Tok::PlusEq: case Tok::MinusEq: case Tok::StarEq: case Tok::SlashEq:
    case Tok::PercentEq: case Tok::PowEq: case Tok::ShlEq: case Tok::ShrEq: case Tok::AmpEq:
    case Tok::PipeEq: case Tok::CaretEq: case Tok::QQEq:
      return true;
    default:
      return false;
  }
}

bool ends_with_block(const Node& n) {
  switch (n.kind) {
    case NodeKind::Block: case NodeKind::If: case NodeKind::Switch: case NodeKind::While:
    case NodeKind::Loop: case NodeKind::For: case NodeKind::Try: case NodeKind::Do:
      return true;
    default:
      return false;
  }
}

NodePtr make(NodeKind kind, Position pos) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  n->pos = pos;
  return n;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, const Engine& engine, ProgramData& program)
      : t_(std::move(tokens)), engine_(engine), limits_(engine.limits()), program_(program) {
    max_depth_ = limits_.max_expr_depth;
    frames_.push_back(Frame{});
  }

  bool run() {
    while (!failed_ && cur().kind != Tok::Eof) {
      if (cur().kind == Tok::Semicolon) {
        ++i_;
        continue;
      }
      if (cur().kind == Tok::KwFn || (cur().kind == Tok::KwPrivate && peek().kind == Tok::KwFn)) {
        if (!parse_fn_def()) return false;
        continue;
      }
      NodePtr s = parse_statement();
      if (!s) return false;
      const bool block_like = ends_with_block(*s);
      program_.statements.push_back(std::move(s));
      if (!end_statement(block_like)) return false;
    }
    if (failed_) return false;
    optimize_program(program_, engine_);
    for (auto& s : program_.statements) resolve(*s);
    for (auto& f : program_.functions) resolve(*f->body);
    return true;
  }

  ParseError error() const { return error_; }

 private:
  struct Var {
    std::string name;
    bool constant = false;
  };
  struct Frame {
    std::vector<Var> vars;
    std::vector<Var> captures;  // outer variables a closure uses
    bool closure = false;
  };

  class DepthGuard {
   public:
    DepthGuard(Parser& p, Position pos) : p_(p) {
      ++p_.total_depth_;
      ok_ = ++p_.depth_ <= p_.max_depth_ && p_.total_depth_ <= kMaxTotalDepth;
      if (!ok_) p_.fail("Expression exceeds maximum complexity", pos);
    }
    ~DepthGuard() {
      --p_.depth_;
      --p_.total_depth_;
    }
    bool ok() const { return ok_; }

   private:
    Parser& p_;
    bool ok_;
  };

  // A chain of operators or postfixes deepens the tree without recursing here.
  bool too_deep(std::size_t chain) const {
    return chain + depth_ > max_depth_ || chain + total_depth_ > kMaxTotalDepth;
  }

  const Token& cur() const { return t_[i_]; }
  const Token& peek(std::size_t k = 1) const { return t_[std::min(i_ + k, t_.size() - 1)]; }

  std::nullptr_t fail(std::string message, Position pos) {
    if (!failed_) {
      failed_ = true;
      error_ = ParseError{std::move(message), pos};
    }
    return nullptr;
  }

  // Script text in a message: names and tokens can be megabytes long.
  static std::string quoted(std::string_view text) { return base::text_in_message(text); }

  std::nullptr_t unexpected() {
    if (cur().kind == Tok::Eof) return fail("Script is incomplete", cur().pos);
    std::string text = cur().text;
    if (cur().kind == Tok::String) text = "\"" + text + "\"";
    if (cur().kind == Tok::InterpBegin) text = "`";
    return fail("Unexpected '" + quoted(text) + "'", cur().pos);
  }

  bool expect(Tok kind, std::string_view why) {
    if (cur().kind == kind) {
      ++i_;
      return true;
    }
    if (cur().kind == Tok::Eof) {
      fail("Script is incomplete", cur().pos);
      return false;
    }
    fail("Expecting '" + std::string(token_text(kind)) + "' " + std::string(why), cur().pos);
    return false;
  }

  bool end_statement(bool block_like, Tok close = Tok::RBrace) {
    if (cur().kind == Tok::Semicolon) {
      ++i_;
      return true;
    }
    if (block_like || cur().kind == close || cur().kind == Tok::RBrace || cur().kind == Tok::Eof) return true;
    fail("Expecting ';' to terminate this statement", cur().pos);
    return false;
  }

  // ---- variables known while parsing (for closures and constants)

  void declare(const std::string& name, bool constant) { frames_.back().vars.push_back(Var{name, constant}); }

  const Var* lookup(std::size_t frame, const std::string& name) {
    auto& vars = frames_[frame].vars;
    for (std::size_t k = vars.size(); k > 0; --k) {
      if (vars[k - 1].name == name) return &vars[k - 1];
    }
    for (const Var& c : frames_[frame].captures) {
      if (c.name == name) return &c;
    }
    if (!frames_[frame].closure || frame == 0) return nullptr;
    const Var* outer = lookup(frame - 1, name);
    if (!outer) return nullptr;
    frames_[frame].captures.push_back(Var{name, outer->constant});
    return &frames_[frame].captures.back();
  }

  // Counts a definition when it starts: a function is added to the program
  // only after its body, which may define closures of its own.
  bool count_function(Position pos) {
    if (limits_.max_functions != 0 && functions_defined_ >= limits_.max_functions) {
      fail("Number of functions defined exceeds maximum limit", pos);
      return false;
    }
    ++functions_defined_;
    return true;
  }

  // ---- statements

  bool parse_fn_def() {
    const bool is_private = cur().kind == Tok::KwPrivate;
    if (is_private) ++i_;
    const Position pos = cur().pos;
    ++i_;  // fn
    if (cur().kind != Tok::Ident) {
      fail("Expecting name of function", cur().pos);
      return false;
    }
    auto def = std::make_unique<FnDef>();
    def->name = cur().text;
    def->pos = pos;
    def->is_private = is_private;
    ++i_;
    if (!expect(Tok::LParen, "to start the parameters list of function '" + quoted(def->name) + "'")) return false;
    while (cur().kind != Tok::RParen) {
      if (cur().kind != Tok::Ident) {
        unexpected();
        return false;
      }
      for (const auto& p : def->params) {
        if (p == cur().text) {
          fail("Duplicated parameter '" + quoted(p) + "' for function '" + quoted(def->name) + "'", cur().pos);
          return false;
        }
      }
      def->params.push_back(cur().text);
      ++i_;
      if (cur().kind == Tok::Comma) {
        ++i_;
      } else if (cur().kind != Tok::RParen) {
        expect(Tok::RParen, "to close the parameters list of function '" + quoted(def->name) + "'");
        return false;
      }
    }
    ++i_;
    if (program_.find(def->name, def->params.size())) {
      const std::size_t n = def->params.size();
      std::string count = n == 0 ? "no parameters" : (n == 1 ? "1 parameter" : std::to_string(n) + " parameters");
      fail("Function '" + quoted(def->name) + "' with " + count + " already exists", pos);
      return false;
    }
    if (!count_function(pos)) return false;
    if (cur().kind != Tok::LBrace) {
      fail("Expecting body statement block for function '" + quoted(def->name) + "'", cur().pos);
      return false;
    }
    Frame frame;
    for (const auto& p : def->params) frame.vars.push_back(Var{p, false});
    frames_.push_back(std::move(frame));
    const std::size_t saved_depth = std::exchange(depth_, 0);
    const std::size_t saved_max = std::exchange(max_depth_, limits_.max_function_expr_depth);
    const int saved_loops = std::exchange(loops_, 0);
    NodePtr body = parse_block();
    loops_ = saved_loops;
    depth_ = saved_depth;
    max_depth_ = saved_max;
    frames_.pop_back();
    if (!body) return false;
    def->body = std::move(body);
    program_.functions.push_back(std::move(def));
    return true;
  }

  NodePtr parse_statement() {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::KwLet:
      case Tok::KwConst: return parse_let();
      case Tok::KwExport: {
        ++i_;
        if (cur().kind != Tok::KwLet && cur().kind != Tok::KwConst) return unexpected();
        return parse_let();
      }
      case Tok::KwReturn:
      case Tok::KwThrow: {
        const Position pos = t.pos;
        const NodeKind kind = t.kind == Tok::KwReturn ? NodeKind::Return : NodeKind::Throw;
        ++i_;
        NodePtr n = make(kind, pos);
        if (cur().kind != Tok::Semicolon && cur().kind != Tok::RBrace && cur().kind != Tok::Eof) {
          n->a = parse_expr();
          if (!n->a) return nullptr;
        }
        return n;
      }
      case Tok::KwBreak: {
        const Position pos = t.pos;
        if (loops_ == 0) return fail("'break' not inside a loop", pos);
        ++i_;
        NodePtr n = make(NodeKind::Break, pos);
        if (cur().kind != Tok::Semicolon && cur().kind != Tok::RBrace && cur().kind != Tok::Eof &&
            cur().kind != Tok::Comma) {
          n->a = parse_expr();
          if (!n->a) return nullptr;
        }
        return n;
      }
      case Tok::KwContinue: {
        if (loops_ == 0) return fail("'continue' not inside a loop", t.pos);
        ++i_;
        return make(NodeKind::Continue, t.pos);
      }
      case Tok::KwImport: {
        NodePtr n = make(NodeKind::Import, t.pos);
        ++i_;
        n->a = parse_expr();
        if (!n->a) return nullptr;
        if (cur().kind == Tok::KwAs) {
          ++i_;
          if (cur().kind != Tok::Ident) return fail("Expecting name of a module", cur().pos);
          n->name = cur().text;
          ++i_;
        }
        return n;
      }
      case Tok::KwFn:
      case Tok::KwPrivate:
        return fail(
            "Function definitions must be at global level and cannot be inside a block or another function",
            t.pos);
      case Tok::KwIf:
      case Tok::KwSwitch:
      case Tok::KwWhile:
      case Tok::KwLoop:
      case Tok::KwDo:
      case Tok::KwFor:
      case Tok::KwTry:
      case Tok::LBrace: {
        // A statement that starts with a block-like keyword ends with its
        // block: `for x in a { } [1]` is two statements, not an indexing.
        DepthGuard guard(*this, t.pos);
        if (!guard.ok()) return nullptr;
        return parse_primary();
      }
      default: break;
    }
    NodePtr lhs = parse_expr();
    if (!lhs) return nullptr;
    if (!is_assignment(cur().kind)) return lhs;
    const Token& op = cur();
    if (!check_assignable(*lhs)) return nullptr;
    NodePtr n = make(NodeKind::Assign, op.pos);
    BinaryOp bop;
    if (op.kind == Tok::QQEq) {
      n->op = kNoOp;
      n->flag = true;  // ??=
    } else if (op.kind != Tok::Assign && binary_op_of(op.kind, bop)) {
      n->op = static_cast<std::uint8_t>(bop);
    }
    ++i_;
    n->a = std::move(lhs);
    n->b = parse_expr();
    if (!n->b) return nullptr;
    return n;
  }

  bool check_assignable(const Node& lhs) {
    const Node* base = &lhs;
    while (base->kind == NodeKind::Index || base->kind == NodeKind::Property) base = base->a.get();
    if (base->kind == NodeKind::Variable) {
      if (&lhs == base) {
        const Var* v = lookup(frames_.size() - 1, base->name);
        if (v && v->constant) {
          fail("Cannot assign to constant '" + quoted(base->name) + "'", lhs.pos);
          return false;
        }
      }
      return true;
    }
    if (base->kind == NodeKind::This) return true;
    fail("Expression cannot be assigned to", lhs.pos);
    return false;
  }

  NodePtr parse_let() {
    const bool constant = cur().kind == Tok::KwConst;
    const Position pos = cur().pos;
    ++i_;
    if (cur().kind != Tok::Ident) return fail("Expecting name of a variable", cur().pos);
    NodePtr n = make(NodeKind::Let, pos);
    n->name = cur().text;
    n->flag = constant;
    ++i_;
    if (cur().kind == Tok::Assign) {
      ++i_;
      n->a = parse_expr();
      if (!n->a) return nullptr;
    }
    declare(n->name, constant);
    // Constants at the top level of the script are also global::NAME.
    if (constant && frames_.size() == 1 && block_depth_ == 0) n->ns = "global";
    return n;
  }

  NodePtr parse_block() {
    const Position pos = cur().pos;
    if (cur().kind != Tok::LBrace) return expect(Tok::LBrace, "to start a statement block"), nullptr;
    ++i_;
    NodePtr n = parse_statements_until(Tok::RBrace, pos);
    if (n) ++i_;  // }
    return n;
  }

  // Statements up to (not over) the closing token, as a Block.
  NodePtr parse_statements_until(Tok close, Position pos) {
    DepthGuard guard(*this, pos);
    if (!guard.ok()) return nullptr;
    NodePtr n = make(NodeKind::Block, pos);
    const std::size_t vars = frames_.back().vars.size();
    ++block_depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{block_depth_};
    while (cur().kind != close) {
      if (cur().kind == Tok::Eof) return fail("Script is incomplete", cur().pos);
      if (cur().kind == Tok::Semicolon) {
        ++i_;
        continue;
      }
      NodePtr s = parse_statement();
      if (!s) return nullptr;
      const bool block_like = ends_with_block(*s);
      n->items.push_back(std::move(s));
      if (!end_statement(block_like, close)) return nullptr;
    }
    truncate_vars(vars);
    return n;
  }

  void truncate_vars(std::size_t n) {
    auto& vars = frames_.back().vars;
    if (vars.size() > n) vars.resize(n);
  }

  // ---- expressions

  NodePtr parse_expr() {
    DepthGuard guard(*this, cur().pos);
    if (!guard.ok()) return nullptr;
    return parse_binary(0);
  }

  NodePtr parse_binary(int min_precedence) {
    NodePtr lhs = parse_unary();
    if (!lhs) return nullptr;
    std::size_t chain = 0;
    while (true) {
      const Token& op = cur();
      const OpInfo info = binary_info(op.kind);
      if (info.precedence < 0 || info.precedence < min_precedence) return lhs;
      if (too_deep(++chain)) return fail("Expression exceeds maximum complexity", op.pos);
      ++i_;
      if ((op.kind == Tok::DotDot || op.kind == Tok::DotDotEq) && ends_expression(cur().kind)) {
        lhs = combine(op, std::move(lhs), nullptr);  // `a..`: open at the end
        continue;
      }
      if (op.kind == Tok::QQ && (cur().kind == Tok::KwBreak || cur().kind == Tok::KwContinue ||
                                 cur().kind == Tok::KwReturn || cur().kind == Tok::KwThrow)) {
        // `x ?? break`: the statement runs only when x is ().
        NodePtr rhs = parse_statement();
        if (!rhs) return nullptr;
        lhs = combine(op, std::move(lhs), std::move(rhs));
        continue;
      }
      DepthGuard guard(*this, op.pos);
      if (!guard.ok()) return nullptr;
      NodePtr rhs = parse_binary(info.right ? info.precedence : info.precedence + 1);
      if (!rhs) return nullptr;
      lhs = combine(op, std::move(lhs), std::move(rhs));
    }
  }

  // Tokens that cannot start an operand: after `a..` they leave the range open.
  static bool ends_expression(Tok t) {
    switch (t) {
      case Tok::RBracket: case Tok::RParen: case Tok::RBrace: case Tok::Comma: case Tok::Semicolon:
      case Tok::FatArrow: case Tok::Pipe: case Tok::KwIf: case Tok::Eof:
        return true;
      default:
        return false;
    }
  }

  NodePtr combine(const Token& op, NodePtr lhs, NodePtr rhs) {
    NodePtr n;
    switch (op.kind) {
      case Tok::AmpAmp: n = make(NodeKind::And, op.pos); break;
      case Tok::PipePipe: n = make(NodeKind::Or, op.pos); break;
      case Tok::QQ: n = make(NodeKind::Coalesce, op.pos); break;
      case Tok::KwIn: n = make(NodeKind::In, op.pos); break;
      case Tok::NotIn:
        n = make(NodeKind::In, op.pos);
        n->flag = true;
        break;
      case Tok::DotDot:
      case Tok::DotDotEq:
        n = make(NodeKind::RangeLit, op.pos);
        n->flag = op.kind == Tok::DotDotEq;
        break;
      default: {
        BinaryOp bop = BinaryOp::Add;
        binary_op_of(op.kind, bop);
        n = make(NodeKind::Binary, op.pos);
        n->op = static_cast<std::uint8_t>(bop);
      }
    }
    n->a = std::move(lhs);
    n->b = std::move(rhs);
    if (n->kind == NodeKind::RangeLit) return fold_range(std::move(n));
    return n;
  }

  // A range between integer literals (or open ends) is a constant.
  static NodePtr fold_range(NodePtr n) {
    auto bound = [](const NodePtr& e, std::int64_t open, std::int64_t& out) {
      if (!e) {
        out = open;
        return true;
      }
      if (e->kind != NodeKind::Literal || !e->value.is(Type::Int)) return false;
      out = e->value.as_int();
      return true;
    };
    Range r;
    r.inclusive = n->flag;
    if (!bound(n->a, std::numeric_limits<std::int64_t>::min(), r.start) ||
        !bound(n->b, std::numeric_limits<std::int64_t>::max(), r.end)) {
      return n;
    }
    if (!n->b) r.inclusive = false;  // `a..` and `a..=` both run to the end
    NodePtr lit = make(NodeKind::Literal, n->pos);
    lit->value = Dynamic(r);
    return lit;
  }

  NodePtr parse_unary() {
    const Token& t = cur();
    if (t.kind != Tok::Minus && t.kind != Tok::Plus && t.kind != Tok::Bang) return parse_postfix();
    DepthGuard guard(*this, t.pos);
    if (!guard.ok()) return nullptr;
    const Position pos = t.pos;
    const Tok kind = t.kind;
    ++i_;
    if (kind == Tok::Minus && cur().kind == Tok::Int && cur().text == "9223372036854775808") {
      ++i_;
      NodePtr n = make(NodeKind::Literal, pos);
      n->value = Dynamic(std::numeric_limits<std::int64_t>::min());
      return parse_postfix_on(std::move(n));
    }
    NodePtr operand = parse_unary();
    if (!operand) return nullptr;
    if (kind == Tok::Minus && operand->kind == NodeKind::Literal) {
      const Dynamic& v = operand->value;
      if (v.is(Type::Int) && v.as_int() != std::numeric_limits<std::int64_t>::min()) {
        operand->value = Dynamic(-v.as_int());
        operand->pos = pos;
        return operand;
      }
      if (v.is(Type::Float)) {
        operand->value = Dynamic(-v.as_float());
        operand->pos = pos;
        return operand;
      }
    }
    NodePtr n = make(NodeKind::Unary, pos);
    n->op = static_cast<std::uint8_t>(kind == Tok::Minus ? UnaryOp::Neg : (kind == Tok::Plus ? UnaryOp::Plus : UnaryOp::Not));
    n->a = std::move(operand);
    return n;
  }

  NodePtr parse_postfix() {
    NodePtr n = parse_primary();
    if (!n) return nullptr;
    return parse_postfix_on(std::move(n));
  }

  NodePtr parse_postfix_on(NodePtr n) {
    std::size_t chain = 0;
    while (true) {
      const Token& t = cur();
      if (t.kind == Tok::Dot || t.kind == Tok::QuestionDot) {
        if (too_deep(++chain)) return fail("Expression exceeds maximum complexity", t.pos);
        ++i_;
        const Token& name = cur();
        if (name.kind != Tok::Ident) return fail("Expecting name of a property", name.pos);
        ++i_;
        if (cur().kind == Tok::LParen) {
          NodePtr m = make(NodeKind::MethodCall, name.pos);
          m->name = name.text;
          m->flag = t.kind == Tok::QuestionDot;
          m->a = std::move(n);
          if (!parse_args(*m)) return nullptr;
          n = std::move(m);
        } else {
          NodePtr p = make(NodeKind::Property, name.pos);
          p->name = name.text;
          p->flag = t.kind == Tok::QuestionDot;
          p->a = std::move(n);
          n = std::move(p);
        }
        continue;
      }
      if (t.kind == Tok::LBracket || t.kind == Tok::QuestionBracket) {
        if (too_deep(++chain)) return fail("Expression exceeds maximum complexity", t.pos);
        ++i_;
        NodePtr x = make(NodeKind::Index, t.pos);
        x->flag = t.kind == Tok::QuestionBracket;
        x->a = std::move(n);
        x->b = parse_expr();
        if (!x->b) return nullptr;
        if (!expect(Tok::RBracket, "for a matching [ in this index expression")) return nullptr;
        n = std::move(x);
        continue;
      }
      return n;
    }
  }

  bool parse_args(Node& call) {
    ++i_;  // (
    while (cur().kind != Tok::RParen) {
      NodePtr arg = parse_expr();
      if (!arg) return false;
      call.items.push_back(std::move(arg));
      if (cur().kind == Tok::Comma) {
        ++i_;
      } else if (cur().kind != Tok::RParen) {
        return expect(Tok::RParen, "to close the arguments list of this function call");
      }
    }
    ++i_;
    return true;
  }

  NodePtr literal(Dynamic v, Position pos) {
    NodePtr n = make(NodeKind::Literal, pos);
    n->value = std::move(v);
    ++i_;
    return n;
  }

  NodePtr parse_primary() {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Int:
        if (t.text == "9223372036854775808") return fail("Invalid number: '" + t.text + "'", t.pos);
        return literal(Dynamic(t.int_value), t.pos);
      case Tok::Float: return literal(Dynamic(t.float_value), t.pos);
      case Tok::String: return literal(Dynamic(t.text), t.pos);
      case Tok::Char: return literal(Dynamic(t.char_value), t.pos);
      case Tok::KwTrue: return literal(Dynamic(true), t.pos);
      case Tok::KwFalse: return literal(Dynamic(false), t.pos);
      case Tok::KwThis: {
        ++i_;
        return make(NodeKind::This, t.pos);
      }
      case Tok::InterpBegin: return parse_interpolation();
      case Tok::LParen: {
        ++i_;
        if (cur().kind == Tok::RParen) {
          ++i_;
          return make(NodeKind::Literal, t.pos);  // () is the unit value
        }
        NodePtr e = parse_expr();
        if (!e) return nullptr;
        if (!expect(Tok::RParen, "for a matching ( in this expression")) return nullptr;
        return e;
      }
      case Tok::LBracket: return parse_array();
      case Tok::MapStart: return parse_map();
      case Tok::LBrace: return parse_block();
      case Tok::KwIf: return parse_if();
      case Tok::KwSwitch: return parse_switch();
      case Tok::KwWhile:
      case Tok::KwLoop:
      case Tok::KwDo: return parse_loop();
      case Tok::KwFor: return parse_for();
      case Tok::KwTry: return parse_try();
      case Tok::Pipe:
      case Tok::PipePipe: return parse_closure();
      case Tok::DotDot:
      case Tok::DotDotEq: {
        // `..b` and `..=b`: open at the start; `..` and `..=` alone: open at both ends.
        const Token& op = t;
        ++i_;
        if (ends_expression(cur().kind)) return combine(op, nullptr, nullptr);
        DepthGuard guard(*this, op.pos);
        if (!guard.ok()) return nullptr;
        NodePtr end = parse_binary(binary_info(Tok::DotDot).precedence + 1);
        if (!end) return nullptr;
        return combine(op, nullptr, std::move(end));
      }
      case Tok::Ident: return parse_identifier();
      default: return unexpected();
    }
  }

  NodePtr parse_identifier() {
    const Token& t = cur();
    ++i_;
    if (cur().kind == Tok::DoubleColon) {
      ++i_;
      if (cur().kind != Tok::Ident) return fail("Expecting name of a function", cur().pos);
      if (t.text == "global" && peek().kind != Tok::LParen) {
        // global::NAME: a constant declared at the top level of the script.
        NodePtr n = make(NodeKind::Variable, t.pos);
        n->ns = t.text;
        n->name = cur().text;
        ++i_;
        return n;
      }
      NodePtr n = make(NodeKind::Call, cur().pos);
      n->ns = t.text;
      n->name = cur().text;
      ++i_;
      if (cur().kind != Tok::LParen) return expect(Tok::LParen, "to start the arguments list"), nullptr;
      if (!parse_args(*n)) return nullptr;
      return n;
    }
    if (cur().kind == Tok::LParen || (cur().kind == Tok::Bang && peek().kind == Tok::LParen)) {
      NodePtr n = make(NodeKind::Call, t.pos);
      n->name = t.text;
      // foo!(...) runs foo in the caller's scope.
      if (cur().kind == Tok::Bang) {
        n->flag = true;
        ++i_;
      }
      if (!parse_args(*n)) return nullptr;
      return n;
    }
    NodePtr n = make(NodeKind::Variable, t.pos);
    n->name = t.text;
    lookup(frames_.size() - 1, t.text);  // records captures of closures
    return n;
  }

  NodePtr parse_interpolation() {
    NodePtr n = make(NodeKind::Interp, cur().pos);
    ++i_;
    while (true) {
      const Token& part = cur();
      if (part.kind != Tok::InterpText) return unexpected();
      if (!part.text.empty()) {
        NodePtr lit = make(NodeKind::Literal, part.pos);
        lit->value = Dynamic(part.text);
        n->items.push_back(std::move(lit));
      }
      ++i_;
      if (cur().kind == Tok::InterpEnd) {
        ++i_;
        return n;
      }
      // `${...}` holds statements, like a block: its last one gives the text.
      NodePtr e = parse_statements_until(Tok::InterpExprEnd, cur().pos);
      if (!e) return nullptr;
      n->items.push_back(std::move(e));
      ++i_;  // InterpExprEnd
    }
  }

  NodePtr parse_array() {
    const Position pos = cur().pos;
    ++i_;
    NodePtr n = make(NodeKind::ArrayLit, pos);
    bool constant = true;
    while (cur().kind != Tok::RBracket) {
      NodePtr item = parse_expr();
      if (!item) return nullptr;
      constant = constant && item->kind == NodeKind::Literal;
      n->items.push_back(std::move(item));
      if (limits_.max_array_size != 0 && n->items.size() > limits_.max_array_size) {
        return fail("Size of array literal exceeds the maximum limit (" + std::to_string(limits_.max_array_size) + ")",
                    pos);
      }
      if (cur().kind == Tok::Comma) {
        ++i_;
      } else if (cur().kind != Tok::RBracket) {
        return expect(Tok::RBracket, "to end this array literal"), nullptr;
      }
    }
    ++i_;
    if (constant) {
      Array values;
      values.reserve(n->items.size());
      for (auto& item : n->items) values.push_back(item->value);
      NodePtr lit = make(NodeKind::Literal, pos);
      lit->value = Dynamic(std::move(values));
      return lit;
    }
    return n;
  }

  NodePtr parse_map() {
    const Position pos = cur().pos;
    ++i_;
    NodePtr n = make(NodeKind::MapLit, pos);
    bool constant = true;
    while (cur().kind != Tok::RBrace) {
      const Token& key = cur();
      if (key.kind != Tok::Ident && key.kind != Tok::String) return fail("Expecting name of a property", key.pos);
      for (const auto& k : n->keys) {
        if (k == key.text) return fail("Duplicated property '" + quoted(k) + "' for object map literal", key.pos);
      }
      n->keys.push_back(key.text);
      ++i_;
      if (!expect(Tok::Colon, "to follow the property '" + quoted(key.text) + "' in this object map literal")) return nullptr;
      NodePtr value = parse_expr();
      if (!value) return nullptr;
      constant = constant && value->kind == NodeKind::Literal;
      n->items.push_back(std::move(value));
      if (limits_.max_map_size != 0 && n->items.size() > limits_.max_map_size) {
        return fail("Number of properties in object map literal exceeds the maximum limit (" +
                        std::to_string(limits_.max_map_size) + ")",
                    pos);
      }
      if (cur().kind == Tok::Comma) {
        ++i_;
      } else if (cur().kind != Tok::RBrace) {
        return expect(Tok::RBrace, "to end this object map literal"), nullptr;
      }
    }
    ++i_;
    if (constant) {
      Map values;
      for (std::size_t k = 0; k < n->keys.size(); ++k) values.emplace(n->keys[k], n->items[k]->value);
      NodePtr lit = make(NodeKind::Literal, pos);
      lit->value = Dynamic(std::move(values));
      return lit;
    }
    return n;
  }

  NodePtr parse_if() {
    NodePtr n = make(NodeKind::If, cur().pos);
    ++i_;
    n->a = parse_expr();
    if (!n->a) return nullptr;
    if (cur().kind != Tok::LBrace) return expect(Tok::LBrace, "to start a statement block"), nullptr;
    n->b = parse_block();
    if (!n->b) return nullptr;
    if (cur().kind == Tok::KwElse) {
      ++i_;
      if (cur().kind == Tok::KwIf) {
        DepthGuard guard(*this, cur().pos);  // an `else if` chain nests
        if (!guard.ok()) return nullptr;
        n->c = parse_if();
      } else {
        if (cur().kind != Tok::LBrace) return expect(Tok::LBrace, "to start a statement block"), nullptr;
        n->c = parse_block();
      }
      if (!n->c) return nullptr;
    }
    return n;
  }

  bool parse_case_value(SwitchCase& c) {
    // A constant: literal, negative number, or a range of integers.
    NodePtr e = parse_binary(binary_info(Tok::DotDot).precedence);
    if (!e) return false;
    if (e->kind != NodeKind::Literal) {
      fail("Expecting a constant", e->pos);
      return false;
    }
    if (e->value.is(Type::Range)) {
      c.kind = SwitchCase::Kind::Range;
      c.value = e->value;
      return true;
    }
    c.kind = SwitchCase::Kind::Value;
    c.value = e->value;
    return true;
  }

  NodePtr parse_switch() {
    NodePtr n = make(NodeKind::Switch, cur().pos);
    ++i_;
    n->a = parse_expr();
    if (!n->a) return nullptr;
    if (!expect(Tok::LBrace, "to start a switch block")) return nullptr;
    bool has_default = false;
    while (cur().kind != Tok::RBrace) {
      if (cur().kind == Tok::Eof) return fail("Script is incomplete", cur().pos);
      const Position case_pos = cur().pos;
      if (has_default) return fail("Default switch case must be the last", case_pos);
      std::vector<SwitchCase> alternatives;
      if (cur().kind == Tok::Ident && cur().text == "_") {
        ++i_;
        SwitchCase c;
        c.kind = SwitchCase::Kind::Default;
        alternatives.push_back(std::move(c));
        has_default = true;
      } else {
        while (true) {
          SwitchCase c;
          if (!parse_case_value(c)) return nullptr;
          // A case repeating an earlier one is allowed: the first that matches wins.
          alternatives.push_back(std::move(c));
          if (cur().kind != Tok::Pipe) break;
          ++i_;
        }
      }
      NodePtr condition;
      if (cur().kind == Tok::KwIf) {
        ++i_;
        condition = parse_expr();
        if (!condition) return nullptr;
        if (has_default) return fail("Default switch case cannot have a condition", case_pos);
      }
      if (!expect(Tok::FatArrow, "in this switch case")) return nullptr;
      NodePtr body;
      if (cur().kind == Tok::KwReturn || cur().kind == Tok::KwThrow || cur().kind == Tok::KwBreak ||
          cur().kind == Tok::KwContinue) {
        body = parse_statement();
      } else {
        body = parse_expr();
      }
      if (!body) return nullptr;
      const bool block_body = body->kind == NodeKind::Block;
      // Alternatives share one body: the first owns it, the others point at it by index.
      for (std::size_t k = 0; k < alternatives.size(); ++k) {
        if (condition && k == 0) alternatives[k].condition = std::move(condition);
        n->cases.push_back(std::move(alternatives[k]));
      }
      share_case_body(*n, alternatives.size(), std::move(body));
      if (cur().kind == Tok::Comma) {
        ++i_;
      } else if (cur().kind != Tok::RBrace && !block_body) {
        return expect(Tok::Comma, "to separate the items of this switch block"), nullptr;
      }
    }
    ++i_;
    return n;
  }

  // Alternatives of one case ("1 | 2 => ...") store the body and condition in
  // the first; the others hold a Nop marker whose `op` counts back to it.
  static void share_case_body(Node& sw, std::size_t count, NodePtr body) {
    const std::size_t first = sw.cases.size() - count;
    sw.cases[first].body = std::move(body);
    for (std::size_t k = first + 1; k < sw.cases.size(); ++k) {
      NodePtr marker = make(NodeKind::Nop, Position{});
      marker->op = static_cast<std::uint8_t>(k - first);
      sw.cases[k].body = std::move(marker);
    }
  }

  NodePtr parse_loop() {
    const Token& t = cur();
    ++i_;
    NodePtr n;
    if (t.kind == Tok::KwWhile) {
      n = make(NodeKind::While, t.pos);
      n->a = parse_expr();
      if (!n->a) return nullptr;
    } else if (t.kind == Tok::KwLoop) {
      n = make(NodeKind::Loop, t.pos);
    } else {
      n = make(NodeKind::Do, t.pos);
    }
    if (cur().kind != Tok::LBrace) return expect(Tok::LBrace, "to start a statement block"), nullptr;
    ++loops_;
    n->b = parse_block();
    --loops_;
    if (!n->b) return nullptr;
    if (t.kind == Tok::KwDo) {
      if (cur().kind != Tok::KwWhile && cur().kind != Tok::KwUntil) {
        return expect(Tok::KwWhile, "or 'until' after the body of this do loop"), nullptr;
      }
      n->flag = cur().kind == Tok::KwUntil;
      ++i_;
      n->a = parse_expr();
      if (!n->a) return nullptr;
    }
    return n;
  }

  NodePtr parse_for() {
    NodePtr n = make(NodeKind::For, cur().pos);
    ++i_;
    const bool paren = cur().kind == Tok::LParen;
    if (paren) ++i_;
    if (cur().kind != Tok::Ident) return fail("Expecting name of a variable", cur().pos);
    n->name = cur().text;
    ++i_;
    if (paren) {
      if (cur().kind == Tok::Comma) {
        ++i_;
        if (cur().kind != Tok::Ident) return fail("Expecting name of a variable", cur().pos);
        n->keys.push_back(cur().text);
        ++i_;
      }
      if (!expect(Tok::RParen, "to close the variables list of this for loop")) return nullptr;
    }
    if (!expect(Tok::KwIn, "after the iteration variable")) return nullptr;
    n->a = parse_expr();
    if (!n->a) return nullptr;
    const std::size_t vars = frames_.back().vars.size();
    declare(n->name, false);
    if (!n->keys.empty()) declare(n->keys[0], false);
    if (cur().kind != Tok::LBrace) return expect(Tok::LBrace, "to start a statement block"), nullptr;
    ++loops_;
    n->b = parse_block();
    --loops_;
    truncate_vars(vars);
    if (!n->b) return nullptr;
    return n;
  }

  NodePtr parse_try() {
    NodePtr n = make(NodeKind::Try, cur().pos);
    ++i_;
    n->a = parse_block();
    if (!n->a) return nullptr;
    if (!expect(Tok::KwCatch, "for the 'try' statement")) return nullptr;
    const std::size_t vars = frames_.back().vars.size();
    if (cur().kind == Tok::LParen) {
      ++i_;
      if (cur().kind != Tok::Ident) return fail("Expecting name of a variable", cur().pos);
      n->name = cur().text;
      declare(n->name, false);
      ++i_;
      if (!expect(Tok::RParen, "to enclose the catch variable")) return nullptr;
    }
    n->b = parse_block();
    truncate_vars(vars);
    if (!n->b) return nullptr;
    return n;
  }

  NodePtr parse_closure() {
    const Position pos = cur().pos;
    std::vector<std::string> params;
    if (cur().kind == Tok::PipePipe) {
      ++i_;
    } else {
      ++i_;
      while (cur().kind != Tok::Pipe) {
        if (cur().kind != Tok::Ident) return fail("Expecting name of a parameter", cur().pos);
        params.push_back(cur().text);
        ++i_;
        if (cur().kind == Tok::Comma) {
          ++i_;
        } else if (cur().kind != Tok::Pipe) {
          return expect(Tok::Pipe, "to close the parameters list of anonymous function"), nullptr;
        }
      }
      ++i_;
    }
    if (!count_function(pos)) return nullptr;
    Frame frame;
    frame.closure = true;
    for (const auto& p : params) frame.vars.push_back(Var{p, false});
    frames_.push_back(std::move(frame));
    const std::size_t saved_depth = std::exchange(depth_, 0);
    const std::size_t saved_max = std::exchange(max_depth_, limits_.max_function_expr_depth);
    const int saved_loops = std::exchange(loops_, 0);
    // The body is one statement, so that `|| x += 1` works as well as `|x| x + 1`;
    // a block body ends the closure, so `|x| { x }.call(1)` calls the closure.
    NodePtr body = cur().kind == Tok::LBrace ? parse_block() : parse_statement();
    loops_ = saved_loops;
    depth_ = saved_depth;
    max_depth_ = saved_max;
    std::vector<std::string> captures;
    for (const Var& c : frames_.back().captures) captures.push_back(c.name);
    frames_.pop_back();
    if (!body) return nullptr;
    if (body->kind != NodeKind::Block) {
      NodePtr block = make(NodeKind::Block, body->pos);
      block->items.push_back(std::move(body));
      body = std::move(block);
    }
    auto def = std::make_unique<FnDef>();
    def->name = "anon$" + std::to_string(g_anonymous_functions.fetch_add(1, std::memory_order_relaxed));
    def->params = captures;
    def->params.insert(def->params.end(), params.begin(), params.end());
    def->body = std::move(body);
    def->pos = pos;
    def->is_private = true;
    NodePtr n = make(NodeKind::Closure, pos);
    n->name = def->name;
    n->keys = std::move(captures);
    program_.functions.push_back(std::move(def));
    return n;
  }

  // ---- call resolution

  void resolve(Node& n) {
    if (n.kind == NodeKind::Call && n.ns.empty()) {
      n.script_fn = program_.find(n.name, n.items.size());
      n.host = engine_.find_host(n.name);
    } else if (n.kind == NodeKind::MethodCall) {
      n.script_fn = program_.find(n.name, n.items.size());
      n.host = engine_.find_host(n.name);
    }
    if (n.a) resolve(*n.a);
    if (n.b) resolve(*n.b);
    if (n.c) resolve(*n.c);
    for (auto& item : n.items) {
      if (item) resolve(*item);
    }
    for (auto& c : n.cases) {
      if (c.condition) resolve(*c.condition);
      if (c.body) resolve(*c.body);
    }
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
  const Engine& engine_;
  const Limits& limits_;
  ProgramData& program_;
  std::vector<Frame> frames_;
  // Nesting in the current function (reset for a function or closure body),
  // and in the whole script: closures nest inside one another, and the total
  // bounds the parser's recursion whatever the configured limits are.
  static constexpr std::size_t kMaxTotalDepth = 512;
  std::size_t depth_ = 0;
  std::size_t total_depth_ = 0;
  std::size_t max_depth_ = 0;
  int loops_ = 0;
  std::size_t functions_defined_ = 0;  // functions and closures, nested ones included
  int block_depth_ = 0;  // statement blocks around the current statement
  bool failed_ = false;
  ParseError error_;
};

}  // namespace

std::expected<std::shared_ptr<ProgramData>, ParseError> parse_program(std::string_view source, const Engine& engine,
                                                                      std::uint64_t max_work, std::uint64_t* work) {
  auto tokens = tokenize(source, engine.limits().max_string_size, max_work, work);
  if (!tokens) return std::unexpected(tokens.error());
  auto program = std::make_shared<ProgramData>();
  Parser parser(std::move(*tokens), engine, *program);
  if (!parser.run()) return std::unexpected(parser.error());
  return program;
}

}  // namespace orvane::script::rhai
