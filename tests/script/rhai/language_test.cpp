// Script -> value (written as to_debug shows it) or the exact error text, by feature.
#include <gtest/gtest.h>

#include <string>

#include "script/rhai/engine.h"
#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::Case;

TEST(Language, ValuesAndLiterals) {
  const Case kCases[] = {
      {"42", "42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0x1F + 0o17 + 0b101", "51"},
      {"1_000_000", "1000000"},
      {"1.5", "1.5"},
      {"2.0", "2.0"},
      {"1e3", "1000.0"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1e14", "1e14"},
      {"1.5e-14", "1.5e-14"},
      {"'x'", "'x'"},
      {"\"a\\tb\\u0041\\x42\"", "\"a\\tbAB\""},
      {"true", "true"},
      {"()", "()"},
      {"( )", "()"},
      {"[1, 2.0, \"x\", 'c', [], #{}]", "[1, 2.0, \"x\", 'c', [], #{}]"},
      {"#{b: 1, a: 2, \"Z\": 3}", "#{\"Z\": 3, \"a\": 2, \"b\": 1}"},
      {"let x = 5; `x = ${x}, next ${x + 1}!`", "\"x = 5, next 6!\""},
      {"`plain`", "\"plain\""},
      {"`${[1, 2]} ${#{a: ()}}`", "\"[1, 2] #{\\\"a\\\": ()}\""},
      {"type_of(1)", "\"i64\""},
      {"type_of(1.0)", "\"f64\""},
      {"type_of(\"\")", "\"string\""},
      {"type_of('a')", "\"char\""},
      {"type_of(())", "\"()\""},
      {"type_of([])", "\"array\""},
      {"type_of(#{})", "\"map\""},
      {"type_of(1..2)", "\"range\""},
      {"type_of(1..=2)", "\"range=\""},
      {"type_of(Fn(\"f\"))", "\"Fn\""},
      {"type_of(|x| x)", "\"Fn\""},
  };
  CHECK_TABLE(kCases);
}

TEST(Language, OperatorsAndPrecedence) {
  const Case kCases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"2 ** 3 ** 2", "512"},
      {"-2 ** 2", "4"},
      {"10 - 4 - 3", "3"},
      {"7 / 2", "3"},
      {"-7 % 3", "-1"},
      {"7 / 2.0", "3.5"},
      {"1 + 2.5", "3.5"},
      {"1 << 4 + 1", "17"},
      {"6 & 3 | 8", "10"},
      {"6 ^ 3", "5"},
      {"1 < 2 == true", "true"},
      {"1 == 1.0", "true"},
      {"1 == \"1\"", "false"},
      {"1 != \"1\"", "true"},
      {"\"abc\" < \"abd\"", "true"},
      {"'a' < 'b'", "true"},
      {"true && false || true", "true"},
      {"false && (1 / 0 == 0)", "false"},
      {"true || (1 / 0 == 0)", "true"},
      {"true | false", "true"},
      {"!true", "false"},
      {"\"a\" + 1 + 2", "\"a12\""},
      {"1 + 2 + \"a\"", "\"3a\""},
      {"'a' + 'b'", "\"ab\""},
      {"\"x\" + ()", "\"x\""},
      {"[1] + [2, 3]", "[1, 2, 3]"},
      {"#{a: 1} + #{b: 2, a: 3}", "#{\"a\": 3, \"b\": 2}"},
      {"() ?? 5", "5"},
      {"4 ?? 5", "4"},
      {"2 in [1, 2]", "true"},
      {"2 !in [1, 2]", "false"},
      {"\"b\" in \"abc\"", "true"},
      {"'z' in \"abc\"", "false"},
      {"\"a\" in #{a: 1}", "true"},
      {"5 in 1..5", "false"},
      {"5 in 1..=5", "true"},
      {"1 + 2 == 3 && 2 > 1", "true"},
      {"let m = (); m?.x", "()"},
      {"let a = (); a?[0]", "()"},
  };
  CHECK_TABLE(kCases);
}

TEST(Language, ArithmeticErrors) {
  const Case kCases[] = {
      {"9223372036854775807 + 1", "Addition overflow: 9223372036854775807 + 1 (line 1, position 21)"},
      {"-9223372036854775807 - 2", "Subtraction overflow: -9223372036854775807 - 2 (line 1, position 22)"},
      {"4611686018427387904 * 2", "Multiplication overflow: 4611686018427387904 * 2 (line 1, position 21)"},
      {"1 / 0", "Division by zero: 1 / 0 (line 1, position 3)"},
      {"1 % 0", "Modulo division by zero: 1 % 0 (line 1, position 3)"},
      {"2 ** 63", "Exponential overflow: 2 ** 63 (line 1, position 3)"},
      {"2 ** -1", "Integer raised to a negative index: 2 ** -1 (line 1, position 3)"},
      {"1 << 64", "Left-shift by too many bits: 1 << 64 (line 1, position 3)"},
      {"1 >> -1", "2"},
      {"let x = -9223372036854775807 - 1; -x", "Negation overflow: --9223372036854775808 (line 1, position 35)"},
      {"1.0 / 0", "inf"},
      {"1 < \"a\"", "false"},
      {"[1] - 1", "Function not found: - (array, i64) (line 1, position 5)"},
      {"1 && true", "Data type incorrect: i64 (expecting bool) (line 1, position 1)"},
  };
  CHECK_TABLE(kCases);
}


TEST(Language, ControlFlow) {
  const Case kCases[] = {
      {"let x = if 1 > 2 { \"a\" } else if 2 > 1 { \"b\" } else { \"c\" }; x", "\"b\""},
      {"if false { 1 }", "()"},
      {"let s = 0; for i in 0..5 { s += i; } s", "10"},
      {"let s = 0; for i in 0..=5 { if i == 3 { continue; } s += i; } s", "12"},
      {"let s = \"\"; for (c, i) in \"héllo\" { s += `${i}${c}`; } s", "\"0h1é2l3l4o\""},
      {"let s = []; for x in [3, 1, 2] { s.push(x * 2); } s", "[6, 2, 4]"},
      {"let i = 0; while i < 10 { i += 3; } i", "12"},
      {"let i = 0; loop { i += 1; if i > 4 { break; } } i", "5"},
      {"let x = loop { break 42; }; x", "42"},
      // `??` may end with a statement that leaves the loop or the function.
      {"let n = 0; for v in [1, 2, (), 4] { v ?? break; n += v; } n", "3"},
      {"let n = 0; for v in [1, (), 4] { n += v ?? continue; } n", "5"},
      {"let x = loop { let v = () ?? break 7; }; x", "7"},
      {"fn f(v) { let w = v ?? return -1; w * 2 } [f(4), f(())]", "[8, -1]"},
      {"let v = (); v ?? throw \"missing\";", "Runtime error: missing (line 1, position 18)"},
      {"let i = 0; do { i += 1; } while i < 3; i", "3"},
      {"let i = 0; do { i += 1; } until i >= 3; i", "3"},
      {"switch 3 { 1 => \"one\", 2 | 3 => \"two or three\", _ => \"many\" }", "\"two or three\""},
      {"switch 7 { 1 => 1, 5..10 => \"range\", _ => 0 }", "\"range\""},
      {"switch \"b\" { \"a\" => 1, \"b\" => { let y = 2; y * 10 } }", "20"},
      {"let x = 4; switch x { n if x > 3 => 0, _ => 1 }", "Expecting a constant (line 1, position 23)"},
      {"let x = 4; switch x { 4 if x > 9 => \"big\", 4 => \"four\", _ => \"other\" }", "\"four\""},
      {"switch 9 { 1 => 1 }", "()"},
      {"let r = try { throw \"boom\"; 1 } catch (e) { e }; r", "\"boom\""},
      {"try { let a = [1]; a[5] } catch (e) { e }", "\"Array index 5 out of bounds: only 1 element in array\""},
      {"try { [][0] } catch { throw; }", "Array index 0 out of bounds: array is empty (line 1, position 9)"},
      {"try { throw 1; } catch (e) { try { throw 2; } catch { } throw; }", "Runtime error: 1 (line 1, position 7)"},
      {"let x = { let y = 2; y * 3 }; x", "6"},
      {"let x = 1; { let x = 2; } x", "1"},
      {"let x = 1; let x = x + 1; x", "2"},
      {"const C = 3; C * 2", "6"},
      {"const A = [1, 2]; [A.len(), A.contains(2), A[0]]", "[2, true, 1]"},
      {"const A = [1]; A.push(2);", "Non-pure method 'push' cannot be called on constant (line 1, position 18)"},
      {"const S = \" x \"; S.trim();", "Non-pure method 'trim' cannot be called on constant (line 1, position 20)"},
      {"const C = 3; C = 4;", "Cannot assign to constant 'C' (line 1, position 14)"},
      {"let a = [1, [2, 3]]; a[1][0] = 9; a", "[1, [9, 3]]"},
      {"let a = [1, 2, 3]; a[-1]", "3"},
      {"let m = #{a: #{b: 1}}; m.a.b = 5; m.a.c = 6; m", "#{\"a\": #{\"b\": 5, \"c\": 6}}"},
      {"let m = #{}; m[\"k\"] = 1; m.k += 2; m.k", "3"},
      {"let m = #{a: 1}; m.zz", "()"},
      {"let s = \"abc\"; s[1] = 'X'; s", "\"aXc\""},
      {"let s = \"héllo\"; s[1]", "'é'"},
      {"let n = 5; n[0]", "true"},
      {"let n = 0; n[3] = true; n", "8"},
      {"let x = (); x ?" "?= 3; x", "3"},
      {"let a = [1, 2]; let b = a; b.push(3); a", "[1, 2]"},
      {"let x = 10; x -= 1; x *= 2; x /= 3; x %= 4; x **= 3; x <<= 1; x", "16"},
      {"let s = \"a\"; s += \"b\"; s += 'c'; s", "\"abc\""},
      {"exit(7); 8", "7"},
      {"return 3; 4", "3"},
  };
  CHECK_TABLE(kCases);
}

TEST(Language, FunctionsAndClosures) {
  const Case kCases[] = {
      {"fn add(a, b) { a + b } add(2, 3)", "5"},
      {"fn f(x) { return x * 2; 99 } f(4)", "8"},
      {"fn fact(n) { if n < 2 { 1 } else { n * fact(n - 1) } } fact(10)", "3628800"},
      {"fn later() { early() } fn early() { 1 } later()", "1"},
      {"fn f() { x } let x = 1; f()", "Variable not found: x (line 1, position 10)\nin call to function 'f' (line 1, position 25)"},
      {"fn set(v) { this.x = v; } let m = #{x: 1}; m.set(5); m.x", "5"},
      {"fn inc() { this += 1; } let n = 1; n.inc(); n", "2"},
      {"fn f() { this }  f()", "'this' not bound (line 1, position 10)\nin call to function 'f' (line 1, position 18)"},
      {"fn f(a) { a.push(1); a } let x = []; f(x); x", "[]"},
      {"let f = |x| x + 1; f.call(2)", "3"},
      {"let f = |x| x + 1; call(f, 2)", "3"},
      {"let f = |x| x + 1; f(2)", "3"},
      {"let k = 10; let f = |x| x + k; k = 20; f.call(1)", "21"},
      {"let n = 0; let inc = || n += 1; inc.call(); inc.call(); n", "2"},
      {"fn make() { let c = 0; || { c += 1; c } } let f = make(); f.call(); f.call()", "2"},
      {"let add = |a, b| a + b; let inc = add.curry(1); inc.call(41)", "42"},
      {"fn twice(x) { x * 2 } let f = Fn(\"twice\"); f.call(21)", "42"},
      {"let f = Fn(\"twice\"); f.call(1)", "Function not found: twice (i64) (line 1, position 24)"},
      {"Fn(\"1bad\")", "Function not found: 1bad (line 1, position 1)"},
      {"let obj = #{v: 2, get: |x| this.v * x}; obj.get(5)", "10"},
      {"let f = |x| x; f.name() != \"\" && f.is_anonymous()", "true"},
      {"[1, 2, 3].map(|x| x * x)", "[1, 4, 9]"},
      {"let t = 2; [1, 2, 3].filter(|x| x >= t)", "[2, 3]"},
      {"nope(1, \"a\")", "Function not found: nope (i64, string) (line 1, position 1)"},
      {"let x = 1; x.nope()", "Function not found: nope (i64) (line 1, position 14)"},
      {"fn f(x) { throw `bad ${x}`; } f(3)", "Runtime error: bad 3 (line 1, position 11)\nin call to function 'f' (line 1, position 31)"},
      {"let f = |x| { throw x; }; f.call(\"oops\")", "Runtime error: oops (line 1, position 15)\nin closure call (line 1, position 29)"},
      {"throw", "Runtime error (line 1, position 1)"},
      {"let r = 0; for i in 0..3 { r += eval(\"i * 10\"); } r", "30"},
      {"eval(\"let z = 3;\"); z", "3"},
      {"eval(\"1 +\")", "Script is incomplete (line 1, position 4)"},
      {"is_def_var(\"q\")", "false"},
      {"let q = 1; is_def_var(\"q\")", "true"},
      {"fn g(a) {} is_def_fn(\"g\", 1)", "true"},
      {"import \"lib\" as m; 1", "Module not found: lib (line 1, position 1)"},
      {"fn r() { import \"x/y\"; } r()", "Module not found: x/y (line 1, position 10)\nin call to function 'r' (line 1, position 26)"},
  };
  CHECK_TABLE(kCases);
}

TEST(Language, ParseErrors) {
  const Case kCases[] = {
      {"let x = ;", "Unexpected ';' (line 1, position 9)"},
      {"let x = 1 let y = 2;", "Expecting ';' to terminate this statement (line 1, position 11)"},
      {"1 +", "Script is incomplete (line 1, position 4)"},
      {"\"abc", "Open string is not terminated (line 1, position 1)"},
      {"let s = \"\\q\";", "Invalid escape sequence: '\\q' (line 1, position 10)"},
      {"let x = 12abc;", "Invalid number: '12abc' (line 1, position 9)"},
      {"let x = 1 @ 2;", "Unexpected '@' (line 1, position 11)"},
      {"#{a: 1, a: 2}", "Duplicated property 'a' for object map literal (line 1, position 9)"},
      {"fn f(a) {} fn f(b) {}", "Function 'f' with 1 parameter already exists (line 1, position 12)"},
      {"fn f(a, a) {}", "Duplicated parameter 'a' for function 'f' (line 1, position 9)"},
      {"{ fn f() {} }", "Function definitions must be at global level and cannot be inside a block or another function (line 1, position 3)"},
      {"1 = 2;", "Expression cannot be assigned to (line 1, position 1)"},
      {"break;", "'break' not inside a loop (line 1, position 1)"},
      {"switch 1 { _ => 1, 2 => 2 }", "Default switch case must be the last (line 1, position 20)"},
      {"let x = [1, 2", "Script is incomplete (line 1, position 14)"},
      {"foo(1 2)", "Expecting ')' to close the arguments list of this function call (line 1, position 7)"},
      {"let x = 1;\nlet y = x +* 2;", "Unexpected '*' (line 2, position 12)"},
  };
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
