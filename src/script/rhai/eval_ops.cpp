/*
 * Computes the results of unary and binary operators, index reads and `in` tests on Dynamic
 * values. Each operation first tries the type combinations it handles itself, then looks for a
 * host function under the operator's symbol or a fixed name; if none is found it reports an error,
 * except for comparisons, which have a default answer. Results travel through `out`, while the
 * returned Flow tells whether evaluation may go on. Operations that scan or build data charge for
 * it, and joined strings, arrays and maps are also checked against the size limits before they
 * count as a success.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "script/rhai/eval.h"
#include "script/rhai/eval_internal.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

namespace {

// The operands are printed as given, so a shift of 1 by 64 reads "Left-shift by too many bits: 1
// << 64".
std::string arith_text(std::string_view what, std::int64_t x, std::string_view op, std::int64_t y) {
  return std::string(what) + ": " + std::to_string(x) + " " + std::string(op) + " " + std::to_string(y);
}

bool is_number(const Dynamic& v) { return v.is(Type::Int) || v.is(Type::Float); }
// Call only after is_number: whatever is not an Int is read as a float. Integers beyond 2^53 may
// be rounded by the conversion.
double number_of(const Dynamic& v) { return v.is(Type::Int) ? static_cast<double>(v.as_int()) : v.as_float(); }

// `a`'s items followed by `b`'s (arrays and BLOBs alike).
template <class Seq>
Seq joined(const Seq& a, const Seq& b) {
  Seq out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> char_range(const std::string& s, const Range& r) {
  // Comes before the check of a negative start, so on an empty string even `-1..` selects nothing
  // instead of failing.
  if (s.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
  const auto n = static_cast<std::int64_t>(char_count(s));
  // The smallest integer marks an open start; without this test it would count from the end and be
  // refused as out of range.
  std::int64_t start = r.start == std::numeric_limits<std::int64_t>::min() ? 0 : r.start;
  if (start < 0) {
    // With 5 characters a start of -2 becomes 3, while -6 becomes -1 and is refused.
    start += n;
    if (start < 0) return std::nullopt;
  }
  // The sum cannot overflow because the two terms have opposite signs. In a string of 4 characters
  // the end of `1..-4` becomes 0, which the maximum below lifts to the start.
  const std::int64_t end = r.end < 0 ? std::max<std::int64_t>(r.end + n, 0) : r.end;
  const std::int64_t first = std::min(start, n);
  // An inclusive end is capped at n - 1 before 1 is added, so the largest integer as end cannot
  // overflow. `1..=3` in "hello" gives first 1 and last 4, hence "ell". Keeping last at or above
  // first also lets callers subtract the two offsets without wrapping.
  const std::int64_t last = std::max(first, r.inclusive ? std::min(end, n - 1) + 1 : std::min(end, n));
  return std::pair{char_offset(s, static_cast<std::size_t>(first)), char_offset(s, static_cast<std::size_t>(last))};
}

Error range_start_error(const std::string& s, const Range& r, Position pos) {
  Error e = make_error(ErrorKind::StringBounds, pos);
  // Reports the length in characters, not bytes, and the start as the script gave it, before the
  // length was added.
  e.bounds = {static_cast<std::int64_t>(char_count(s)), r.start};
  return e;
}

// Handles numbers and booleans directly and leaves each other operand to a host function named
// after the operator.
Flow Evaluator::unary(UnaryOp op, const Dynamic& x, Dynamic& out, Position pos) {
  switch (op) {
    case UnaryOp::Neg:
      if (x.is(Type::Int)) {
        // The smallest integer has no positive counterpart in 64 bits, so negating it would be
        // undefined behaviour.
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
  // Host functions take pointers to mutable arguments, so they get a copy and the const operand
  // stays out of their reach.
  Dynamic copy = x;
  Dynamic* args[] = {&copy};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host(name), name, args, pos, out, found);
  // `found` separates a missing host function from one that ran and failed; the flow of one that
  // ran is passed on, failure included.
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
  // For 0.1 + 0.2 against 0.3 the difference is about 5.6e-17 and the tolerance about 6.7e-17, so
  // they are equal.
  const double tolerance = has_zero ? kEpsilon : std::max(std::fabs(x), std::fabs(y)) * kEpsilon;
  // Equal infinities are equal; a NaN is equal to nothing and ordered with nothing.
  const bool equal = x == y || std::fabs(x - y) < tolerance;
  switch (op) {
    case BinaryOp::Eq: return equal;
    case BinaryOp::Ne: return !equal;
    // Needs `>=` rather than `>`: for infinity against 1 both the difference and the tolerance are
    // infinite.
    case BinaryOp::Gt: return !equal && x - y >= tolerance;
    case BinaryOp::Ge: return equal || x - y >= -tolerance;
    case BinaryOp::Lt: return !equal && y - x >= tolerance;
    case BinaryOp::Le: return equal || y - x >= -tolerance;
    default: return false;
  }
}

// Integer power by squaring; false on overflow.
bool checked_pow(std::int64_t base, std::int64_t exp, std::int64_t& out) {
  // Needs a non-negative exponent, which the caller checks; an exponent of 0 gives 1 for any base.
  // For 3 to the 5th, the bits 101 multiply in 3 and then 81, giving 243.
  std::int64_t result = 1;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return false;
    }
    exp >>= 1;
    // The base is squared only while bits remain. Squaring after the last one could overflow for a
    // result that fits: 2^32 to the power 1 would fail on an unused 2^64.
    if (exp > 0 && __builtin_mul_overflow(base, base, &base)) return false;
  }
  out = result;
  return true;
}

}  // namespace

// The order of the branches matters: integer pairs come before mixed numbers so that they stay
// exact, and the host lookup comes after the built-in combinations, so a host function cannot
// replace those.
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
        // The quotient would be 2^63, one more than the largest integer, and the division is
        // undefined in C++.
        if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
          return fail(ErrorKind::Arithmetic, pos, arith_text("Division overflow", a, sym, b));
        }
        // Rounds towards zero: -7 / 2 is -3.
        out = Dynamic(a / b);
        return Flow::Normal;
      case BinaryOp::Mod:
        if (b == 0) return fail(ErrorKind::Arithmetic, pos, arith_text("Modulo division by zero", a, sym, b));
        // The remainder would be 0, but C++ leaves it undefined when the matching quotient does
        // not fit, so it is reported as an error.
        if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
          return fail(ErrorKind::Arithmetic, pos, arith_text("Modulo division overflow", a, sym, b));
        }
        // The result takes the sign of the left operand: -7 % 3 is -1.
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
        // The smallest integer cannot be negated, so it becomes the largest one, which the check
        // below refuses just the same.
        if (by < 0) {
          left = !left;
          by = by == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -by;
        }
        // C++ leaves shifts by 64 or more undefined. The message shows the direction and amount
        // after the flip, so `1 << -70` is reported as `1 >> 70`.
        if (by >= 64) {
          return fail(ErrorKind::Arithmetic, pos,
                      arith_text(left ? "Left-shift by too many bits" : "Right-shift by too many bits", a,
                                 left ? "<<" : ">>", by));
        }
        // Shifting left as unsigned drops the bits pushed off the top without signed overflow;
        // shifting right as signed keeps the sign, so -8 >> 1 is -4.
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
  // At least one side is a float here. Division by zero is no error as it is for integers: it
  // gives an infinity or a NaN. Bit operations and shifts have no case and go on to the host
  // lookup.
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
  // Both operands are already evaluated, so `&` and `|` do not short-circuit. Comparisons of
  // booleans fall through to the end of the method.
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
    // Charged before the strings are copied and compared, so a run at its limit stops ahead of the
    // work.
    if (Flow f = charge(data_work(x) + data_work(y), pos); f != Flow::Normal) return f;
    std::string a;
    std::string b;
    // A character is encoded as UTF-8 so that it can be compared with a string: 'a' equals "a".
    if (x.is(Type::String)) a = x.as_string(); else append_utf8(a, x.as_char());
    if (y.is(Type::String)) b = y.as_string(); else append_utf8(b, y.as_char());
    if (x.is(Type::Char) && y.is(Type::Char)) {
      a.clear();
      b.clear();
    }
    // Two characters compare by code point. Otherwise the bytes are compared, which for UTF-8
    // gives the same order as code points.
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
  // Covers a string joined with any value on either side, and two characters. A character with a
  // value that is not text, such as 'a' + 1, is left to the host lookup.
  if (op == BinaryOp::Add && (x_text || y_text) && !(x.is(Type::Char) && !y_text) &&
      !(y.is(Type::Char) && !x_text)) {
    // Tested before joining, so that two large strings are not copied only to be refused. Other
    // operands have no known text length yet and are checked once the result exists.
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
  // Both sides must be of the same type; an array plus a BLOB goes to the host lookup.
  if (op == BinaryOp::Add && x.type() == y.type() && (x.is(Type::Array) || x.is(Type::Blob))) {
    out = x.is(Type::Array) ? Dynamic(joined(x.as_array(), y.as_array())) : Dynamic(joined(x.as_blob(), y.as_blob()));
    if (Flow f = charge(data_work(out), pos); f != Flow::Normal) return f;
    return check_size(out, pos);
  }
  if (op == BinaryOp::Add && x.is(Type::Map) && y.is(Type::Map)) {
    Map items = x.as_map();
    // On a duplicate key the right side wins: `#{a: 1, b: 2} + #{b: 3}` has b as 3.
    for (const auto& [k, v] : y.as_map()) items.insert_or_assign(k, v);
    out = Dynamic(std::move(items));
    // Charges both inputs rather than the result, because entries that were overwritten took work
    // too.
    if (Flow f = charge(data_work(x) + data_work(y), pos); f != Flow::Normal) return f;
    return check_size(out, pos);
  }
  Dynamic a = x;
  Dynamic b = y;
  Dynamic* args[] = {&a, &b};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host(sym), sym, args, pos, out, found);
  if (found) return flow;
  // Without a host function, comparisons still have an answer; the remaining operators are errors.
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      // Arrays and maps are charged by what their comparison read (the items
      // compared, at any depth, and the bytes of strings and BLOBs inside).
      const bool nested = x.is(Type::Array) || x.is(Type::Map);
      if (x.type() == y.type() && !nested) {
        if (Flow f = charge(data_work(x) + data_work(y), pos); f != Flow::Normal) return f;
      }
      // Values of different types, and host values without an `==`, are unequal.
      std::uint64_t read = 0;
      const bool same = x.type() == y.type() && !x.is(Type::Custom) && values_equal(x, y, read);
      out = Dynamic(op == BinaryOp::Eq ? same : !same);
      // The cost of a nested comparison is known only after it has run, so it is charged last,
      // when `out` is already set.
      if (nested) return charge(read, pos);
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

// Reads one element, character, bit, substring or map entry; combinations without a case here are
// offered to the host's index getter.
Flow Evaluator::index_value(const Dynamic& container_in, const Dynamic& index, Dynamic& out, Position pos) {
  const Dynamic& container = container_in.flat();
  // Usable only while the index is an integer. It reports the index as written: -5 on an array of
  // 3 is shown as -5, not as -2.
  auto bounds = [&](ErrorKind kind, std::int64_t len) {
    Error e = make_error(kind, pos);
    e.bounds = {len, index.as_int()};
    return fail(std::move(e));
  };
  if (index.is(Type::Int)) {
    std::int64_t i = index.as_int();
    switch (container.type()) {
      case Type::Array: {
        const auto len = static_cast<std::int64_t>(container.as_array().size());
        // A negative index counts from the end: with 3 items -1 becomes 2, while -4 becomes -1 and
        // fails the bounds check.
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
        // Indexes count characters, so the position must be turned into a byte offset before
        // decoding: in "né!" index 2 is at byte 3.
        std::size_t offset = char_offset(s, static_cast<std::size_t>(i));
        out = Dynamic(decode_utf8(s, offset));
        return Flow::Normal;
      }
      // An integer is read as 64 bits, the lowest at index 0: 5[0] is true and 5[1] is false.
      // Index -1 is bit 63, the sign.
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
    // The only way char_range fails is a negative start before the first character, so this error
    // fits each failure.
    if (!range) return fail(range_start_error(text, index.as_range(), pos));
    out = Dynamic(text.substr(range->first, range->second - range->first));
    return Flow::Normal;
  }
  if (container.is(Type::Map) && index.is(Type::String)) {
    auto it = container.as_map().find(index.as_string());
    // A missing key is not an error; it yields a default-constructed value.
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
  // The flag inverts the answer. A host `contains` may return something other than a boolean,
  // which is passed on unchanged.
  if (n.flag && out.is(Type::Bool)) out = Dynamic(!out.as_bool());
  return Flow::Normal;
}

Flow Evaluator::contains(const Dynamic& haystack, const Dynamic& needle, Dynamic& out, Position pos) {
  // Maps are looked up by key and custom values go to the host, so neither is charged for a scan.
  // The others pay for their whole payload up front, even if a match comes early.
  if (!haystack.is(Type::Map) && !haystack.is(Type::Custom)) {
    if (Flow f = charge(data_work(haystack) + data_work(needle), pos); f != Flow::Normal) return f;
  }
  switch (haystack.type()) {
    case Type::Array: {
      // Each item is compared with the needle: the bytes read are charged.
      std::uint64_t read = 0;
      // Stops at the first match, so `read` covers just the items compared. Types must agree: 1 is
      // not found in [1.0], although 1 == 1.0 holds.
      out = Dynamic(std::any_of(haystack.as_array().begin(), haystack.as_array().end(), [&](const Dynamic& item) {
        return item.flat().type() == needle.type() && values_equal(item, needle, read);
      }));
      return charge(read, pos);
    }
    case Type::String:
      if (needle.is(Type::String)) {
        out = Dynamic(find_text(haystack.as_string(), needle.as_string()) != std::string::npos);
        return Flow::Normal;
      }
      if (needle.is(Type::Char)) {
        std::string c;
        // Searching for the encoded bytes cannot match in the middle of another character, because
        // UTF-8 sequences do not overlap.
        append_utf8(c, needle.as_char());
        out = Dynamic(haystack.as_string().find(c) != std::string::npos);
        return Flow::Normal;
      }
      break;
    case Type::Map:
      if (needle.is(Type::String)) {
        // Looks at the keys only, not at the values stored under them.
        out = Dynamic(haystack.as_map().contains(needle.as_string()));
        return Flow::Normal;
      }
      break;
    case Type::Range:
      if (needle.is(Type::Int)) {
        const Range& r = haystack.as_range();
        const std::int64_t v = needle.as_int();
        // Bounds are taken literally, and negative ones do not count from an end as they do for
        // strings. `3..5` holds 3 and 4; `3..=5` also holds 5.
        out = Dynamic(v >= r.start && (r.inclusive ? v <= r.end : v < r.end));
        return Flow::Normal;
      }
      break;
    case Type::Blob:
      if (needle.is(Type::Int)) {
        bool found = false;
        // Compared as 64-bit integers, so a needle outside 0 to 255 matches no byte instead of
        // being cut down to one.
        for (std::uint8_t b : haystack.as_blob()) found = found || b == needle.as_int();
        out = Dynamic(found);
        return Flow::Normal;
      }
      break;
    default: break;
  }
  // Reached by custom values and by needles of a type the container has no case for, such as an
  // integer sought in a string.
  Dynamic a = haystack;
  Dynamic b = needle;
  Dynamic* args[] = {&a, &b};
  bool found = false;
  Flow flow = call_host_group(engine_.find_host("contains"), "contains", args, pos, out, found);
  if (found) return flow;
  return not_found("contains", args, pos);
}

}  // namespace orvane::script::rhai
