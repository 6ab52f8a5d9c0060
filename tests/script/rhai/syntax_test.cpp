// Language features as script authors write them: literals, ranges, switch,
// break values, closures, global constants, calls in the caller's scope and
// operators between values of different types. Script -> value (as to_debug
// shows it) or the exact error text.
#include <gtest/gtest.h>

#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::Case;

TEST(Syntax, StringAndNumberLiterals) {
  const Case kCases[] = {
      {R"(#"C:\path\n"#)", R"("C:\\path\\n")"},
      {R"(#"say "hi""#)", R"("say \"hi\"")"},
      {R"(##"a "# b"##)", R"("a \"# b")"},
      {"#\"line 1\nline 2\"#", R"("line 1\nline 2")"},
      {R"(#"unterminated)", "Open string is not terminated (line 1, position 1)"},
      {R"("say ""hi"" now")", R"("say \"hi\" now")"},
      {R"("")", R"("")"},
      {R"("""")", R"("\"")"},
      {"0XFF + 0O17 + 0B11", "273"},
      {"1.", "1.0"},
      {"let x = 2.; x * 2", "4.0"},
      {"[1., 2.]", "[1.0, 2.0]"},
      {"1.abs()", "1"},
      {"`\nfirst line`", R"("first line")"},
      {"let x = \"hello, world!\\\n         hello world again! \\\n         this is the last time!!!\"; x",
       R"("hello, world!hello world again! this is the last time!!!")"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, StringLiteralLines) {
  const Case kCases[] = {
      // A line continuation skips the next line's blanks up to the opening
      // quote's column (9 here) and keeps those beyond it.
      {"let x = \"abc\\\n         def\"; x", R"("abcdef")"},
      {"let x = \"abc\\\n           def\"; x", R"("abc  def")"},
      {"let x = \"abc\\\n   def\"; x", R"("abcdef")"},
      {"let x = \"abc\\\n\t\t\t\t\t\t\t\t\t\tdef\"; x", R"("abc\tdef")"},  // a tab is one column
      {"{\n    let x = \"one \\\n             two\";\n    x\n}", R"("one two")"},
      {"let x = \"a\\\n\\\n         b\"; x", R"("ab")"},
      // A carriage return before a line feed is dropped in every kind of string.
      {"let x = \"ab\\\r\n         cd\"; x", R"("abcd")"},
      {"#\"a\r\nb\"#", R"("a\nb")"},
      {"`a\r\nb`", R"("a\nb")"},
      {"`\r\nfirst`", R"("first")"},
      {"let x = 1; `${x}\r\n${x}`", R"("1\n1")"},
      {"`a\rb`", R"("a\rb")"},
      // Back-tick strings: a doubled back-tick is one, \${ is the text ${,
      // and any other backslash is text.
      {"`say ``hi```", R"("say `hi`")"},
      {"``", R"("")"},
      {"let x = 1; `\\${x} is ${x}`", R"("${x} is 1")"},
      {"`\\$x \\$`", R"("\\$x \\$")"},
      {"`\\n\\t`", R"("\\n\\t")"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, Identifiers) {
  const Case kCases[] = {
      // Underscores, then a letter, then letters, digits and underscores.
      {"let _1 = 5;", "Invalid identifier: '_1' (line 1, position 5)"},
      {"let _1x = 5;", "Invalid identifier: '_1x' (line 1, position 5)"},
      {"let __ = 5;", "Invalid identifier: '__' (line 1, position 5)"},
      {"let a = 1;\n a + __9", "Invalid identifier: '__9' (line 2, position 6)"},
      {"#{_1: 2}", "Invalid identifier: '_1' (line 1, position 3)"},
      {"let _x = 1; let __x1 = 2; let a_1 = 3; let _A__ = 4; [_x, __x1, a_1, _A__]", "[1, 2, 3, 4]"},
      {"fn _f(_a) { _a * 2 } _f(4)", "8"},
      // A lone `_` is what it was: a name of its own, and the default of switch.
      {"let _ = 5; _ + 1", "6"},
      {"switch 3 { 1 => 0, _ => 9 }", "9"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, OpenRanges) {
  const Case kCases[] = {
      {"let s = \"hello world\"; s[..5]", R"("hello")"},
      {"let s = \"hello world\"; s[6..]", R"("world")"},
      {"let s = \"hello world\"; s[..=4]", R"("hello")"},
      {"let s = \"hello world\"; s[2..4]", R"("ll")"},
      {"let s = \"hello world\"; s[2..=4]", R"("llo")"},
      {"let s = \"héllo\"; s[1..3]", R"("él")"},
      {"let s = \"hello\"; s[-3..]", R"("llo")"},
      {"let s = \"hello\"; s[3..99]", R"("lo")"},
      {"let s = \"hello\"; s[4..2]", R"("")"},
      {"let s = \"hello\"; s[1..3] = \"ipp\"; s", R"("hipplo")"},
      {"let s = \"hello\"; s[..1] = 'J'; s", R"("Jello")"},
      {"let s = \"hello\"; s[3..] = \"\"; s", R"("hel")"},
      {"const S = \"abc\"; S[0..1] = \"x\";", "Cannot modify constant: S (line 1, position 26)"},
      {"5 in ..10", "true"},
      {"-5 in ..10", "true"},
      {"10 in ..10", "false"},
      {"10 in ..=10", "true"},
      {"10 in 3..", "true"},
      {"2 in 3..", "false"},
      {"let n = 4; (n..).contains(9)", "true"},
      {"let b = 5; 4 in ..b", "true"},
      {"type_of(..3)", R"("range")"},
      {"type_of(..=3)", R"("range=")"},
      {"type_of(3..)", R"("range")"},
      {"let x = 0x0F; x[..4]", "15"},
      // `..` and `..=` alone are open at both ends.
      {"let y = \"héllo\"; [y[..], y[..=]]", R"(["héllo", "héllo"])"},
      {"let y = \"hello\"; y[..=] = \"x\"; y", R"("x")"},
      {"let y = \"hello\"; y[..] = 'J'; y", R"("J")"},
      {"let y = \"hello\"; crop(y, ..); let z = \"hello\"; z.crop(..2); [y, z]", R"(["hello", "he"])"},
      {"let y = \"hello\"; [y.sub_string(..=1), y.chars(..2)]", R"(["he", ['h', 'e']])"},
      {"let a = [1, 2, 3]; [a.extract(..), a.extract(..=1)]", "[[1, 2, 3], [1, 2]]"},
      {"let r = ..; [r.start, r.end, type_of(..=)]",
       R"([-9223372036854775808, 9223372036854775807, "range"])"},
      // Negative bounds count from the end.
      {"let y = \"hello world\"; [y[1..=-4], y[1..-4], y[..=-1], y[-5..], y[-5..=-1], y[-5..9]]",
       R"(["ello wo", "ello w", "hello world", "world", "world", "wor"])"},
      // A range of a slice writes through to the string the slice came from.
      {"let y = \"hello world\"; y[2..8][1..3] = \"XY\"; y", R"("helXY world")"},
      {"let y = \"hello world\"; y[2..][1..][0..=1] = '_'; y", R"("hel_ world")"},
      {"const S = \"abc\"; S[0..2][0..1] = \"x\";", "Cannot modify constant: S (line 1, position 32)"},
      {"let x = -7; switch x { ..0 => \"negative\", 0 => \"zero\", 1.. => \"positive\" }", R"("negative")"},
      {"switch 100 { ..0 => \"negative\", 0..=9 => \"digit\", 10.. => \"big\" }", R"("big")"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, StringRanges) {
  const Case kCases[] = {
      // Reading: the examples of Rhai's tests, and "l" where Rhai gives "".
      {"let s = \"hello\"; [s[1..-1], s[1..=-1], s[1..-4], s[2..-18], s[1..=-4]]",
       R"(["ell", "ello", "", "", "e"])"},
      {"\"hello\"[2..=2]", R"("l")"},
      {"\"hello\"[2..2]", R"("")"},
      {"let s = \"hello\"; [s[3..=99], s[7..9], s[4..=1], s[-5..=-5], s[..=-6]]", R"(["lo", "", "", "h", "h"])"},
      {"\"héllo\"[-4..=-2]", R"("éll")"},
      // A start before the first character is an error, except in an empty string.
      {"let s = \"hello\"; s[-6..]", "String index -6 out of bounds: only 5 characters in string (line 1, position 19)"},
      {"\"h\"[-2..=0]", "String index -2 out of bounds: only 1 character in string (line 1, position 4)"},
      {"let s = \"\"; [s[-9..], s[3..1], s[..=-5], s[0..=0]]", R"(["", "", "", ""])"},
      // Assigning: the characters before the start, the text, the characters
      // after the end; a start past the end appends.
      {"let y = \"abcdef\"; y[6..] = \"xy\"; y", R"("abcdefxy")"},
      {"let y = \"abcdef\"; y[9..=12] = \"xy\"; y", R"("abcdefxy")"},
      {"let s = \"hello\"; s[1..-1] = \"_\"; s", R"("h_o")"},
      {"let s = \"hello\"; s[1..=-1] = \"_\"; s", R"("h_")"},
      {"let s = \"hello\"; s[-2..] = \"p!\"; s", R"("help!")"},
      {"let s = \"hello\"; s[2..=2] = \"LL\"; s", R"("heLLlo")"},
      {"let s = \"hello\"; s[3..1] = \"X\"; s", R"("helXlo")"},  // an end before the start selects nothing
      {"let s = \"\"; s[-3..] = \"x\"; s", R"("x")"},
      {"let s = \"hello\"; s[-9..2] = \"x\";", "String index -9 out of bounds: only 5 characters in string (line 1, position 19)"},
      {"let s = \"abc\"; s[1..][-5..] = \"x\";", "String index -5 out of bounds: only 2 characters in string (line 1, position 22)"},
      // Any value goes in as to_string shows it.
      {"let s = \"hello\"; s[1..2] = 5; s", R"("h5llo")"},
      {"let s = \"ab\"; s[1..1] = [1.5, 'x']; s", R"("a[1.5, 'x']b")"},
      {"let s = \"ab\"; s[..1] = (); s", R"("b")"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, SwitchCases) {
  const Case kCases[] = {
      // A range value matches the same range written as a case.
      {"switch 1..3 { 1..3 => \"same\", _ => \"other\" }", R"("same")"},
      {"switch 1..=3 { 1..3 => \"exclusive\", 1..=3 => \"inclusive\", _ => \"other\" }", R"("inclusive")"},
      {"let r = 0..5; switch r { 0..5 => 1, _ => 2 }", "1"},
      // Duplicated cases: the first that matches wins.
      {"switch 1 { 1 => \"first\", 1 => \"second\" }", R"("first")"},
      {"let x = 2; switch x { 2 if x > 5 => \"big\", 2 => \"two\", 2 => \"again\" }", R"("two")"},
      {"switch 5 { 1..10 => \"a\", 5 => \"b\" }", R"("a")"},
      // The book's examples.
      {"let foo = 1; let x = switch foo { 1 => true, _ => false }; x", "true"},
      {"let map = #{a: 42, d: \"hello\"}; switch map { #{a: 1, b: 2, c: true} => 1, #{a: 42, d: \"hello\"} => 2, _ => 3 }",
       "2"},
      {"let foo = \"hello\"; let bar = 123; let baz = false; switch [foo, bar, baz] { [\"hello\", 42, true] => 1, "
       "[\"hello\", 123, false] => 2, _ => 3 }",
       "2"},
      {"switch 1 { 1 => 2, _ => 9, 2 => 3 }", "Default switch case must be the last (line 1, position 28)"},
      {"switch 3 { _ if true => 8 }", "Default switch case cannot have a condition (line 1, position 12)"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, BreakWithValue) {
  const Case kCases[] = {
      {"let x = loop { break 42; }; x", "42"},
      {"let i = 0; let x = loop { i += 1; if i == 3 { break i * 10 } }; x", "30"},
      {"let x = while true { break \"out\"; }; x", R"("out")"},
      {"let x = for i in 0..10 { if i == 4 { break i; } }; x", "4"},
      {"let x = for i in 0..3 { }; x", "()"},
      {"let x = do { break 7; } while true; x", "7"},
      {"let i = 0; let x = loop { i += 1; switch i { 3 => break i, _ => () } }; x", "3"},
      {"let x = loop { let v = if true { break 5 } else { 6 }; }; x", "5"},
      {"let x = loop { break { let y = 2; y * 3 } }; x", "6"},
      {"let x = loop { break [1, 2] }; x", "[1, 2]"},
      {"let x = loop { break }; x", "()"},
      {"let s = 0; for i in 0..5 { s += loop { break i; }; } s", "10"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, Closures) {
  const Case kCases[] = {
      // The book's closure chapter.
      {"let x = 1; let before = x.is_shared(); let f = |y| x + y; [before, x.is_shared(), f.call(2)]",
       "[false, true, 3]"},
      {"let x = 1; let f = |y| x + y; x = 40; f.call(2)", "42"},
      {"let x = 1; let f = |y| x + y; is_shared(x)", "true"},
      {"is_shared(42)", "false"},
      {"let funcs = []; for i in range(0, 10) { funcs.push(|| i); } "
       "let out = []; for f in funcs { out.push(f.call()); } [funcs.len(), funcs[0].type_of(), out[0], out[9]]",
       R"([10, "Fn", 9, 9])"},
      {"let funcs = []; for i in 0..3 { let j = i; funcs.push(|| j); } funcs.map(|f| f.call())", "[0, 1, 2]"},
      // The loop variable and the counter are one variable each for the whole
      // loop, assigned at the start of each pass: closures see the last values.
      {"let fs = []; for (x, i) in [10, 20, 30] { fs.push(|| [x, i]); } fs.map(|f| f.call())",
       "[[30, 2], [30, 2], [30, 2]]"},
      {"let a = []; for (x, i) in 100..110 { a += || i + x; } let sum = 0; for fp in a { sum += call(fp); } sum", "1180"},
      {"let out = []; for x in 0..3 { let f = || x += 10; f.call(); out.push(x); } out", "[10, 11, 12]"},
      {"let out = []; for (x, i) in [5, 6] { let f = || i += 100; f.call(); out.push([x, i]); } out",
       "[[5, 100], [6, 101]]"},
      // Variables of the body are new on every pass.
      {"let fs = []; for (x, i) in [10, 20] { let y = x + i; fs.push(|| y); } fs.map(|f| f.call())", "[10, 21]"},
      {"let x = 18; let f = |a, b| { x += 1; (x + a) * b }; [f.call(1, 2), f.call(1, 2), f.call(1, 2), x]",
       "[40, 42, 44, 21]"},
      // A closure called with `this` bound to one of its own captured variables runs.
      {"let x = 1; let f = || { this += x; this }; [x.call(f), x]", "[2, 2]"},
      // A method call right after a closure's block body applies to the closure.
      {"|x| { x * 2 }.call(21)", "42"},
      {"let v = || { 5 }.call(); v", "5"},
  };
  CHECK_TABLE(kCases);
  // Anonymous functions are named by a process-wide counter: only the form is fixed.
  Engine engine;
  EXPECT_TRUE(testing::outcome(engine, "|x| x * 2").starts_with("Fn(anon$"));
}

TEST(Syntax, GlobalConstantsAndCallerScope) {
  const Case kCases[] = {
      {"const CONSTANT = 42; fn foo(x) { x *= global::CONSTANT; x } foo(2)", "84"},
      {"{ const INNER = 0; } fn foo(x) { x * global::INNER } foo(1)",
       "Variable not found: global::INNER (line 1, position 38)\nin call to function 'foo' (line 1, position 54)"},
      {"fn foo() { global::LATER } const LATER = 1; foo()", "1"},
      {"const A = 5; global::A + 1", "6"},
      {"let v = 5; fn foo() { global::v } foo()",
       "Variable not found: global::v (line 1, position 23)\nin call to function 'foo' (line 1, position 35)"},
      // A top-level eval's top-level constants are global too.
      {"eval(\"const X = 5;\"); fn f() { global::X } [f(), global::X + X]", "[5, 10]"},
      {"eval(\"eval(\\\"const W = 3;\\\")\"); fn f() { global::W * 2 } f()", "6"},
      {"eval(\"let V = 1; { const Z = 2; }\"); fn f() { global::Z } f()",
       "Variable not found: global::Z (line 1, position 47)\nin call to function 'f' (line 1, position 59)"},
      {"fn g() { eval(\"const Y = 1;\") } fn f() { global::Y } g(); f()",
       "Variable not found: global::Y (line 1, position 42)\nin call to function 'f' (line 1, position 59)"},
      {"fn g() { eval(\"const Y = 1;\"); } eval(\"g()\"); fn f() { global::Y } f()",
       "Variable not found: global::Y (line 1, position 56)\nin call to function 'f' (line 1, position 68)"},
      // Only an eval in no block declares into global::, however deep a block
      // is at the top level: its constants belong to the block.
      {"const XYZ = 123; fn foo() { global::XYZ } eval(\"const XYZ = 42;\"); foo()", "42"},
      {"const XYZ = 123; fn foo() { global::XYZ } { eval(\"const XYZ = 42;\"); } foo()", "123"},
      {"const XYZ = 123; fn foo() { global::XYZ } if true { eval(\"const XYZ = 42;\"); } foo()", "123"},
      {"const XYZ = 123; fn foo() { global::XYZ } for i in 0..1 { eval(\"const XYZ = 42;\"); } foo()", "123"},
      {"const XYZ = 123; fn foo() { global::XYZ } loop { eval(\"const XYZ = 42;\"); break; } foo()", "123"},
      {"const XYZ = 123; fn foo() { global::XYZ } switch 1 { 1 => eval(\"const XYZ = 42;\"), _ => () } foo()", "123"},
      {"const XYZ = 123; fn foo() { global::XYZ } switch 1 { 1 => { eval(\"const XYZ = 42;\") } } foo()", "123"},
      {"const XYZ = 123; fn foo() { global::XYZ } try { eval(\"const XYZ = 42;\"); } catch {} foo()", "123"},
      {"fn foo() { global::XYZ } { eval(\"const XYZ = 42;\"); } foo()",
       "Variable not found: global::XYZ (line 1, position 12)\nin call to function 'foo' (line 1, position 55)"},
      // An eval in a block inside a top-level eval's text is in a block too.
      {"fn foo() { global::XYZ } eval(\"{ eval(\\\"const XYZ = 42;\\\"); }\"); foo()",
       "Variable not found: global::XYZ (line 1, position 12)\nin call to function 'foo' (line 1, position 66)"},
      // foo!(...) runs in the caller's scope: it reads and changes the caller's
      // variables; its parameters and its own variables go when it returns.
      {"fn foo(y) { x += y; x } let x = 1; foo(41)",
       "Variable not found: x (line 1, position 13)\nin call to function 'foo' (line 1, position 36)"},
      {"fn foo(y) { x += y; x } let x = 41; foo!(1) + x", "84"},
      {"fn foo(y) { x += y; x } let x = 1; [foo!(41), x]", "[42, 42]"},
      {"fn foo(y) { x += y; x } let x = 1; let f = Fn(\"foo\"); [call!(f, 41), x]", "[42, 42]"},
      {"fn foo(p) { let t = p * 2; x = t; t } let t = 5; let x = 0; [foo!(4), t, x]", "[8, 5, 8]"},
      {"fn foo(p) { p } foo!(3); p", "Variable not found: p (line 1, position 26)"},
      {"fn foo() { let n = 1; } foo!(); n", "Variable not found: n (line 1, position 33)"},
      {"fn foo() { a.push(2); } let a = [1]; foo!(); foo!(); a", "[1, 2, 2]"},
      {"fn foo() { C += 1; } const C = 1; foo!()",
       "Cannot modify constant: C (line 1, position 14)\nin call to function 'foo' (line 1, position 35)"},
      {"fn foo(y) { x + y } let x = 1; let f = Fn(\"foo\").curry(2); call!(f)", "3"},
      {"fn foo() { z } foo!()", "Variable not found: z (line 1, position 12)\nin call to function 'foo' (line 1, position 16)"},
      {"fn bar() { let y = 7; foo!() } fn foo() { y } bar()", "7"},
  };
  CHECK_TABLE(kCases);
}

TEST(Syntax, OperatorsBetweenTypes) {
  const Case kCases[] = {
      // The book's comparison examples.
      {"42 == 42.0", "true"},
      {"42.0 == 42", "true"},
      {"42.0 > 42", "false"},
      {"42 >= 42.0", "true"},
      {"42.0 < 42", "false"},
      {"42 > \"42\"", "false"},
      {"42 <= \"42\"", "false"},
      {"42 == \"42\"", "false"},
      {"42 != \"42\"", "true"},
      {"[1] < [2]", "false"},
      {"#{} >= ()", "false"},
      // Floating-point comparison with a tolerance.
      {"0.1 + 0.2 == 0.3", "true"},
      {"0.1 + 0.2 != 0.3", "false"},
      {"let x = 1e-16; [x > 0, x == 0]", "[false, true]"},
      {"let x = 1e-15; [x > 0, x == 0]", "[true, false]"},
      {"let x = 1e-28; let y = 1e-29; x > y", "true"},
      {"let x = 0.00000000000000000001; let y = 0.000000000000000000010000000000000001; x < y", "false"},
      {"let x = 0.00000000000000000001; let y = 0.00000000000000000001000000000000001; x < y", "true"},
      {"let inf = 1.0 / 0.0; [inf == inf, inf > 1e300]", "[true, true]"},
      {"let nan = 0.0 / 0.0; [nan == nan, nan != nan, nan < 1.0, nan >= 1.0]", "[false, true, false, false]"},
      {"1.0 <= 1.0 + 1e-17", "true"},
      // A negative shift amount shifts the other way.
      {"1 << -1", "0"},
      {"8 << -2", "2"},
      {"1 >> -4", "16"},
      {"-16 >> 2", "-4"},
      {"let x = 4; x <<= -1; x", "2"},
      {"1 << 64", "Left-shift by too many bits: 1 << 64 (line 1, position 3)"},
      {"1 >> -64", "Left-shift by too many bits: 1 << 64 (line 1, position 3)"},
      {"1 << -64", "Right-shift by too many bits: 1 >> 64 (line 1, position 3)"},
  };
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
