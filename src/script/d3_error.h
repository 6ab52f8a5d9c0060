// D3Error: the failure of the JavaScript chart bridge behind the scene method
// d3_eval. d3_eval turns any of them into the script runtime error
// "QuickJS D3 execution error: {message}".
#pragma once

#include <cstdint>
#include <string>

namespace orvane::script {

struct D3Error {
  enum class Kind : std::uint8_t {
    QuickJs,  // the JavaScript engine's description of the failure
    Svg,      // the SVG reader's message about the markup the code returned
    Json,     // the JSON writer's error while writing the chart data
  };

  Kind kind = Kind::QuickJs;
  std::string text{};

  friend bool operator==(const D3Error&, const D3Error&) = default;
};

// "QuickJS execution error: {}", "SVG parsing error: {}" or
// "JSON serialization error: {}" around the text.
[[nodiscard]] std::string message(const D3Error& error);

}  // namespace orvane::script
