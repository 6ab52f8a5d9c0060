#include "base/utf8_text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace orvane::base {

namespace {

// Calls visit(begin, end, valid) for each sequence of `bytes` in order, each
// ill-formed maximal subpart being one invalid sequence, until visit returns
// false.
template <class Visit>
void walk_sequences(std::string_view bytes, Visit visit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto size = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < size) {
    const std::int32_t begin = at;
    UChar32 c = 0;
    U8_NEXT(data, at, size, c);
    if (!visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(at), c >= 0)) return;
  }
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  if (!first_invalid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  walk_sequences(bytes, [&](std::size_t begin, std::size_t end, bool valid) {
    if (valid) {
      out.append(bytes.substr(begin, end - begin));
    } else {
      out += "\xEF\xBF\xBD";
    }
    return true;
  });
  return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::optional<std::size_t> invalid;
  walk_sequences(bytes, [&](std::size_t begin, std::size_t, bool valid) {
    if (!valid) invalid = begin;
    return valid;
  });
  return invalid;
}

std::optional<std::string> describe_invalid_utf8(std::string_view bytes) {
  const auto invalid = first_invalid_utf8(bytes);
  if (!invalid) return std::nullopt;
  return "invalid utf-8 sequence from index " + std::to_string(*invalid);
}

}  // namespace orvane::base
