#include "base/debug_text.h"

namespace orvane::base {

void append_debug_escaped(std::string& out, std::string_view text, char quote) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote) {
      out.push_back('\\');
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\u{";
      if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
      out.push_back('}');
      continue;
    }
    out.push_back(c);
  }
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_debug_escaped(out, text, '"');
  out.push_back('"');
  return out;
}

}  // namespace orvane::base
