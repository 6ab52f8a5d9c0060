// How an error quotes text that can be megabytes long: a media source (image,
// SVG, GIF, Lottie, video, audio or font) given as a data URI, or a piece of
// script or JSON text (a token, a name). A message quotes only its start and
// its size; a path is quoted whole. Used by every message of the media caches,
// the asset sandbox, font loading and image drawing that names a source, and
// by the script engine's messages that quote script text. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::base {

// The characters of a data URI, or of quoted script text, that a message keeps.
inline constexpr std::size_t kDataUriCharactersInMessages = 48;

// `text` as a message quotes it: whole when it has at most 48 characters,
// otherwise its first 48 characters followed by "... (N bytes)", N the byte
// length of `text`. A character is a Unicode scalar value (an ill-formed UTF-8
// sequence counts as one), so the cut never splits a sequence.
[[nodiscard]] std::string text_in_message(std::string_view text);

// `source` as a message names it. A data URI (its text trimmed of White_Space
// begins with "data:") of more than 48 characters is quoted as
// text_in_message() quotes the trimmed URI (N is then the byte length of the
// trimmed URI, which is the text the image cache keys it by). Anything else, a
// data URI of at most 48 characters and every path included, is returned
// whole, exactly as given.
[[nodiscard]] std::string source_in_message(std::string_view source);

}  // namespace orvane::base
