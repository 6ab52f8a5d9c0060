// Turns script text into a ProgramData tree, resolving each call once against
// the script's own functions and the engine's registered ones.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "script/rhai/ast.h"
#include "script/rhai/error.h"

namespace orvane::script::rhai {

class Engine;

std::expected<std::shared_ptr<ProgramData>, ParseError> parse_program(std::string_view source,
                                                                      const Engine& engine);

}  // namespace orvane::script::rhai
