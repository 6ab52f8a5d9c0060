// Standard library functions as the language's reference describes them:
// callbacks with `this` and an index, string splitting and subtraction,
// positional array and BLOB functions, number helpers and JSON output.
#include <gtest/gtest.h>

#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::Case;

// How many parameters a callback declares decides what it is handed. With none, the item is
// reachable only as `this`; with one it is the argument; a second one receives the index.
// `for_each` differs: its single parameter is the index and the item stays in `this`, so `this *
// 10 + i` over [1, 2, 3] gives 10, 21, 32. `reduce` puts the running result first, and a callback
// that takes nothing else reads the item from `this`.
TEST(Library, ArrayCallbacks) {
  // Without a starting value `reduce` begins from `()`, so those callbacks must replace it on
  // their first step, by testing its type or the index. `reduce_rev` walks backwards but keeps the
  // original indexes, which is why its first step is `i == 2` for three items. `retain` and
  // `drain` edit the array in place and return what they took out. The failing `map` row expects
  // two positions: the bad call inside the closure, then the `map` call that ran it.
  const Case kCases[] = {
      {"let a = [42, 123, 99]; a.map(|v| v + 1)", "[43, 124, 100]"},
      {"let a = [42, 123, 99]; a.map(|v, i| v + i)", "[42, 124, 101]"},
      {"let a = [42, 123, 99]; a.map(|| this + 1)", "[43, 124, 100]"},
      {"let a = [42, 123, 99]; a.filter(|v| v > 50)", "[123, 99]"},
      {"let a = [42, 123, 99]; a.filter(|v, i| i == 1)", "[123]"},
      {"let a = [42, 123, 99]; a.filter(|| this > 50)", "[123, 99]"},
      {"let a = [42, 123, 99]; a.filter(\"is_odd\")", "[123, 99]"},
      {"let a = [42, 123, 99]; a.filter(Fn(\"is_odd\"))", "[123, 99]"},
      {"let a = [42, 123, 99]; a.filter(|v| is_odd(v))", "[123, 99]"},
      {"let a = [42, 123, 99]; a.some(|v| v > 50)", "true"},
      {"let a = [42, 123, 99]; a.some(|v, i| v < i)", "false"},
      {"let a = [42, 123, 99]; a.none(|v| v != 0)", "false"},
      {"let a = [42, 123, 99]; a.none(|v, i| v == i)", "true"},
      {"let a = [42, 123, 99]; a.all(|v| v > 50)", "false"},
      {"let a = [42, 123, 99]; a.all(|v, i| v > i)", "true"},
      {"let a = [42, 123, 99]; a.reduce(|sum, v| sum + v, 0)", "264"},
      {"let a = [42, 123, 99]; a.reduce(|sum, v| if sum.type_of() == \"()\" { v } else { sum + v })", "264"},
      {"let a = [42, 123, 99]; a.reduce(|sum, v, i| if i == 0 { v } else { sum + v })", "264"},
      {"let a = [42, 123, 99]; a.reduce(|sum| sum + this, 0)", "264"},
      {"let a = [42, 123, 99]; a.reduce_rev(|sum, v| sum + v, 0)", "264"},
      {"let a = [42, 123, 99]; a.reduce_rev(|sum, v, i| if i == 2 { v } else { sum + v })", "264"},
      {"[1, 2, 3].reduce_rev(|s, v| s + v.to_string(), \"\")", R"("321")"},
      {"let a = [1, 2, 3]; a.for_each(|| this *= 10); a", "[10, 20, 30]"},
      {"let a = [1, 2, 3]; a.for_each(|i| this = this * 10 + i); a", "[10, 21, 32]"},
      {"let seen = []; [4, 5].for_each(|v, i| seen.push(v * i)); seen", "[0, 5]"},
      {"[1, 2, 3, 4].find_map(|v| if v > 2 { v * 10 })", "30"},
      {"[1, 2].find_map(|v| if v > 5 { v })", "()"},
      {"[1, 2, 3].find(|v| v > 1)", "2"},
      {"[1, 5, 2, 5].index_of(|v| v == 5, 2)", "3"},
      // A string naming a script function of one parameter is the predicate;
      // any other string is a value to look for.
      {"fn big(x) { x > 2 } [[1, 5, 3].index_of(\"big\"), [1, 5, 3].index_of(\"big\", 2), [1].index_of(\"big\")]",
       "[1, 2, -1]"},
      {"[\"a\", \"big\"].index_of(\"big\")", "1"},
      {"fn two(x, y) { true } [\"a\", \"two\"].index_of(\"two\")", "1"},
      {"fn odd(x) { 1 } [4].index_of(\"odd\")", "Data type incorrect: i64 (expecting bool) (line 1, position 21)"},
      {"let a = [3, 1, 2]; a.retain(|v| v > 1); a", "[3, 2]"},
      {"let a = [3, 1, 2]; a.retain(|v, i| i > 0)", "[3]"},
      {"let a = [1, 1, 2, 2, 3]; a.dedup(|x, y| x == y); a", "[1, 2, 3]"},
      {"let a = [42, 123, 99]; a.sort(|x, y| y - x); a", "[123, 99, 42]"},
      {"[1, 2].map(|v| v.bad())", "Function not found: bad (i64) (line 1, position 18)\nin closure call (line 1, position 8)"},
  };
  // Expected texts are debug output, so a string result keeps its quotes, and a failing script is
  // matched by its whole message, position included. Respacing a script that fails therefore means
  // changing its expected columns too.
  CHECK_TABLE(kCases);
}

// Rows such as `[y.remove(2), y]` rely on array items being evaluated left to right: the call's
// result comes first, then the array as the call left it. Swapping the two would show the array
// before the change.
TEST(Library, ArrayPositions) {
  // A pair of numbers means start and length, while a range names its ends, so `extract(1, 3)` and
  // `extract(1..=3)` both give three items. Negative starts count from the end, and an `insert`
  // far past the end appends. `chop(3)` keeps the last three items, so [42, 4, 4, 5] becomes [4,
  // 4, 5] before `pop` takes the 5.
  const Case kCases[] = {
      // The book's example, step by step.
      {"let y = [2, 3]; y.insert(0, 1); y.insert(999, 4); y", "[1, 2, 3, 4]"},
      {"let y = [1, 2, 3, 4]; [y.len, y[0], y[3], 1 in y, 42 in y]", "[4, 1, 4, true, false]"},
      {"let y = [1, 42, 3, 4]; [y.remove(2), y]", "[3, [1, 42, 4]]"},
      {"let y = [1, 42, 4, 4]; y += 5; [y.shift(), y]", "[1, [42, 4, 4, 5]]"},
      {"let y = [42, 4, 4, 5]; y.chop(3); [y.pop(), y]", "[5, [4, 4]]"},
      {"let y = [4, 4]; y.pad(6, \"hello\"); y.truncate(4); y", R"([4, 4, "hello", "hello"])"},
      {"let a = [42, 123, 99]; a.splice(1, 1, [1, 3, 2]); a", "[42, 1, 3, 2, 99]"},
      {"let a = [42, 1, 3, 2, 99]; a.extract(1, 3)", "[1, 3, 2]"},
      {"let a = [42, 1, 3, 2, 99]; a.extract(1..=3)", "[1, 3, 2]"},
      {"let a = [42, 1, 3, 2, 99]; a.extract(-2)", "[2, 99]"},
      {"let a = [1, 2, 3, 42, 99]; a.drain(|v| v <= 1); a", "[2, 3, 42, 99]"},
      {"let a = [2, 3, 42, 99]; a.drain(|v, i| i >= 3); a", "[2, 3, 42]"},
      {"let a = [1, 2, 3, 4, 5]; [a.drain(1, 2), a]", "[[2, 3], [1, 4, 5]]"},
      {"let a = [1, 2, 3, 4, 5]; [a.drain(..2), a]", "[[1, 2], [3, 4, 5]]"},
      {"let a = [1, 2, 3, 4, 5]; [a.retain(1..3), a]", "[[1, 4, 5], [2, 3]]"},
      {"let a = [1, 2, 3, 4, 5]; a.splice(3.., [0]); a", "[1, 2, 3, 0]"},
      {"let a = [1, 2, 3]; [a.split(1), a]", "[[2, 3], [1]]"},
      {"[1, 2, 5, 2].index_of(2, 2)", "3"},
      {"[1, 2].index_of(2, 5)", "-1"},
      {"[].is_empty()", "true"},
  };
  CHECK_TABLE(kCases);
}

// Positions count characters, not bytes: `é` takes two bytes in UTF-8, yet `chars(1..3)` on
// "héllo" gives exactly `é` and `l`.
TEST(Library, Strings) {
  // The number after a separator caps the pieces, and the last piece keeps the rest unsplit; a cap
  // of 0 still gives one piece. `split_rev` cuts from the right but leaves that rest in reading
  // order, hence "a,b". `pad` may cut its filler short: "ab" needs five more characters to reach
  // 7, so "xyz" yields "xyzxy". In the last row trimming leaves 12 characters and padding to 15
  // puts `$` at 12 to 14, so the searches find 12 and then 13.
  const Case kCases[] = {
      {R"("hello world" - "o")", R"("hell wrld")"},
      {R"("hello" - 'l')", R"("heo")"},
      {R"(let s = "a-b-c"; s -= "-"; s)", R"("abc")"},
      {R"(let s = "a-b-c"; s -= '-'; s)", R"("abc")"},
      {R"("a,b,c,d".split(",", 2))", R"(["a", "b,c,d"])"},
      {R"("a,b,c".split(',', 5))", R"(["a", "b", "c"])"},
      {R"("a,b,c".split(",", 0))", R"(["a,b,c"])"},
      {R"("hello".split(2))", R"(["he", "llo"])"},
      {R"("hello".split(-1))", R"(["hell", "o"])"},
      {R"("hello".split(99))", R"(["hello", ""])"},
      {R"("a,b,c".split_rev(","))", R"(["c", "b", "a"])"},
      {R"("a,b,c".split_rev(",", 2))", R"(["c", "a,b"])"},
      {R"("a::b::c".split_rev("::", 2))", R"(["c", "a::b"])"},
      {R"("héllo".chars(1..3))", "['é', 'l']"},
      {R"("hello".chars(3))", "['l', 'o']"},
      {R"("hello".chars(-2, 1))", "['l']"},
      {R"("hello".sub_string(1..=3))", R"("ell")"},
      {R"("hello".sub_string(2..))", R"("llo")"},
      {R"(let s = "hello"; s.crop(1..3); s)", R"("el")"},
      {R"(let s = "hello"; [s.pop(2), s])", R"(["lo", "hel"])"},
      {R"(let s = "ab"; s.pad(7, "xyz"); s)", R"("abxyzxy")"},
      {R"(let s = "abc"; s.set(1, 'X'); s)", R"("aXc")"},
      // The book's string example.
      {R"(let full_name = " Bob C. Davis "; full_name.trim(); full_name.pad(15, '$'); let n = full_name.index_of('$');
          [n, full_name.index_of("$$", n + 1), full_name.sub_string(n, 3)])",
       R"([12, 13, "$$$"])"},
  };
  CHECK_TABLE(kCases);
}

// The steps 0.25 and 0.5 are exact in binary floating point, so the listed values can be compared
// as text; a step like 0.1 would bring in rounding. The end is excluded in both directions. An
// infinite step yields the start once, since the next value is already past the end, while a zero
// step fails at the `range` call itself.
TEST(Library, Numbers) {
  // Rounding getters, `int` among them, keep the float type, hence 2.0 and not 2. Hex output of a
  // negative number is its 64-bit two's complement form, so -1 prints sixteen `f` digits.
  const Case kCases[] = {
      {"let x = 4; [x.is_even, x.is_odd, x.is_zero, 0.is_zero]", "[true, false, false, true]"},
      {"let x = 2.7; [x.floor, x.ceiling, x.round, x.int]", "[2.0, 3.0, 3.0, 2.0]"},
      {"let x = 2.5; x.fraction", "0.5"},
      {"let x = 0.0 / 0.0; [x.is_nan, x.is_finite]", "[true, false]"},
      {"let a = []; for x in range(0.0, 1.0, 0.25) { a.push(x); } a", "[0.0, 0.25, 0.5, 0.75]"},
      {"let a = []; for x in range(1.0, 0.0, -0.5) { a.push(x); } a", "[1.0, 0.5]"},
      {"let a = []; for x in range(0.0, 1.0, 1.0 / 0.0) { a.push(x); } a", "[0.0]"},
      {"type_of(range(0.0, 1.0, 0.5))", "\"FloatStepRange\""},
      {"range(0.0, 1.0, 0.0)", "step value cannot be zero (line 1, position 1)"},
      {"let s = 0.0; for x in range(0.0, 2.0, 0.5) { s += x; } s", "3.0"},
      {"[255.to_hex(), 8.to_octal(), 5.to_binary(), (-1).to_hex()]", R"(["ff", "10", "101", "ffffffffffffffff"])"},
  };
  CHECK_TABLE(kCases);
}

// A write shorter than eight bytes takes the first bytes of the integer's eight-byte form in the
// chosen order. For 0x0102 the big-endian form starts with zeros, so two bytes write 0000, while
// the little-endian form starts with 02 01. Only the eight-byte write shows the big-endian value
// whole.
TEST(Library, BlobsAndJson) {
  // Taking from an empty BLOB gives 0, where an array search that finds nothing gives `()`. In the
  // `insert` row the bytes go from 010101 to 01070101 and then 0107010109; `pop` and `shift`
  // remove 9 and 1, leaving 070101.
  const Case kCases[] = {
      {"let b = blob(4); b.write_be(0, 2, 0x0102); b", "[00000000]"},
      {"let b = blob(4); b.write_le(0, 2, 0x0102); b", "[02010000]"},
      {"let b = blob(8); b.write_be(0, 8, 0x0102); b", "[0000000000000102]"},
      {"let b = blob(2); b.write_be(0, 2, -1); b", "[ffff]"},
      {"let b = blob(3, 1); b.insert(1, 7); b.push(9); [b.len(), b.pop(), b.shift(), b]", "[5, 9, 1, [070101]]"},
      {"let b = blob(); [b.pop(), b.shift(), b.remove(3)]", "[0, 0, 0]"},
      {"let b = blob(5, 2); b[1] = 9; [b.extract(1, 2), b.contains(9), b.contains(3)]", "[[0902], true, false]"},
      {"let b = blob(4, 1); b.splice(1, 2, blob(1, 5)); b", "[010501]"},
      {"let b = blob(4, 1); let t = b.drain(1..); [t.len(), b.len()]", "[3, 1]"},
      {"let b = blob(2); b += 0xab; b", "[0000ab]"},
      {"fn foo(x) { x } to_json(Fn(\"foo\"))", R"("\"foo\"")"},
      {"fn foo(x, y) { x } to_json(Fn(\"foo\").curry(1).curry(\"a\"))", R"("[\"foo\",1,\"a\"]")"},
      {"to_json(#{f: Fn(\"print\"), n: [1, 2.5, ()]})", R"("{\"f\":\"print\",\"n\":[1,2.5,null]}")"},
  };
  // JSON results are strings shown in debug form, so their inner quotes appear escaped. A plain
  // function pointer becomes its name, a curried one an array of the name followed by its
  // arguments, and `()` becomes null.
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
