// Turns script text into a ProgramData tree, resolving each call once against
// the script's own functions and the engine's registered ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "script/rhai/ast.h"
#include "script/rhai/error.h"
#include "script/rhai/text_reading.h"

namespace orvane::script::rhai {

class Engine;

// max_work and work: as for tokenize (lexer.h): the reading of the text stops
// and fails ("Too many operations") once its bytes and tokens cost more than
// max_work units, and `work` is set to what it cost.
std::expected<std::shared_ptr<ProgramData>, ParseError> parse_program(std::string_view source, const Engine& engine,
                                                                      std::uint64_t max_work = kUnlimitedWork,
                                                                      std::uint64_t* work = nullptr);

}  // namespace orvane::script::rhai
