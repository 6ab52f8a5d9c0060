#include "base/case_mapping.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvane::base {

namespace {

// ICU counts in 32-bit UTF-16 units, and a piece's UTF-16 copy and its mapping
// are held at once: long text is mapped in pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Where the piece starting at `from` ends. Preferably right after an ASCII
// character that is neither cased nor case-ignorable (not a letter, not one of
// ' . : ^ `), so that the one mapping that looks at its neighbours, capital
// sigma at the end of a word, sees the same context as in the whole text; else
// at a code point boundary.
std::size_t piece_end(std::string_view text, std::size_t from) {
  if (text.size() - from <= kPieceBytes) return text.size();
  const std::size_t limit = from + kPieceBytes;
  for (std::size_t i = limit; i > limit - kPieceBytes / 2; --i) {
    const auto c = static_cast<unsigned char>(text[i - 1]);
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (c < 0x80 && !letter && std::string_view("'.:^`").find(static_cast<char>(c)) == std::string_view::npos)
      return i;
  }
  for (std::size_t i = limit; i > limit - 4; --i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return i;
  return limit;  // ill-formed there either way
}

template <typename MapPiece>
std::string map_case(std::string_view text, char first, char last, MapPiece map_piece) {
  std::string out;
  if (is_ascii(text)) {
    out.assign(text);
    for (char& c : out)
      if (c >= first && c <= last) c = static_cast<char>(c ^ 0x20);
    return out;
  }
  out.reserve(text.size());
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = piece_end(text, from);
    icu::UnicodeString piece = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data() + from, static_cast<std::int32_t>(end - from)));
    map_piece(piece);
    piece.toUTF8String(out);
    from = end;
  }
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  return map_case(text, 'A', 'Z', [](icu::UnicodeString& piece) { piece.toLower(icu::Locale::getRoot()); });
}

std::string unicode_upper(std::string_view text) {
  return map_case(text, 'a', 'z', [](icu::UnicodeString& piece) { piece.toUpper(icu::Locale::getRoot()); });
}

}  // namespace orvane::base
