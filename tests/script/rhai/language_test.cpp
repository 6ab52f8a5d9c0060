// Script -> value (written as to_debug shows it) or the exact error text, by feature.
#include <gtest/gtest.h>

#include <string>

#include "script/rhai/engine.h"

namespace orvane::script::rhai {
namespace {

struct Case {
  const char* script;
  const char* expected;  // to_debug of the result, or the error's full text
};

std::string outcome(const Engine& engine, const char* script) {
  auto r = engine.eval(script);
  if (!r) return r.error().to_string();
  return engine.to_debug(*r);
}

void check(const Case* begin, const Case* end) {
  Engine engine;
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->script);
    EXPECT_EQ(outcome(engine, c->script), c->expected);
  }
}

#define CHECK_TABLE(table) check(std::begin(table), std::end(table))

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
      {"1 >> -1", "Right-shift by a negative number: 1 >> -1 (line 1, position 3)"},
      {"let x = -9223372036854775807 - 1; -x", "Negation overflow: --9223372036854775808 (line 1, position 35)"},
      {"1.0 / 0", "inf"},
      {"1 < \"a\"", "Function not found: < (i64, string) (line 1, position 3)"},
      {"[1] - 1", "Function not found: - (array, i64) (line 1, position 5)"},
      {"1 && true", "Data type incorrect: i64 (expecting bool) (line 1, position 1)"},
  };
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
