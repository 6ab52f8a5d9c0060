// Table-driven script tests: each case runs a script in one shared engine and
// compares to_debug of its result, or the full error text, with the expected text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "script/rhai/engine.h"

namespace orvane::script::rhai::testing {

struct Case {
  const char* script;
  const char* expected;  // to_debug of the result, or the error's full text
};

inline std::string outcome(const Engine& engine, const char* script) {
  auto r = engine.eval(script);
  if (!r) return r.error().to_string();
  return engine.to_debug(*r);
}

// Operations a run of the script counts, on an engine without limits.
inline std::uint64_t operations_of(const std::string& script) {
  Engine engine;
  auto program = engine.compile(script);
  EXPECT_TRUE(program) << script;
  if (!program) return 0;
  Session session(engine, *program);
  Scope scope;
  EXPECT_TRUE(session.run(scope)) << script;
  return session.operations();
}

inline void check(const Case* begin, const Case* end) {
  Engine engine;
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->script);
    EXPECT_EQ(outcome(engine, c->script), c->expected);
  }
}

}  // namespace orvane::script::rhai::testing

#define CHECK_TABLE(table) ::orvane::script::rhai::testing::check(std::begin(table), std::end(table))
