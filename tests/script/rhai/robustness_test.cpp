// The parser and evaluator over garbled and deeply nested input: an error or a
// value, never a crash or a hang.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "script/rhai/engine.h"

namespace orvane::script::rhai {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Robustness, DeeplyNestedInputFailsCleanly) {
  // Even with limits far above the defaults the parser's own bound holds.
  Engine engine;
  engine.limits().max_expr_depth = 1000000;
  engine.limits().max_function_expr_depth = 1000000;
  const int n = 20000;
  struct Case {
    const char* name;
    std::string script;
  } const kCases[] = {
      {"parentheses", repeat("(", n) + "1" + repeat(")", n)},
      {"arrays", repeat("[", n) + repeat("]", n)},
      {"maps", repeat("#{a:", n) + "1" + repeat("}", n)},
      {"blocks", repeat("{", n) + repeat("}", n)},
      {"unary", repeat("-", n) + "1"},
      {"not", repeat("!", n) + "true"},
      {"binary chain", "1" + repeat(" + 1", n)},
      {"power chain", "2" + repeat(" ** 1", n)},
      {"property chain", "let m = #{}; m" + repeat(".a", n)},
      {"index chain", "let a = [0]; a" + repeat("[0]", n)},
      {"method chain", "let a = 1; a" + repeat(".abs()", n)},
      {"if nesting", repeat("if true { ", n) + repeat("}", n)},
      {"else-if chain", "if false {}" + repeat(" else if false {}", n)},
      {"loop nesting", repeat("loop { ", n) + repeat("}", n)},
      {"switch nesting", repeat("switch 1 { _ => ", n) + "1" + repeat("}", n)},
      {"closures", repeat("|| ", n) + "1"},
      {"interpolation", repeat("`${", n) + "1" + repeat("}`", n)},
      {"calls", repeat("f(", n) + repeat(")", n)},
      {"open ranges", repeat("..", n) + "1"},
      {"closure blocks", repeat("|| { ", n) + repeat("}", n)},
      {"capturing calls", repeat("f!(", n) + repeat(")", n)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = engine.compile(c.script);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Expression exceeds maximum complexity");
  }
}

TEST(Robustness, GarbledInputNeverCrashes) {
  Engine engine;
  engine.limits().max_operations = 5000;
  engine.limits().max_string_size = 1 << 16;
  engine.limits().max_array_size = 1 << 12;
  engine.limits().max_map_size = 1 << 10;
  const char* kPieces[] = {"let ", "x", "y", " = ", "1", "2.5", "\"s\"", "'c'", "`t${", "}`", "(", ")", "[", "]",
                           "{", "}", "#{", ":", ",", ";", "+", "-", "*", "/", "%", "**", "<<", "==", "!=", "&&",
                           "||", "|", "!", "?.", "??", "..", "..=", "in ", "if ", "else ", "while ", "loop ",
                           "for ", "fn ", "return ", "break ", "throw ", "try ", "catch ", "switch ", "=>", "_",
                           ".", "f", "this", "\\", "\n", "/*", "*/", "//", "0x", "é", "\xff", "import ", "::"};
  std::mt19937 rng(12345);
  int compiled = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string script;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) script += kPieces[rng() % std::size(kPieces)];
    auto program = engine.compile(script);
    if (!program) {
      EXPECT_FALSE(program.error().message.empty()) << script;
      continue;
    }
    ++compiled;
    Scope scope;
    (void)engine.run(*program, scope);
  }
  EXPECT_GT(compiled, 0);
}

TEST(Robustness, MutatedScriptsNeverCrash) {
  Engine engine;
  engine.limits().max_operations = 20000;
  const std::string base =
      "fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\n"
      "let m = #{a: [1, 2, 3], b: \"text\"};\n"
      "let f = |x| x * m.a.len();\n"
      "for i in 0..5 { m.a.push(f.call(i)); }\n"
      "switch m.b.len() { 4 => `${m.a}`, _ => fib(10) }\n";
  ASSERT_TRUE(engine.eval(base));
  std::mt19937 rng(777);
  for (int round = 0; round < 3000; ++round) {
    std::string script = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = rng() % script.size();
      switch (rng() % 3) {
        case 0: script.erase(at, 1 + rng() % 3); break;
        case 1: script.insert(at, 1, static_cast<char>(32 + rng() % 95)); break;
        default: script[at] = static_cast<char>(32 + rng() % 95); break;
      }
      if (script.empty()) script = "1";
    }
    (void)engine.eval(script);
  }
}

// Memory runs out inside a run: the run ends with an error and the host goes
// on. Run in a child process whose address space is capped, so that the
// allocation fails for certain and quickly.
TEST(Robustness, AllocationFailureEndsTheRunNotTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space: a capped child cannot run";
#else
  const char* const kScripts[] = {
      "let s = \"x\"; loop { s += s; }",
      "let a = [1, 2, 3]; loop { a += a; }",
      "let s = \"x\"; fn grow(s) { s + s } loop { s = grow(s); }",
  };
  for (const char* script : kScripts) {
    SCOPED_TRACE(script);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlim_t cap = rlim_t{64} << 20;
      const rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
      Engine engine;  // no size limits
      auto r = engine.eval(script);
      const bool ok = !r && r.error().message() == "Out of memory";
      // The engine is usable again afterwards.
      auto again = engine.eval("1 + 1");
      _exit(ok && again && again->as_int() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}

}  // namespace
}  // namespace orvane::script::rhai
