/*
 * Turns script errors into readable text and builds the error values the evaluator passes around.
 * The kind of an error decides which of its fields hold data, and message() reads just those
 * fields for its wording, while to_string() adds the position. An error from inside a function
 * call keeps the original as its inner error, so the two methods call each other down that chain.
 * The evaluator's try statement asks is_system() whether an error may be caught, and gives the
 * catch block the message() text of errors that were not thrown as values.
 */
#include "script/rhai/error.h"

#include <utility>

#include "base/source_text.h"

namespace orvane::script::rhai {

std::string position_text(Position pos) {
  if (pos.none()) return "none";
  if (pos.column == 0) return "line " + std::to_string(pos.line);
  return "line " + std::to_string(pos.line) + ", position " + std::to_string(pos.column);
}

std::string ParseError::to_string() const {
  if (pos.none()) return message;
  return message + " (" + position_text(pos) + ")";
}

namespace {

// The unit is passed in the singular and gets its "s" here. Length 3 and index 5 give "Array index
// 5 out of bounds: only 3 elements in array"; lengths 0 and 1 have wordings of their own.
std::string bounds_text(std::string_view what, std::string_view unit, std::string_view container,
                        std::int64_t length, std::int64_t index) {
  std::string head = std::string(what) + " index " + std::to_string(index) + " out of bounds: ";
  if (length == 0) return head + std::string(container) + " is empty";
  if (length == 1) return head + "only 1 " + std::string(unit) + " in " + std::string(container);
  return head + "only " + std::to_string(length) + " " + std::string(unit) + "s in " +
         std::string(container);
}

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case ErrorKind::Parsing: return name;
    case ErrorKind::VariableNotFound: return "Variable not found: " + base::text_in_message(name);
    case ErrorKind::PropertyNotFound: return "Property not found: " + base::text_in_message(name);
    case ErrorKind::FunctionNotFound: return "Function not found: " + name;
    case ErrorKind::ModuleNotFound: return "Module not found: " + base::text_in_message(name);
    case ErrorKind::InFunctionCall: {
      // to_string() keeps the inner error's own position, so nested calls read from the innermost
      // failure outwards, one line for each call.
      const std::string inner_text = inner ? inner->to_string() : std::string();
      if (name.starts_with("anon$")) return inner_text + "\nin closure call";
      return inner_text + "\nin call to function '" + base::text_in_message(name) + "'";
    }
    case ErrorKind::Runtime: {
      // An empty string or unit carries nothing to show, so the colon is left off.
      const Dynamic& v = value.flat();
      if (v.is_unit() || (v.is(Type::String) && v.as_string().empty())) return "Runtime error";
      return "Runtime error: " + to_display(v);
    }
    case ErrorKind::AssignmentToConstant: return "Cannot modify constant: " + base::text_in_message(name);
    case ErrorKind::MismatchOutputType:
      return "Output type incorrect: " + name + " (expecting " + detail + ")";
    case ErrorKind::MismatchDataType:
      return "Data type incorrect: " + name + " (expecting " + detail + ")";
    case ErrorKind::Arithmetic: return name.empty() ? "Arithmetic error" : name;
    case ErrorKind::ArrayBounds: return bounds_text("Array", "element", "array", bounds.length, bounds.index);
    case ErrorKind::StringBounds:
      return bounds_text("String", "character", "string", bounds.length, bounds.index);
    case ErrorKind::BitFieldBounds:
      return "Bit-field index " + std::to_string(bounds.index) + " out of bounds: only " +
             std::to_string(bounds.length) + " bits in bit-field";
    case ErrorKind::DataTooLarge: return name + " too large";
    case ErrorKind::TooManyOperations: return "Too many operations";
    case ErrorKind::StackOverflow: return "Stack overflow";
    case ErrorKind::TooManyVariables: return "Too many variables defined";
    case ErrorKind::IndexingType: return "Indexer unavailable: " + name;
    case ErrorKind::UnboundThis: return "'this' not bound";
    case ErrorKind::ForLoop: return "For loop expects iterable type";
    case ErrorKind::Terminated: return "Script terminated";
    case ErrorKind::DotExpr: return name;
    case ErrorKind::NonPureOnConstant:
      return "Non-pure method '" + base::text_in_message(name) + "' cannot be called on constant";
    case ErrorKind::OutOfMemory: return "Out of memory";
  }
  // The switch has no default and returns for every kind. A new kind needs its own case, or
  // control reaches this point, which is undefined behaviour.
  std::unreachable();
}

std::string Error::to_string() const {
  if (pos.none()) return message();
  return message() + " (" + position_text(pos) + ")";
}

// A kind not listed here can be caught by a script's try, so a new limit error has to be added to
// the list to get past it.
bool Error::is_system() const {
  switch (kind) {
    case ErrorKind::Parsing:
    case ErrorKind::DataTooLarge:
    case ErrorKind::TooManyOperations:
    case ErrorKind::StackOverflow:
    case ErrorKind::Terminated:
    case ErrorKind::OutOfMemory:
      return true;
    default:
      return false;
  }
}

Error runtime_error(std::string text) {
  Error e;
  e.kind = ErrorKind::Runtime;
  e.value = Dynamic(std::move(text));
  return e;
}

Error make_error(ErrorKind kind, Position pos, std::string name, std::string detail) {
  Error e;
  e.kind = kind;
  e.pos = pos;
  e.name = std::move(name);
  e.detail = std::move(detail);
  return e;
}

}  // namespace orvane::script::rhai
