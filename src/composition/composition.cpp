#include "composition/composition.h"

#include <utility>

#include "base/debug_text.h"

namespace orvane::composition {

std::string message(const CompositionError& error) {
  switch (error.kind) {
    case CompositionError::Kind::Render:
      return "Failed to render frame " + std::to_string(error.frame) + ": " + error.reason;
    case CompositionError::Kind::Prepare: return "Failed to prepare composition: " + error.reason;
  }
  std::unreachable();
}

std::string debug_form(const CompositionError& error) {
  switch (error.kind) {
    case CompositionError::Kind::Render:
      return "Render { frame: " + std::to_string(error.frame) +
             ", reason: " + base::debug_quoted(error.reason) + " }";
    case CompositionError::Kind::Prepare:
      return "Prepare(" + base::debug_quoted(error.reason) + ")";
  }
  std::unreachable();
}

}  // namespace orvane::composition
