#include "script/rhai/engine.h"
#include "script/rhai/stdlib.h"

namespace orvane::script::rhai {

void register_arithmetic_package(Engine&) {}

}  // namespace orvane::script::rhai
