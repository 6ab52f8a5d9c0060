// The compile-time optimiser, run on every parsed program (the "simple"
// level): constants are propagated and folded, branches decided by constants
// are chosen, and statements that cannot have an effect are dropped. What it
// leaves is what a run evaluates, so operation counts are those of the
// optimised program.
//
// Only what is certain at compile time changes: an operation that would fail
// (1 / 0, an overflow) is kept and fails when it runs, at its position.
// Called by the parser on its own thread; uses the engine only to read it.
#pragma once

#include "script/rhai/ast.h"

namespace orvane::script::rhai {

class Engine;

void optimize_program(ProgramData& program, const Engine& engine);

}  // namespace orvane::script::rhai
