// Errors of compiling and running scripts, with the texts scripts and hosts see.
//
// A position is a 1-based line and a 1-based character column; column 0 means
// "at the start of the line". Texts follow the form "<message> (line L, position C)".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script/rhai/value.h"

namespace orvane::script::rhai {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool none() const { return line == 0; }
  friend bool operator==(Position, Position) = default;
};

// "line 3, position 7", or "line 3" when the column is 0; "none" for no position.
std::string position_text(Position pos);

// A compile failure: the message and where it was found.
struct ParseError {
  std::string message;
  Position pos;
  // The message followed by " (line L, position C)" when there is a position.
  std::string to_string() const;
};

enum class ErrorKind : std::uint8_t {
  Parsing,               // name: the parse error's full text
  VariableNotFound,      // name
  PropertyNotFound,      // name
  FunctionNotFound,      // name: the call signature, its function name quoted short
  ModuleNotFound,        // name: the path
  InFunctionCall,        // name: the function; inner
  Runtime,               // value: what was thrown
  AssignmentToConstant,  // name
  MismatchOutputType,    // name: actual type; detail: expected type
  MismatchDataType,      // name: actual type; detail: expected type
  Arithmetic,            // name: message
  ArrayBounds,           // bounds: the array's length, the index
  StringBounds,          // bounds: the string's length in characters, the index
  BitFieldBounds,        // bounds: the bits of the bit field, the index
  DataTooLarge,          // name: "Length of string", "Size of array/BLOB", "Size of object map"
  TooManyOperations,
  StackOverflow,
  TooManyVariables,
  IndexingType,  // name: the type
  UnboundThis,
  ForLoop,
  Terminated,   // value: the exit value
  DotExpr,      // name: message
  NonPureOnConstant,  // name: the method
  OutOfMemory,        // an allocation failed during the run
};

// Where an index fell outside what it indexes: the number of elements,
// characters or bits there are, and the index asked for.
struct OutOfBounds {
  std::int64_t length = 0;
  std::int64_t index = 0;
};

struct Error {
  ErrorKind kind = ErrorKind::Runtime;
  std::string name;
  std::string detail;
  Dynamic value;
  OutOfBounds bounds;  // ArrayBounds, StringBounds, BitFieldBounds
  Position pos;
  std::shared_ptr<const Error> inner;

  // The text without this error's own position (an inner error keeps its own).
  // A name from the script (a variable, property, module path or function)
  // is quoted short, as base::text_in_message quotes it; `name` keeps it whole.
  std::string message() const;
  // The message followed by " (line L, position C)" when there is a position.
  std::string to_string() const;
  // Limit and engine errors that pass through function calls unwrapped.
  bool is_system() const;
};

// A runtime error carrying a text, as a host function or a throw statement raises
// it; it has no position until it surfaces at a call.
Error runtime_error(std::string text);
Error make_error(ErrorKind kind, Position pos, std::string name = {}, std::string detail = {});

}  // namespace orvane::script::rhai
