#include "base/source_text.h"

#include <optional>

#include "base/unicode_text.h"

namespace orvane::base {

namespace {

// Where the first 48 characters of `text` end, or nullopt when it has no more.
std::optional<std::size_t> cut_for_message(std::string_view text) {
  std::size_t cut = 0;
  for (std::size_t kept = 0; kept < kDataUriCharactersInMessages; ++kept) {
    if (cut == text.size()) return std::nullopt;
    (void)next_code_point(text, cut, IllFormedUtf8::kReplaceMaximalSubpart);
  }
  if (cut == text.size()) return std::nullopt;
  return cut;
}

std::string shortened(std::string_view text, std::size_t cut) {
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

std::string text_in_message(std::string_view text) {
  const std::optional<std::size_t> cut = cut_for_message(text);
  return cut ? shortened(text, *cut) : std::string(text);
}

std::string source_in_message(std::string_view source) {
  const std::string_view uri = trim_white_space(source);
  if (!uri.starts_with("data:")) return std::string(source);
  const std::optional<std::size_t> cut = cut_for_message(uri);
  return cut ? shortened(uri, *cut) : std::string(source);
}

}  // namespace orvane::base
