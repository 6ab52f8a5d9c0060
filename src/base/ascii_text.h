// ASCII-only text changes that must not depend on the C locale: names of
// codecs, backends and settings compared without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// `text` with A-Z lower-cased; every other byte, non-ASCII UTF-8 included,
// unchanged.
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace orvane::base
