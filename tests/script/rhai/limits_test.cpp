// Every engine limit at its value (passes) and one past it (fails), with the
// limits a scene-script engine runs under.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "../../child_peak_memory.h"
#include "script/rhai/engine.h"
#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::operations_of;

void scene_limits(Engine& engine) {
  Limits& l = engine.limits();
  l.max_call_levels = 32;
  l.max_expr_depth = 64;
  l.max_function_expr_depth = 32;
  l.max_operations = 100000;
  l.max_variables = 256;
  l.max_functions = 128;
  l.max_string_size = 1048576;
  l.max_array_size = 4096;
  l.max_map_size = 1024;
}

std::string outcome(const Engine& engine, const std::string& script) {
  auto r = engine.eval(script);
  if (!r) return r.error().to_string();
  return engine.to_debug(*r);
}

std::string compile_outcome(const Engine& engine, const std::string& script) {
  auto r = engine.compile(script);
  return r ? "ok" : r.error().to_string();
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Statements run after two strings of 600,000 bytes, `t` and `u`, and what they
// give; " @N" in `expected` is the position N counted from the start of the statements.
struct Change {
  const char* statements;
  const char* expected;
};

template <std::size_t N>
void expect_after_two_strings(const Engine& engine, const Change (&changes)[N]) {
  const std::string two_strings = "let t = \"\"; t.pad(600000, \"a\"); let u = t; ";
  for (const Change& change : changes) {
    SCOPED_TRACE(change.statements);
    std::string expected = change.expected;
    if (const auto at = expected.find(" @"); at != std::string::npos) {
      const std::size_t column = two_strings.size() + std::stoul(expected.substr(at + 2));
      expected = expected.substr(0, at) + " (line 1, position " + std::to_string(column) + ")";
    }
    EXPECT_EQ(outcome(engine, two_strings + change.statements), expected);
  }
}

// Statements run after `prefix`, and what they give; " @text" in `expected`
// is the position of the first `text` in the statements.
template <std::size_t N>
void expect_after(const Engine& engine, const std::string& prefix, const Change (&changes)[N]) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.statements);
    std::string expected = change.expected;
    if (const auto at = expected.find(" @"); at != std::string::npos) {
      const std::size_t column = prefix.size() + std::string(change.statements).find(expected.substr(at + 2)) + 1;
      expected = expected.substr(0, at) + " (line 1, position " + std::to_string(column) + ")";
    }
    EXPECT_EQ(outcome(engine, prefix + change.statements), expected);
  }
}

class Limits : public ::testing::Test {
 protected:
  Limits() { scene_limits(engine); }
  Engine engine;
};

// A stepped range is walked one number at a time: far more steps than an
// array may hold.
TEST_F(Limits, SteppedRangesAreNotArrays) {
  EXPECT_EQ(outcome(engine, "let n = 0; for x in range(0, 30000, 3) { n += 1; } n"), "10000");
  EXPECT_EQ(outcome(engine, "let n = 0; for x in range(0.0, 1.0, 0.0001) { n += 1; } n"), "10000");
}

TEST_F(Limits, CallDepth) {
  const std::string f = "fn f(n) { if n > 1 { f(n - 1) } else { n } } ";
  EXPECT_EQ(outcome(engine, f + "f(32)"), "1");
  EXPECT_EQ(outcome(engine, f + "f(33)"), "Stack overflow (line 1, position 46)");
}

// Parenthesised nesting: every level of parentheses is one level of depth,
// the statement's expression one more, a function body's block one more.
std::string nested(int levels) { return repeat("(", levels) + "1" + repeat(")", levels); }

TEST_F(Limits, ExpressionDepthAtTopLevel) {
  EXPECT_EQ(compile_outcome(engine, nested(63)), "ok");
  EXPECT_EQ(compile_outcome(engine, nested(64)), "Expression exceeds maximum complexity (line 1, position 65)");
}

TEST_F(Limits, ExpressionDepthInFunctions) {
  EXPECT_EQ(compile_outcome(engine, "fn f() { " + nested(30) + " }"), "ok");
  EXPECT_EQ(compile_outcome(engine, "fn f() { " + nested(31) + " }"),
            "Expression exceeds maximum complexity (line 1, position 41)");
  // The same nesting is fine at the top level, where the limit is higher.
  EXPECT_EQ(compile_outcome(engine, nested(31)), "ok");
}

TEST_F(Limits, RealisticNestingFitsInFunctions) {
  const std::string script = R"(
    fn render(ctx, props) {
      let out = [];
      for row in 0..3 {
        for col in 0..3 {
          if row != col {
            switch (row + col) % 3 {
              0 => { if props.show { out.push(#{x: (col * 2 + 1) * 10, y: [row, col].map(|v| v * (props.k + 1))}); } },
              _ => { while out.len() > 100 { out.pop(); } }
            }
          }
        }
      }
      out.len()
    }
    render(#{}, #{show: true, k: 1})
  )";
  EXPECT_EQ(outcome(engine, script), "2");
}

TEST_F(Limits, Operations) {
  // A loop of n rounds, then k declarations, then the result: counts are of
  // the optimised program, so constant statements would not count at all.
  auto script = [](int n, int k) {
    return "let i = 0; while i < " + std::to_string(n) + " { i += 1; } " + repeat("let v; ", k) + "i";
  };
  const std::uint64_t base = operations_of(script(0, 0));
  const std::uint64_t round = operations_of(script(1, 0)) - base;
  const std::uint64_t declaration = operations_of(script(0, 1)) - base;
  ASSERT_EQ(declaration, 1u);
  ASSERT_GT(round, 1u);
  const int n = static_cast<int>((100000 - base) / round);
  const int k = static_cast<int>((100000 - base) % round);
  const std::string at_limit = script(n, k);
  ASSERT_EQ(operations_of(at_limit), 100000u);
  EXPECT_EQ(outcome(engine, at_limit), std::to_string(n));
  // One more declaration: the final `i` is the operation past the limit.
  const std::string past = script(n, k + 1);
  EXPECT_EQ(outcome(engine, past), "Too many operations (line 1, position " + std::to_string(past.size()) + ")");
}

TEST_F(Limits, VariablesIncludingParameters) {
  std::string lets;
  for (int i = 0; i < 255; ++i) lets += "let v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
  EXPECT_EQ(outcome(engine, lets + "let last = 1; last"), "1");
  EXPECT_EQ(outcome(engine, lets + "let last = 1; let more = 2; more"),
            "Too many variables defined (line 1, position " + std::to_string(lets.size() + 15) + ")");
  EXPECT_EQ(outcome(engine, "fn one(a) { a } " + lets + "one(5)"), "5");
  EXPECT_EQ(outcome(engine, "fn two(a, b) { a } " + lets + "two(5, 6)"),
            "Too many variables defined (line 1, position " + std::to_string(lets.size() + 20) + ")");
}

TEST_F(Limits, FunctionsIncludingClosures) {
  std::string fns;
  for (int i = 0; i < 127; ++i) fns += "fn f" + std::to_string(i) + "() {} ";
  EXPECT_EQ(compile_outcome(engine, fns + "fn last() {}"), "ok");
  EXPECT_EQ(compile_outcome(engine, fns + "let c = || 1;"), "ok");
  EXPECT_EQ(compile_outcome(engine, fns + "fn last() {} fn more() {}"),
            "Number of functions defined exceeds maximum limit (line 1, position " +
                std::to_string(fns.size() + 14) + ")");
  EXPECT_EQ(compile_outcome(engine, fns + "fn last() {} let c = |x| x;"),
            "Number of functions defined exceeds maximum limit (line 1, position " +
                std::to_string(fns.size() + 22) + ")");
  // Every definition counts when it starts, so a closure in the body of the
  // 128th function is the 129th, and so is one nested in the 128th closure.
  const std::string fewer = fns.substr(fns.find("fn f1("));
  EXPECT_EQ(compile_outcome(engine, fewer + "fn last() { let c = || 1; }"), "ok");
  EXPECT_EQ(compile_outcome(engine, fns + "fn last() { let c = || 1; }"),
            "Number of functions defined exceeds maximum limit (line 1, position " +
                std::to_string(fns.size() + 21) + ")");
  EXPECT_EQ(compile_outcome(engine, fewer + "let c = || || 1;"), "ok");
  EXPECT_EQ(compile_outcome(engine, fns + "let c = || || 1;"),
            "Number of functions defined exceeds maximum limit (line 1, position " +
                std::to_string(fns.size() + 12) + ")");
}

TEST_F(Limits, StringLength) {
  EXPECT_EQ(outcome(engine, "let s = \"\"; s.pad(1048576, 'a'); s.len()"), "1048576");
  EXPECT_EQ(outcome(engine, "let s = \"\"; s.pad(1048575, 'a'); s += \"b\"; s.len()"), "1048576");
  EXPECT_EQ(outcome(engine, "let s = \"\"; s.pad(1048576, 'a'); s += \"b\"; s.len()"),
            "Length of string too large (line 1, position 36)");
  EXPECT_EQ(outcome(engine, "let s = \"\"; s.pad(1048576, 'a'); let t = s + \"b\";"),
            "Length of string too large (line 1, position 44)");
  const std::string literal(1048576, 'x');
  EXPECT_EQ(compile_outcome(engine, "let s = \"" + literal + "\";"), "ok");
  EXPECT_EQ(compile_outcome(engine, "let s = \"" + literal + "y\";"),
            "Length of string literal exceeds the maximum limit (1048576) (line 1, position 9)");
}

// A literal is refused as soon as it passes the limit, not after it is read
// whole: a literal over the limit that never ends fails for its length, where
// reading it to its end would find it open (a 64 MiB one took 3.5 s and 230 MB).
TEST_F(Limits, LiteralsStopAtTheLimit) {
  const std::string over(1048577, 'x');
  for (const std::string& script : {"let s = \"" + over, "let s = #\"" + over, "let s = `" + over,
                                    "let s = `${1}" + over, "let s = \"" + over + "\n\";"}) {
    SCOPED_TRACE(script.substr(0, 12));
    EXPECT_EQ(compile_outcome(engine, script),
              "Length of string literal exceeds the maximum limit (1048576) (line 1, position 9)");
  }
}

TEST_F(Limits, ArraySize) {
  EXPECT_EQ(outcome(engine, "let a = []; a.pad(4096, 0); a.len()"), "4096");
  EXPECT_EQ(outcome(engine, "let a = []; a.pad(4095, 0); a.push(1); a.len()"), "4096");
  EXPECT_EQ(outcome(engine, "let a = []; a.pad(4096, 0); a.push(1); a.len()"),
            "Size of array/BLOB too large (line 1, position 31)");
  EXPECT_EQ(outcome(engine, "let a = []; a.pad(4096, 0); a += [1];"),
            "Size of array/BLOB too large (line 1, position 31)");
  EXPECT_EQ(outcome(engine, "blob(4097)"), "Size of array/BLOB too large (line 1, position 1)");
  std::string items = repeat("0,", 4095) + "0";
  EXPECT_EQ(compile_outcome(engine, "let a = [" + items + "];"), "ok");
  EXPECT_EQ(compile_outcome(engine, "let a = [" + items + ", 1];"),
            "Size of array literal exceeds the maximum limit (4096) (line 1, position 9)");
  // Nested arrays count towards the limit with all their elements.
  EXPECT_EQ(outcome(engine, "let a = []; a.pad(4095, 0); let b = [a]; b.len()"), "1");
  EXPECT_EQ(outcome(engine, "let a = []; a.pad(4096, 0); let b = [a]; b.len()"),
            "Size of array/BLOB too large (line 1, position 37)");
  EXPECT_EQ(outcome(engine, "let a = []; loop { a = [a]; }"), "Size of array/BLOB too large (line 1, position 24)");
  // A literal with a computed item is built at run time and within the limit.
  EXPECT_EQ(outcome(engine, "let x = 1; let a = [x, " + items.substr(2) + "]; a.len()"), "4096");
}

TEST_F(Limits, MapSize) {
  const std::string fill = "let m = #{}; for i in 0..1024 { m[`k${i}`] = i; } ";
  EXPECT_EQ(outcome(engine, fill + "m.len()"), "1024");
  EXPECT_EQ(outcome(engine, fill + "m.k5 = 0; m.len()"), "1024");
  EXPECT_EQ(outcome(engine, fill + "m.extra = 0;"), "Size of object map too large (line 1, position 53)");
  EXPECT_EQ(outcome(engine, fill + "m.mixin(#{extra: 0});"), "Size of object map too large (line 1, position 53)");
  std::string props;
  for (int i = 0; i < 1024; ++i) props += "p" + std::to_string(i) + ": 0, ";
  EXPECT_EQ(compile_outcome(engine, "let m = #{" + props + "};"), "ok");
  EXPECT_EQ(compile_outcome(engine, "let m = #{" + props + "extra: 1};"),
            "Number of properties in object map literal exceeds the maximum limit (1024) (line 1, position 9)");
}

// After every change to a part of a value, the whole value of the variable
// (or `this`) the change went through is counted with everything it nests, as
// a literal is: two strings of 600,000 bytes fit nowhere together, however
// the second one is put next to the first.
TEST_F(Limits, NestedSizesAreCountedAfterEveryChange) {
  const Change changes[] = {
      {"let b = [t]; b.push(u);", "Length of string too large @16"},
      {"let b = [t]; b += [u];", "Length of string too large @16"},
      {"let b = [t]; b += u;", "Length of string too large @16"},
      {"let b = [t]; b.append([u]);", "Length of string too large @16"},
      {"let b = [t]; b.insert(0, u);", "Length of string too large @16"},
      {"let b = [t]; b.pad(2, u);", "Length of string too large @16"},
      {"let b = [t]; push(b, u);", "Length of string too large @14"},
      {"let b = [t, 0]; b[1] = u;", "Length of string too large @22"},
      {"let b = [t, 0]; b[-1] = u;", "Length of string too large @23"},
      {"let m = #{a: t, b: 0}; m.b = u;", "Length of string too large @28"},
      {"let m = #{a: t}; m.c = u;", "Length of string too large @22"},
      {"let m = #{a: t}; m[\"c\"] = u;", "Length of string too large @25"},
      {"let m = #{a: t}; m.b ?" "?= u;", "Length of string too large @22"},
      {"let m = #{a: t, b: \"\"}; m.b += u;", "Length of string too large @29"},
      {"let m = #{x: [t]}; m.x.push(u);", "Length of string too large @24"},
      {"let m = #{x: [[t]]}; m.x[0].push(u);", "Length of string too large @29"},
      {"let m = #{x: #{y: t}}; m.x.y += u;", "Length of string too large @30"},
      {"let b = [t]; b.push(#{u: 1}); b.push(#{u: 2}); b[1].u = u;", "Length of string too large @55"},
      // Through `this`: the caller counts the value the receiver belongs to.
      {"fn grow(u) { this.push(u) } let b = [t]; b.grow(u);", "Length of string too large @44"},
      {"fn grow(u) { this.x.push(u) } let m = #{x: [t]}; m.grow(u);", "Length of string too large @52"},
      {"let m = #{x: [t]}; m.x.call(|u| this.push(u), u);", "Length of string too large @24"},
      {"let m = #{a: t, f: |u| this.b = u}; m.f(u);", "Length of string too large @39"},
      // Curried and captured values, map keys.
      {"let b = [t]; b.push(Fn(\"f\").curry(u));", "Length of string too large @16"},
      {"let f = Fn(\"f\").curry(t); f = f.curry(u);", "Length of string too large @33"},
      {"let b = [t]; let s = u; b.push(|| s.len());", "Length of string too large @27"},
      {"let m = #{}; m[t] = 1; m[t + \"1\"] = 2;", "Length of string too large @35"},
      // Within the limits.
      {"let b = [t]; let m = #{a: t, b: \"\"}; m.b ?" "?= u; b.len() + m.len()", "3"},
      {"let v = t.sub_string(0, 448576); let b = [t]; b.push(v); b[1] = v; b.len()", "2"},
      // A closure kept in the variable it captured is counted once, not without end.
      {"let a = []; let f = || a.len(); a.push(f); a.push(f); a.len()", "2"},
      {"let a = #{}; let f = || a; a.f = f; a.g = a; a.len()", "2"},
  };
  expect_after_two_strings(engine, changes);
}

TEST_F(Limits, NestedCountsOfArraysAndMaps) {
  // 600 maps of two keys are 1200 entries: the 513th passes 1024.
  EXPECT_EQ(outcome(engine, "let b = []; for i in 0..600 { b.push(#{x: i, y: i}); } b.len()"),
            "Size of object map too large (line 1, position 33)");
  EXPECT_EQ(outcome(engine, "let b = []; for i in 0..512 { b.push(#{x: i, y: i}); } b.len()"), "512");
  // The outer array's own item counts too.
  EXPECT_EQ(outcome(engine, "let b = [[]]; b[0].pad(4095, 0); b.len()"), "1");
  EXPECT_EQ(outcome(engine, "let b = [[]]; b[0].pad(4095, 0); b[0].push(1);"),
            "Size of array/BLOB too large (line 1, position 39)");
  // Counts kept from an earlier check are not used once a part changed: the
  // first element grows after both were counted.
  const std::string counted = "let b = [[], []]; b[0].pad(2000, 0); b[1].pad(2000, 0); b.push(1); ";
  EXPECT_EQ(outcome(engine, counted + "b[0].pad(2093, 0); b.len()"), "3");
  EXPECT_EQ(outcome(engine, counted + "b[0].pad(2094, 0); b.len()"),
            "Size of array/BLOB too large (line 1, position 73)");
  // Nor for a copy that changed, nor through a captured variable, which
  // changes without the value holding the closure being touched.
  EXPECT_EQ(outcome(engine, counted + "let c = b; c[1].pad(2094, 0);"),
            "Size of array/BLOB too large (line 1, position 84)");
  EXPECT_EQ(outcome(engine, "let x = []; let f = || x.len(); let b = [f]; b.push(1); x.pad(4093, 0); b.push(2);"),
            "Size of array/BLOB too large (line 1, position 75)");
}

// Counting stops at the first total past a limit: a value that shares its
// parts is counted as a literal of all of them would be, and a host value of
// 2^40 paths (each level holding the one below twice) is refused at once, not
// walked through.
TEST_F(Limits, SharedPartsAreCountedWithinTheLimits) {
  EXPECT_EQ(outcome(engine, "let a = [1]; for i in 0..11 { a.push(a); } a.len()"), "12");
  EXPECT_EQ(outcome(engine, "let a = [1]; for i in 0..40 { a.push(a); } a.len()"),
            "Size of array/BLOB too large (line 1, position 33)");
  Dynamic deep(Array{Dynamic(std::int64_t{1})});
  for (int i = 0; i < 40; ++i) deep = Dynamic(Array{deep, deep});
  auto program = engine.compile("x.push(1); x.len()");
  ASSERT_TRUE(program);
  Scope scope;
  scope.push("x", deep);
  auto r = engine.run(*program, scope);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Size of array/BLOB too large (line 1, position 3)");
}

// A variable a closure captured changes without the values that hold the
// closure being touched: after it grows, every variable that reaches it is
// counted again, so the data it holds is refused exactly where the same data
// stored directly would be.
TEST_F(Limits, CapturedVariablesAreCountedWhereverTheyAreReached) {
  const Change changes[] = {
      // The closure is kept beside 600,000 bytes; its variable then grows by as much.
      {"let keep = [u]; let s = \"\"; keep.push(|| s); s += t;", "Length of string too large @48"},
      {"let keep = [u]; let s = \"\"; keep.push(|| s); s.append(t);", "Length of string too large @48"},
      {"let keep = [u]; let s = \"\"; keep.push(|| s); append(s, t);", "Length of string too large @46"},
      {"let keep = [u]; let s = []; keep.push(|| s); s.push(t);", "Length of string too large @48"},
      {"let keep = #{u: u}; let s = \"\"; keep.f = || s; s += t;", "Length of string too large @50"},
      {"let keep = [u]; let s = \"\"; let m = #{f: || s}; keep.push(m); s += t;", "Length of string too large @65"},
      // Through `this` bound to the captured variable.
      {"fn grow(x) { this += x } let keep = [u]; let s = \"\"; keep.push(|| s); s.grow(t);",
       "Length of string too large @73"},
      // Closures stored first and called later, each growing its own variable.
      {"let keep = []; let s = \"\"; let f = || { s += t; s.len() }; keep.push(f); f.call();",
       "Length of string too large @76"},
      {"let b = []; for i in 0..3 { let s = \"\"; b.push(|| { s += u; s.len() }); } for f in b { call(f); }",
       "Length of string too large @88"},
      // The loop variable, captured in the first round, takes the next item.
      {"let keep = [u]; for x in [\"\", t] { if keep.len() == 1 { keep.push(|| x); } } keep.len()",
       "Length of string too large @17"},
      {"let keep = [u]; for (x, i) in [\"\", t] { if i == 0 { keep.push(|| x); } } keep.len()",
       "Length of string too large @17"},
      // Within the limits.
      {"let keep = [u.sub_string(0, 400000)]; let s = \"\"; keep.push(|| s); s += t; keep.len()", "2"},
      {"let keep = [u.sub_string(0, 400000)]; for x in [\"\", t] { if keep.len() == 1 { keep.push(|| x); } } "
       "keep.len()",
       "2"},
      {"let b = []; for i in 0..3 { let s = \"\"; b.push(|| { s += \"ab\"; s.len() }); } let n = 0; for f in b { n += call(f); } n",
       "6"},
      // A write that shrinks a captured variable: sizes remembered before it
      // (holding 600,000 bytes for `s`) no longer hold.
      {"let s = t; let keep = [[|| s]]; keep.push(1); s = 0; keep.push(u); keep.len()", "3"},
      // One captured variable reached twice, once inside remembered sizes, counts once.
      {"let f = || t; let m = #{fs: [f], g: f}; m.n = 1; m.len()", "3"},
  };
  expect_after_two_strings(engine, changes);
}

// 400 closures each grow their own variable by 512 KiB: without recounting,
// 200 MiB held by one array and no error; counted, the third call fails.
TEST_F(Limits, ClosuresCalledLaterCannotHoldMoreThanTheLimits) {
  if (peak_memory::checked_in_child(64 * 1024, std::chrono::seconds(30))) return;
  const std::string script =
      "let big = \"x\"; for i in 0..19 { big += big; } let b = []; "
      "for i in 0..400 { let t = \"\"; b.push(|| { t += big; t.len() }); } "
      "for f in b { call(f); }";
  EXPECT_EQ(outcome(engine, script), "Length of string too large (line 1, position " +
                                         std::to_string(script.find("call(f)") + 1) + ")");
}

// An array holding 40 closures that capture 100 variables each is counted
// after each of its changes in steps linear in its size: looking each of the
// 4,000 captured variables up among those met before took 28 s at the
// operation limit (0.2 s now).
TEST_F(Limits, ManyCapturedVariablesAreCountedInLinearTime) {
  if (peak_memory::checked_in_child(64 * 1024, std::chrono::seconds(10))) return;
  std::string lets;
  std::string items;
  for (int k = 0; k < 100; ++k) {
    lets += "let v" + std::to_string(k) + " = i; ";
    items += (k ? ", v" : "v") + std::to_string(k);
  }
  const std::string script =
      "let a = []; for i in 0..40 { " + lets + "a.push(|| [" + items + "]); } loop { a[0] = a[1]; }";
  EXPECT_EQ(outcome(engine, script),
            "Too many operations (line 1, position " + std::to_string(script.find("loop") + 1) + ")");
}

// When a run ends its captured variables are emptied: a closure stored in the
// array it reads is a cycle that would keep both alive after the run.
TEST_F(Limits, CapturedVariablesEndWithTheRun) {
  auto closure = engine.eval("let a = [1, 2]; let f = || a.len(); a.push(f); f");
  ASSERT_TRUE(closure);
  ASSERT_TRUE(closure->is(Type::FnPtr));
  ASSERT_EQ(closure->as_fn_ptr().curry.size(), 1u);
  std::weak_ptr<SharedCell> cell = closure->as_fn_ptr().curry[0].as_shared();
  EXPECT_TRUE(closure->as_fn_ptr().curry[0].flat().is_unit());
  closure = Dynamic();
  EXPECT_TRUE(cell.expired());
  // Variables a host's scope keeps after the run keep their values.
  auto program = engine.compile("let x = [5]; let f = || x.len(); x.push(6);");
  ASSERT_TRUE(program);
  Scope scope;
  ASSERT_TRUE(engine.run(*program, scope));
  ASSERT_NE(scope.get("x"), nullptr);
  EXPECT_EQ(engine.to_debug(*scope.get("x")), "[5, 6]");
}

TEST_F(Limits, MemoryStaysFlatOverRunsMakingCycles) {
  if (peak_memory::checked_in_child(64 * 1024, std::chrono::seconds(30))) return;
  auto program = engine.compile(
      "let big = \"x\"; for i in 0..20 { big += big; } let a = []; let f = || a.len(); a.push(f); a.push(big); "
      "a.len()");
  ASSERT_TRUE(program);
  // 100 runs of 1 MiB each: 100 MiB if the cycles outlived their runs.
  for (int run = 0; run < 100; ++run) {
    Session session(engine, *program);
    Scope scope;
    auto r = session.run(scope);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->as_int(), 2);
  }
}

// Scanning and copying strings, arrays and BLOBs costs one operation per KiB
// or 256 items, so that the operation limit bounds a run's time: 3,000 searches
// of a 1000-byte pattern that almost matches everywhere in 1 MiB took 80 s.
TEST_F(Limits, ScansAndCopiesCostOperationsBySize) {
  if (peak_memory::checked_in_child(64 * 1024, std::chrono::seconds(20))) return;
  const std::string text =
      "let s = \"a\"; for i in 0..20 { s += s; } let p = \"\"; p.pad(999, \"a\"); p += \"b\"; let n = 0; ";
  // About a thousand operations each: the limit ends the loop after about a hundred.
  const std::string script = text + "for i in 0..3000 { n += s.index_of(p); } n";
  EXPECT_EQ(outcome(engine, script),
            "Too many operations (line 1, position " + std::to_string(script.find("index_of") + 1) + ")");
}

// Comparisons read strings up to their first differing byte: 1,000 strings
// of 1,004 bytes alike but for their last four read about 1 MiB a search or
// dedup and 9 MiB a sort, one operation per KiB, so each loop ends at the
// operation limit within about a hundred rounds. Charged by their items only,
// the sorts took 2 s to reach the limit.
TEST_F(Limits, ComparisonsCostOperationsByTheBytesTheyRead) {
  if (peak_memory::checked_in_child(64 * 1024, std::chrono::seconds(20))) return;
  const std::string items =
      "let p = \"\"; p.pad(1000, \"a\"); let a = []; for i in 0..1000 { a.push(p + (1999 - i)); } "
      "let q = p + \"0000\"; ";
  // Each loop and the text at which it fails.
  const std::pair<const char*, const char*> loops[] = {
      {"loop { let b = a; b.sort(); }", "sort"},
      // A comparer's own work is charged, the limit reached within it at the sort.
      {"loop { let b = a; b.sort(|x, y| if x < y { -1 } else if x > y { 1 } else { 0 }); }", "sort"},
      {"loop { let b = a; b.sort(\"order\"); } fn order(x, y) { if x < y { -1 } else { 1 } }", "sort"},
      {"loop { let b = a; b.dedup(); }", "dedup"},
      {"loop { let b = a.contains(q); }", "contains"},
      {"loop { let b = a.index_of(q); }", "index_of"},
      {"loop { let b = q in a; }", "in"},
      {"loop { let b = a == a; }", "=="},
  };
  for (const auto& [loop, at] : loops) {
    SCOPED_TRACE(loop);
    const std::string script = items + loop;
    const std::size_t column = items.size() + std::string(loop).find(at) + 1;
    EXPECT_EQ(outcome(engine, script), "Too many operations (line 1, position " + std::to_string(column) + ")");
  }
}

// A value the host gives every run (the props) is shared: the first change
// to a copy of one of its arrays copies it, which costs operations by its
// size, so repeated copies of a 100,000-item array end at the operation limit
// after about 256. Uncharged, 3,000 copies of a 1,000,000-item array (each
// change then failing its size check, caught) took 17 s and no error.
TEST_F(Limits, CopiesOfSharedValuesCostOperationsBySize) {
  if (peak_memory::checked_in_child(256 * 1024, std::chrono::seconds(20))) return;
  const Dynamic props(Map{{"a", Dynamic(Array(100000, Dynamic(std::int64_t{0})))}});
  // Each change and the text at which it fails.
  const std::pair<const char*, const char*> changes[] = {
      {"for i in 0..3000 { try { let a = props.a; a[0] = 1; } catch {} }", "[0]"},
      {"for i in 0..3000 { try { let a = props.a; a[0] += 1; } catch {} }", "[0]"},
      {"for i in 0..3000 { try { let a = props.a; a[0].x = 1; } catch {} }", "[0]"},
  };
  for (const auto& [change, at] : changes) {
    SCOPED_TRACE(change);
    auto program = engine.compile(change);
    ASSERT_TRUE(program);
    Scope scope;
    scope.push("props", props);
    auto r = engine.run(*program, scope);
    ASSERT_FALSE(r);
    const std::size_t column = std::string(change).find(at) + 1;
    EXPECT_EQ(r.error().to_string(), "Too many operations (line 1, position " + std::to_string(column) + ")");
  }
}

// Parsing costs an operation for each token `eval` reads and each value
// `parse_json` makes, besides the scan of the text: a text of many tokens
// that does little when run (150 evals of 1 MiB took 101 s within the limit)
// ends at the operation limit, and reading stops there. JSON nesting deeper
// than a script value takes is refused as it is read (1 MiB of "[" was parsed
// whole first, 130 ms a read).
TEST_F(Limits, ParsesCostOperationsByWhatTheyRead) {
  // Each case: statements after `t`, 150,000 statements of one constant that
  // are never run, and what they give; " @text" stands for the position of
  // `text` in the statements.
  const std::string prefix = "let s = \"\"; s.pad(300000, \"1;\"); let t = \"if false {\" + s + \"}\"; ";
  const Change cases[] = {
      {"eval(t)", "Too many operations @eval"},
      {"Fn(\"eval\").call(t)", "Too many operations @call"},
      // Where the count passes the limit depends on what each step costs:
      // here, making the next text.
      {"let n = 0; loop { eval(\"if false {\" + s.sub_string(0, 1000) + \"}\"); n += 1; }",
       "Too many operations @sub_string"},
      // Within the limit, a text still runs.
      {"eval(\"if false {\" + s.sub_string(0, 1000) + \"} 40 + 2\")", "42"},
      // 1 MiB of "[": refused at the 514th level, however the text goes on.
      {"let j = \"\"; j.pad(1048576, \"[\"); parse_json(j)", "Runtime error: JSON nesting is too deep @parse_json"},
      // 300,000 values, the text unfinished.
      {"let j = \"[\"; j.pad(600000, \"0,\"); parse_json(j)", "Too many operations @parse_json"},
      // The deepest nesting a script value takes, and the most items an array holds.
      {"let j = \"\"; j.pad(513, \"[\"); let k = \"\"; k.pad(513, \"]\"); parse_json(j + k).len()", "1"},
      {"let j = \"\"; j.pad(514, \"[\"); let k = \"\"; k.pad(514, \"]\"); parse_json(j + k).len()",
       "Runtime error: JSON nesting is too deep @parse_json"},
      {"let j = \"[\"; j.pad(8191, \"0,\"); parse_json(j + \"0]\").len()", "4096"},
  };
  expect_after(engine, prefix, cases);
}

// A function asked for a string or an array over the limits refuses it before
// making it: 1 MiB of "a" with each replaced by 4,000 bytes made 4 GB, and
// 1 MiB split into characters 1,000,000 strings, before their sizes were
// checked.
TEST_F(Limits, ResultsOverTheLimitsAreRefusedBeforeTheyAreMade) {
  if (peak_memory::checked_in_child(24 * 1024, std::chrono::seconds(20))) return;
  // `s`: 1 MiB of "a "; `w`: 4,000 bytes; `a`: 32 KiB of "a", which replaced
  // would make 128 MB (past the operation limit when made).
  const std::string prefix =
      "let s = \"\"; s.pad(1048576, \"a \"); let w = \"\"; w.pad(4000, \"w\"); let a = \"\"; a.pad(32768, 'a'); ";
  const Change cases[] = {
      {"a.replace(\"a\", w);", "Length of string too large @replace"},
      {"a.replace('a', w);", "Length of string too large @replace"},
      {"a.replace(\"aa\", w + w);", "Length of string too large @replace"},
      {"s.split(\"a\")", "Size of array/BLOB too large @split"},
      {"s.split('a')", "Size of array/BLOB too large @split"},
      {"s.split(\"\")", "Size of array/BLOB too large @split"},
      {"s.split()", "Size of array/BLOB too large @split"},
      {"s.split(\"a\", 1000000)", "Size of array/BLOB too large @split"},
      {"s.split_rev(\"a\")", "Size of array/BLOB too large @split_rev"},
      {"s.split_rev(' ', 1000000)", "Size of array/BLOB too large @split_rev"},
      {"s.chars()", "Size of array/BLOB too large @chars"},
      {"s.chars(0, 1000000)", "Size of array/BLOB too large @chars"},
      {"s.chars(0..1000000)", "Size of array/BLOB too large @chars"},
      {"s.to_blob()", "Size of array/BLOB too large @to_blob"},
      // At the limits.
      {"let b = a.sub_string(0, 256); b.replace(\"a\", w); b.len()", "1024000"},
      {"let b = a.sub_string(0, 8192); b.split(\"a\", 4096).len()", "4096"},
      {"let b = a.sub_string(0, 4095); b.split(\"a\").len()", "4096"},
      {"let b = a.sub_string(0, 4096); b.split(\"a\").len()", "Size of array/BLOB too large @split"},
      {"let b = a.sub_string(0, 4096); [b.chars().len(), b.split(\"\").len(), b.to_blob().len()]", "[4096, 4096, 4096]"},
  };
  expect_after(engine, prefix, cases);
}

// Operations a run counts on this engine, whether it ends well or not.
std::uint64_t operations_counted(const Engine& engine, const std::string& script) {
  auto program = engine.compile(script);
  EXPECT_TRUE(program) << script;
  if (!program) return 0;
  Session session(engine, *program);
  Scope scope;
  (void)session.run(scope);
  return session.operations();
}

TEST_F(Limits, WorkIsChargedBySize) {
  // Each case: a script whose data grows with N (by 1 KiB or 256 items for
  // each 1 of N), and the operations each 1 of N adds.
  struct Cost {
    const char* script;
    std::uint64_t per_n;
  };
  const Cost costs[] = {
      // pad makes the string (1), the sum copies both (2), len scans the sum (2)
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let t = s + s; t.len()", 5},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); s.index_of(\"b\")", 2},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); s[N * 1000]", 2},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); \"b\" in s", 2},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); s == s", 3},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); `${s}`", 2},
      // pad adds the items (1), the sum copies both (2); len reads a length
      {"let a = []; a.pad(N * 256, 0); let b = a + a; b.len()", 3},
      // the push copies the array it shares with `a`
      {"let a = []; a.pad(N * 256, 0); let b = a; b.push(1); b.len()", 2},
      // pushing onto an array of its own copies nothing
      {"let a = []; a.pad(N * 256, 0); a.push(1); a.len()", 1},
      // changing an item copies the array it shares with `a`, not one of its own
      {"let a = []; a.pad(N * 256, 0); let b = a; b[0] = 1; b.len()", 2},
      {"let a = []; a.pad(N * 256, 0); a[0] = 1; a.len()", 1},
      {"let a = []; a.pad(N * 256, 0); let m = #{a: a}; let c = m; c.a[0] = 1; c.len()", 2},
      // the string is scanned for the character (1) and copied (1), len scans it (1)
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let t = s; t[0] = 'b'; t.len()", 4},
      {"let b = blob(N * 1024); let c = b; c[0] = 1; c.len()", 2},
      // comparisons charge the bytes they read: equal strings all of theirs
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let a = [s, s]; a.sort(); a.len()", 2},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let a = [s, s]; a.dedup(); a.len()", 2},
      // the longer string is made (1); the needle is an argument (1) and read
      // in full by the one comparison with a string of its length (1)
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let a = [s + \"b\", s]; a.contains(s)", 4},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let a = [s + \"b\", s]; a.index_of(s)", 4},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); let a = [s + \"b\", s]; s in a", 4},
      {"let s = \"\"; s.pad(N * 1024, \"a\"); [s] == [s]", 2},
      // and the items of the arrays they compare, at any depth: pad (1), the
      // items of `a` compared (1), the needle as an argument (1)
      {"let a = []; a.pad(N * 256, 0); [a] == [a]", 2},
      {"let a = []; a.pad(N * 256, 0); [#{k: a}] == [#{k: a}]", 2},
      {"let a = []; a.pad(N * 256, 0); let b = [a, a]; b.dedup(); b.len()", 2},
      {"let a = []; a.pad(N * 256, 0); [a, a].contains(a)", 3},
      {"let a = []; a.pad(N * 256, 0); [a, a].index_of(a)", 3},
      {"let a = []; a.pad(N * 256, 0); a in [a, a]", 3},
      // pad (1), the two sums (2), the scan of the text (1), the reading of
      // its 1,024 bytes (4) and its 1,024 tokens (the text is never run)
      {"let s = \"\"; s.pad(N * 1024, \"1;\"); eval(\"if false {\" + s + \"}\")", 1032},
      // pad (1), the sum (1), the scan of the text (1), the reading of its
      // 1,024 bytes (16), the 512 values read and the 512 items of the result (2)
      {"let s = \"[\"; s.pad(N * 1024 + 1, \"0,\"); parse_json(s + \"0]\").len()", 533},
  };
  for (const Cost& c : costs) {
    SCOPED_TRACE(c.script);
    const auto with = [&](int n) {
      std::string script = c.script;
      for (std::size_t at; (at = script.find('N')) != std::string::npos;) script.replace(at, 1, std::to_string(n));
      return operations_counted(engine, script);
    };
    EXPECT_EQ(with(3) - with(2), c.per_n);
  }
  // A change that fails after copying is charged for the copy: pushing onto a
  // full array that `a` shares copies its 4,096 items first.
  const std::string full = "let a = []; a.pad(4096, 0); let b = a; ";
  ASSERT_EQ(outcome(engine, full + "b.push(1);"), "Size of array/BLOB too large (line 1, position 42)");
  // 16 operations for the copy, and one more when the item pushed carries the
  // fractions of operations counted before over a whole one.
  const std::uint64_t copy = operations_counted(engine, full + "b.push(1);") - operations_counted(engine, full + "b.len();");
  EXPECT_GE(copy, 16u);
  EXPECT_LE(copy, 17u);
  // Changing an entry of a map that `c` shares copies its 1,024 entries: 4
  // operations, and one more for the fractions.
  const std::string map = "let m = #{}; for i in 0..1024 { m[`k${i}`] = i; } ";
  const std::uint64_t map_copy = operations_counted(engine, map + "let c = m; c.k0 = 1; c[\"k1\"] = 1;") -
                                 operations_counted(engine, map + "let c = 0; m.k0 = 1; m[\"k1\"] = 1;");
  EXPECT_GE(map_copy, 4u);
  EXPECT_LE(map_copy, 5u);
}

}  // namespace
}  // namespace orvane::script::rhai
