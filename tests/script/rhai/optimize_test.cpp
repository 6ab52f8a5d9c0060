// The compile-time optimiser: results never change, failures still happen at
// run time where they are written, and operations are those of the
// optimised program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::Case;
using testing::operations_of;

TEST(Optimizer, ResultsAndFailuresStay) {
  const Case kCases[] = {
      {"1 + 2 * 3", "7"},
      {"const K = 4; K * 2 + 1", "9"},
      {"const K = 4; { let K = 5; K + 1 }", "6"},
      {"const K = 4; for K in [7] { } K", "4"},
      {"const K = 4; let r = 0; for K in [7] { r = K; } r", "7"},
      {"const K = 4; fn f(K) { K } f(9)", "9"},
      {"const K = 4; fn f() { K } f()", "Variable not found: K (line 1, position 23)\nin call to function 'f' (line 1, position 27)"},
      {"const S = \"ab\"; S + 'c'", R"("abc")"},
      {"const A = [1]; A.push(2);", "Non-pure method 'push' cannot be called on constant (line 1, position 18)"},
      {"if 1 > 2 { \"a\" } else { \"b\" }", R"("b")"},
      {"if false { 1 }", "()"},
      {"let x = 1; while false { x = 2; } x", "1"},
      {"false && (1 / 0 == 0)", "false"},
      {"true || (1 / 0 == 0)", "true"},
      {"() ?? 5", "5"},
      {"1 / 0", "Division by zero: 1 / 0 (line 1, position 3)"},
      {"let x = 2; x + 9223372036854775807 + 1", "Addition overflow: 2 + 9223372036854775807 (line 1, position 14)"},
      {"9223372036854775807 + 1", "Addition overflow: 9223372036854775807 + 1 (line 1, position 21)"},
      {"if 1 { 2 }", "Data type incorrect: i64 (expecting bool) (line 1, position 4)"},
      {"fn f() { return 1; 2 } f()", "1"},
      {"let x = 3; 1; 2; x", "3"},
      {"1 + 2; 3 + 4", "7"},
  };
  CHECK_TABLE(kCases);
}

TEST(Optimizer, OperationsAreThoseOfTheOptimisedProgram) {
  struct Count {
    const char* script;
    std::uint64_t operations;
  };
  const Count kCounts[] = {
      {"1 + 2 * 3", 1},                  // folded into one constant
      {"0; 0; 0; 5", 1},                 // constant statements are dropped, the last is the value
      {"const K = 4; K * 2", 3},         // the constant's declaration, then the folded product
      {"if true { 1 } else { 2 }", 2},   // the chosen block and its value
      {"let x = 1; x + 2 * 3", 5},       // x + 6
      {"let x = 1; while false { x += 1; } x", 3},  // the loop that never runs is dropped
  };
  for (const Count& c : kCounts) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(operations_of(c.script), c.operations);
  }
}

}  // namespace
}  // namespace orvane::script::rhai
