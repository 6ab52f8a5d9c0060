#include "script/d3_error.h"

#include "base/unreachable.h"

namespace orvane::script {

std::string message(const D3Error& error) {
  switch (error.kind) {
    case D3Error::Kind::QuickJs: return "QuickJS execution error: " + error.text;
    case D3Error::Kind::Svg: return "SVG parsing error: " + error.text;
    case D3Error::Kind::Json: return "JSON serialization error: " + error.text;
  }
  base::unreachable();
}

}  // namespace orvane::script
