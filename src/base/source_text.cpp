#include "base/source_text.h"

#include "base/unicode_text.h"

namespace orvane::base {

std::string source_in_message(std::string_view source) {
  const std::string_view uri = trim_white_space(source);
  if (!uri.starts_with("data:")) return std::string(source);
  std::size_t cut = 0;
  for (std::size_t kept = 0; kept < kDataUriCharactersInMessages; ++kept) {
    if (cut == uri.size()) return std::string(source);
    (void)next_code_point(uri, cut, IllFormedUtf8::kReplaceMaximalSubpart);
  }
  if (cut == uri.size()) return std::string(source);
  return std::string(uri.substr(0, cut)) + "... (" + std::to_string(uri.size()) + " bytes)";
}

}  // namespace orvane::base
