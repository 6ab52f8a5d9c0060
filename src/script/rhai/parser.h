// Turns script text into a ProgramData tree, resolving each call once against
// the script's own functions and the engine's registered ones.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "script/rhai/ast.h"
#include "script/rhai/error.h"

namespace orvane::script::rhai {

class Engine;

// max_tokens and tokens_read: as for tokenize (lexer.h), for callers that
// charge a parse by the tokens it reads.
std::expected<std::shared_ptr<ProgramData>, ParseError> parse_program(std::string_view source, const Engine& engine,
                                                                      std::size_t max_tokens = 0,
                                                                      std::size_t* tokens_read = nullptr);

}  // namespace orvane::script::rhai
