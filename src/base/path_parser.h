// Reading SVG path data text into absolute segments.
//
// Knows all twenty command letters, implicit repetition of a command's number
// groups, the smooth-curve reflections of S and T, exponents, and numbers run
// together as SVG allows ("10-5", "1.5.5"). The one reader of path data: the
// rasterizer (Path nodes, path clips) and the path tools both call it, afresh for
// every text; nothing is cached.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/path_segment.h"

namespace orvane::base {

// Why a text is not path data. It has no message: every caller turns it into a
// fallback of its own (the text unchanged, no box, the origin, no tangent, no
// path drawn).
struct PathError {
  enum class Kind {
    InvalidToken,   // a token where a command letter or a number is required
    UnexpectedEnd,  // the text ends while a command still needs a number
  };
  Kind kind = Kind::UnexpectedEnd;
  std::string token;  // InvalidToken: the offending token
  friend bool operator==(const PathError&, const PathError&) = default;
};

// All or nothing: the segments of the whole text, or the first error. Empty text,
// or separators only, is an empty path.
[[nodiscard]] std::expected<PathSegments, PathError> parse_path_data(std::string_view d);

// The number at `index`, moving `index` past it. Past the last token:
// UnexpectedEnd; a token that is not a number: InvalidToken with a copy of it,
// `index` unchanged.
[[nodiscard]] std::expected<double, PathError> next_path_number(std::span<const std::string> tokens,
                                                                std::size_t& index);

}  // namespace orvane::base
