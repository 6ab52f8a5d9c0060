// Percent-decoding of URI text (RFC 3986 section 2.1), as data URIs without
// base64 carry their payload.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// Each "%" followed by two hexadecimal digits (either case) becomes that byte;
// any other "%" and every other character, "+" included, is kept as it is.
// The result is a byte string and need not be valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace orvane::base
