// The code examples of the language reference's chapters that use only the
// core language and the standard library, each run as written (host types,
// modules and printing left out) with the results the reference states
// collected at the end.
#include <gtest/gtest.h>

#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::Case;

TEST(BookExamples, Values) {
  const Case kCases[] = {
      // Variables
      {R"(let x; let x = 3; let _x = 42; let x_ = 42; let _x_ = 42;
          let x = 42; let X = 123; let a = [x == 42, X == 123];
          { let x = 999; a.push(x == 999); }
          a + [x == 42, is_def_var("x"), is_def_var("_x"), is_def_var("y") == false])",
       "[true, true, true, true, true, true, true]"},
      // Constants
      {"const x = 42; x * 2", "84"},
      {"const x; const y = 40 + 2; [x, y]", "[(), 42]"},
      {"const x = 42; x = 123;", "Cannot assign to constant 'x' (line 1, position 15)"},
      {"fn double() { this *= 2; } let y = 1; y.double(); y", "2"},
      {"fn double() { this *= 2; } const x = 43; x.double(); x", "43"},
      // Numeric operators
      {"let x = (1 + 2) * (6 - 4) / 2; [x, 42 % 10, 42 ** 2, 42 << 3, 42 >> 3, 42 | 99]", "[3, 2, 1764, 336, 5, 107]"},
      {"let number = -5; number = -5 - +5; number", "-10"},
      {"[-2 + 2 == 0, -2 - 2 == -4, -2 * 2 == -4, -2 / 2 == -1, -2 % 2 == 0, -2 ** 2 == 4]",
       "[true, true, true, true, true, true]"},
      // Logic operators
      {"[42 == 42.0, 42.0 == 42, 42.0 > 42, 42 >= 42.0, 42.0 < 42]", "[true, true, false, true, false]"},
      {R"([42 > "42", 42 <= "42"])", "[false, false]"},
      {"let n = 0; fn a() { true } fn b() { 1/0 } [a() || b(), !a() && b()]", "[true, false]"},
      {"fn a() { true } fn b() { false } [a() | b(), a() & b()]", "[true, false]"},
      // Floating-point comparison
      {"let x = 1e-16; let c = [x > 0 == false, x == 0 == true]; let x = 1e-15; c + [x > 0 == true, x == 0 == false]",
       "[true, true, true, true]"},
      {"let x = 1e-28; let y = 1e-29; x > y", "true"},
      {"let x = 0.00000000000000000001; let y = 0.000000000000000000010000000000000001; x < y == false", "true"},
      {"let x = 0.00000000000000000001; let y = 0.00000000000000000001000000000000001; x < y", "true"},
  };
  CHECK_TABLE(kCases);
}

TEST(BookExamples, Strings) {
  const Case kCases[] = {
      {"let x = \"hello, world!\\\n         hello world again! \\\n         this is the last time!!!\"; "
       "x == \"hello, world!hello world again! this is the last time!!!\"",
       "true"},
      {"let x = \"hello, world!\\n\\\n         hello world again!\\n\\\n         this is the last time!!!\"; "
       "x == \"hello, world!\\nhello world again!\\nthis is the last time!!!\"",
       "true"},
      {"let x = `hello, world! \"\\t\\x42\"\n  hello world again! 'x'\n     this is the last time!!! `; "
       "x == \"hello, world! \\\"\\\\t\\\\x42\\\"\\n  hello world again! 'x'\\n     this is the last time!!! \"",
       "true"},
      {"let x = `\n        hello, world! \"\\t\\x42\"\n  hello world again! 'x'\n     this is the last time!!!\n`; "
       "x == \"        hello, world! \\\"\\\\t\\\\x42\\\"\\n  hello world again! 'x'\\n     this is the last time!!!\\n\"",
       "true"},
      {"let x = 42; let y = 123; let s = `x = ${x} and y = ${y}.`; let t = (\"x = \" + {x} + \" and y = \" + {y} + \".\"); "
       "[s == \"x = 42 and y = 123.\", s == t]",
       "[true, true]"},
      {"let x = 42; let y = 123; let s = `\nUndeniable logic:\n1) Hello, ${let w = `${x} world`; if x > 1 { w += \"s\" } w}!\n"
       "2) If ${y} > ${x} then it is ${y > x}!\n`; "
       "s == \"Undeniable logic:\\n1) Hello, 42 worlds!\\n2) If 123 > 42 then it is true!\\n\"",
       "true"},
      {R"(let name = "Bob"; let middle_initial = 'C'; let last = "Davis";
          let full_name = `${name} ${middle_initial}. ${last}`;
          let age = 42; let record = `${full_name}: age ${age}`;
          let checks = [full_name == "Bob C. Davis", record == "Bob C. Davis: age 42", record[4] == 'C',
                        record[-4] == 'e', "foo"[0] == 'f', ("foo" + "bar")[5] == 'r'];
          record += " \u2764\n";
          checks.push(record == "Bob C. Davis: age 42 ❤\n");
          record[4] = '\x58';
          checks + [record == "Bob X. Davis: age 42 ❤\n", "Davis" in record, 'X' in record, !('C' in record)])",
       "[true, true, true, true, true, true, true, true, true, true, true]"},
      {R"(let full_name = " Bob C. Davis "; let c = [full_name.len == 14];
          full_name.trim(); c += [full_name.len == 12, full_name == "Bob C. Davis"];
          full_name.pad(15, '$'); c += [full_name.len == 15, full_name == "Bob C. Davis$$$"];
          let n = full_name.index_of('$'); c += [n == 12, full_name.index_of("$$", n + 1) == 13,
                                                  full_name.sub_string(n, 3) == "$$$"];
          full_name.truncate(6); c += [full_name.len == 6, full_name == "Bob C."];
          full_name.replace("Bob", "John"); c += [full_name.len == 7, full_name == "John C."];
          c += [full_name.contains('C'), full_name.contains("John")];
          full_name.crop(5); c += [full_name == "C."];
          full_name.crop(0, 1); c += [full_name == "C"];
          full_name.clear(); c += [full_name.len == 0];
          c.all(|v| v) && c.len() == 17)",
       "true"},
      {R"(let array = [1, "abc", 42, ()]; let map = #{foo: 42, bar: true, baz: "hello"};
          [42 in array, "foo" in map, 'w' in "hello, world!", "wor" in "hello, world", 42 in -100..100])",
       "[true, true, true, true, true]"},
  };
  CHECK_TABLE(kCases);
}

TEST(BookExamples, Collections) {
  const Case kCases[] = {
      {R"(let y = [2, 3,]; y.insert(0, 1); y.insert(999, 4);
          let c = [y.len == 4, y[0] == 1, y[1] == 2, y[2] == 3, y[3] == 4, (1 in y) == true, (42 in y) == false,
                   y.contains(1) == true];
          y[1] = 42; c += [(42 in y) == true, y.remove(2) == 3, y.len == 3, y[2] == 4];
          c += [[1, 2, 3][0] == 1, [1, 2, 3][-1] == 3];
          y.push(4); y += 5; c += [y.len == 5, y.shift() == 1];
          y.chop(3); c += [y.len == 3, y.pop() == 5, y.len == 2];
          y.pad(6, "hello"); c += [y.len == 6]; y.truncate(4); c += [y.len == 4];
          y.clear(); c += [y.len == 0];
          [c.len(), c.all(|v| v)])",
       "[22, true]"},
      {"fn abc() { [42, 43, 44] } abc()[0] == 42", "true"},
      {R"(let a = [42, 123, 99];
          [a.map(|v| v + 1), a.map(|v, i| v + i), a.filter(|v| v > 50), a.filter(|v, i| i == 1), a.filter("is_odd"),
           a.filter(Fn("is_odd")), a.filter(|v| is_odd(v)), a.some(|v| v > 50), a.some(|v, i| v < i),
           a.none(|v| v != 0), a.none(|v, i| v == i), a.all(|v| v > 50), a.all(|v, i| v > i)])",
       "[[43, 124, 100], [42, 124, 101], [123, 99], [123], [123, 99], [123, 99], [123, 99], true, false, false, true, "
       "false, true]"},
      {R"~(let a = [42, 123, 99];
          [a.reduce(|sum, v| sum + v, 0) == 264,
           a.reduce(|sum, v| if sum.type_of() == "()" { v } else { sum + v }) == 264,
           a.reduce(|sum, v, i| if i == 0 { v } else { sum + v }) == 264,
           a.reduce_rev(|sum, v| sum + v, 0) == 264,
           a.reduce_rev(|sum, v| if sum.type_of() == "()" { v } else { sum + v }) == 264,
           a.reduce_rev(|sum, v, i| if i == 2 { v } else { sum + v }) == 264])~",
       "[true, true, true, true, true, true]"},
      {R"(let a = [42, 123, 99]; let out = [];
          a.splice(1, 1, [1, 3, 2]); out.push(a);
          out.push(a.extract(1, 3));
          a.sort(|x, y| y - x); out.push(a);
          a.sort(); out.push(a);
          a.drain(|v| v <= 1); out.push(a);
          a.drain(|v, i| i >= 3); out.push(a);
          a.retain(|v| v > 10); out.push(a);
          a.retain(|v, i| i > 0); out.push(a);
          out)",
       "[[42, 1, 3, 2, 99], [1, 3, 2], [99, 42, 3, 2, 1], [1, 2, 3, 42, 99], [2, 3, 42, 99], [2, 3, 42], [42], []]"},
      {R"(let y = #{a: 1, bar: "hello", "baz!$@": 123.456, "": false, `hello`: 999};
          y.a = 42; let c = [y.a == 42];
          y["baz!$@"] = 42; c += ["baz!$@" in y, ("z" in y) == false];
          let foo = #{ a:1, }; let foo = #{ a:1, b:2, c:3 }["a"]; c += [foo == 1];
          let foo = #{ a:1, b:2, c:3 }.a; c += [foo == 1];
          fn abc() { #{ a:1, b:2, c:3 } } c += [abc().b == 2, y["a"] == 42];
          c += [y.contains("a"), y.contains("xyz") == false, y.xyz == (), y["xyz"] == (), y.len == (),
                y.len() == 5, y.remove("a") == 42, y.len() == 4, y.contains("a") == false];
          y.clear(); c += [y.len() == 0];
          [c.len(), c.all(|v| v)])",
       "[17, true]"},
      {"let obj = #{data: 40, action: |x| this.data += x}; obj.action(2); obj.data == 42", "true"},
      {"let obj = #{data: 40, action: |x| this.data += x}; obj.call(obj.action, 2); obj.data", "42"},
      {"fn do_action(map, x) { map.data += x; } let obj = #{data: 40}; obj.action = Fn(\"do_action\"); "
       "obj.action.call(obj, 2); obj.data",
       "40"},
      {R"(let value = 0b1010_0110_1101; let command = value.get_bits(0, 3); let flag = value[3];
          let data = value[4..=11]; [command, flag, data, data == value.get_bits(4..=11), value.get_bits(-4)])",
       "[5, true, 166, true, 0]"},
      {"let value = 0b1_1111_0000; value[4..=11] = 0x2A; value", "672"},
      {"let value = 0b1000; value[3] = !value[3]; value", "0"},
  };
  CHECK_TABLE(kCases);
}

TEST(BookExamples, ControlFlow) {
  const Case kCases[] = {
      {"let x = 10; let out = []; loop { x -= 1; if x > 5 { continue; } out.push(x); if x == 0 { break; } } out",
       "[5, 4, 3, 2, 1, 0]"},
      {"let out = []; for x in range(0, 50) { if x > 10 { continue; } out.push(x); if x == 42 { break; } } out.len()", "11"},
      {"let out = []; for x in range(0, 50, 3) { if x > 10 { continue; } out.push(x); } out", "[0, 3, 6, 9]"},
      {"let out = []; for x in range(50, 0, -3) { if x < 10 { continue; } out.push(x); } out.len()", "14"},
      {"let out = []; let s = \"hello, world!\"; for ch in s { if ch > 'z' { continue; } out.push(ch); if ch == '@' { break; } } out.len()",
       "13"},
      {"let out = []; let array = [1, 3, 5, 7, 9, 42]; for x in array { if x > 10 { continue; } out.push(x); if x == 42 { break; } } out",
       "[1, 3, 5, 7, 9]"},
      {"let map = #{a:1, b:3, c:5, d:7, e:9}; let s = 0; for val in map.values() { s += val; } [map.keys(), s]",
       R"([["a", "b", "c", "d", "e"], 25])"},
      {"let foo = \"world\"; switch foo { \"hello\" => 42, \"world\" => 123, _ => 0 }", "123"},
      {"let foo = 1; let x = switch foo { 1 => true, _ => false }; let y = if foo == 1 { true } else { false }; x == y",
       "true"},
      {"let r = 0; try { throw 42; } catch (err) { r = err; } r", "42"},
      {"let r = \"\"; try { 42/0; } catch { r = \"Ouch!\"; } r", R"("Ouch!")"},
      {"try { 42/0; } catch { throw \"die\"; }", "Runtime error: die (line 1, position 23)"},
      {"try { 42/0; } catch (e) { e }", R"("Division by zero: 42 / 0")"},
      {"let x = { let foo = 40; let bar = foo + 2; bar * 1 }; x", "42"},
      {"fn calc() { 5 } let baz = 1; let x = 10 + { let v = calc(); v * 2 } + baz; x", "21"},
  };
  CHECK_TABLE(kCases);
}

TEST(BookExamples, Functions) {
  const Case kCases[] = {
      {"fn add(x, y) { return x + y; } fn sub(x, y,) { return x - y; } [add(2, 3) == 5, sub(2, 3,) == -1]", "[true, true]"},
      {"fn add(x, y) { x + y; } fn add2(x) { return x + 2; } [add(2, 3), add2(42)]", "[5, 44]"},
      {"fn do_addition(x) { fn add_y(n) { n + y } add_y(x) }",
       "Function definitions must be at global level and cannot be inside a block or another function (line 1, position 21)"},
      {"fn foo(x) { x + 1 } fn bar(x) { foo(x) } bar(1)", "2"},
      {"fn change(s) { s = 42; } let x = 500; change(x); x == 500", "true"},
      {"fn change() { this = 42; } let x = 500; x.change(); x == 42", "true"},
      {"fn change() { this = 42; } change();",
       "'this' not bound (line 1, position 15)\nin call to function 'change' (line 1, position 28)"},
      {"fn foo(x) { x + 1 } [is_def_fn(\"foo\", 1), is_def_fn(\"foo\", 0), is_def_fn(\"foo\", 2), is_def_fn(\"bar\", 1)]",
       "[true, false, false, false]"},
      {R"(fn foo(x) { 41 + x } let func = Fn("foo");
          [func.to_string(), func.type_of() == "Fn", func.name == "foo", func.call(1) == 42, foo(1) == 42,
           call(func, 1), Fn("len").call("hello") == 5])",
       R"~(["Fn(foo)", true, true, true, true, 42, true])~"},
      {"let fn_name = \"hello\"; let hello = Fn(fn_name + \"_world\"); hello.call(0)",
       "Function not found: hello_world (i64) (line 1, position 66)"},
      {"fn add(x) { this += x; } let func = Fn(\"add\"); let x = 41; x.call(func, 1); x == 42", "true"},
      {"fn add(x) { this += x; } let func = Fn(\"add\"); func.call(1)",
       "'this' not bound (line 1, position 13)\nin call to function 'add' (line 1, position 53)"},
      {"fn mul(x, y) { x * y } let func = Fn(\"mul\"); let c = [func.call(21, 2) == 42]; let curried = func.curry(21); "
       "let curried2 = curry(func, 21); c + [curried.call(2) == 42, curried2.call(2) == 42]",
       "[true, true, true]"},
      {R"(fn double(x) { 2 * x } fn square(x) { x * x } let x = [1, 2, 3, 4, 5]; let y = x.map(double);
          let z = y.map(Fn("square")); [y, z])",
       "[[2, 4, 6, 8, 10], [4, 16, 36, 64, 100]]"},
      {"let x = 1; let c = [x.is_shared() == false]; let f = |y| x + y; c += [x.is_shared() == true, f.call(2) == 3]; "
       "x = 40; c + [f.call(2) == 42]",
       "[true, true, true, true]"},
      {"let funcs = []; for i in range(0, 10) { funcs.push(|| i); } let out = []; "
       "for f in funcs { out.push(f.call()); } [funcs.len() == 10, funcs[0].type_of() == \"Fn\", out]",
       "[true, true, [9, 9, 9, 9, 9, 9, 9, 9, 9, 9]]"},
      {"let x = 18; let f = |a, b| { x += 1; (x + a) * b }; [f.call(1, 2), f.call(1, 2), f.call(1, 2)]", "[40, 42, 44]"},
      {"fn foo(y) { x += y; x } let x = 1; [foo!(41) == 42, x == 42]", "[true, true]"},
      {"fn foo(y) { x += y; x } let x = 1; let f = Fn(\"foo\"); call!(f, 41) == 42", "true"},
      {"const CONSTANT = 42; fn foo(x) { x *= global::CONSTANT; x } foo(1)", "42"},
      {"let r = eval(\"40 + 2\"); r", "42"},
  };
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
