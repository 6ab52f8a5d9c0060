#include "scene/emoji_text.h"

#include "scene/emoji_paint.h"
#include "scene/text_unicode.h"

#include <unicode/uchar.h>

namespace orvane::scene {
namespace {

constexpr char32_t kEmojiPresentationSelector = 0xFE0F;

bool in_emoji_block(char32_t c) {
  return (c >= 0x1F1E6 && c <= 0x1F1FF) ||  // regional indicators
         (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF);
}

bool is_symbol_or_dingbat(char32_t c) { return c >= 0x2600 && c <= 0x27BF; }

// Whether U+FE0F after `c` asks for its picture. Only called for c outside ASCII.
bool selector_makes_picture(char32_t c) {
  if (is_symbol_or_dingbat(c)) return true;
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_EMOJI) != 0 && u_isalnum(u) == 0;
}

// `c` followed by `next` (0 at the end of the text). ASCII is never a picture.
bool is_drawn_as_emoji(char32_t c, char32_t next) {
  if (in_emoji_block(c)) return true;
  if (has_emoji_design(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) != 0) {
    return true;
  }
  return next == kEmojiPresentationSelector && selector_makes_picture(c);
}

}  // namespace

bool has_emoji_code_point(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // ASCII holds no emoji
      ++i;
      continue;
    }
    const char32_t c = next_code_point(text, i);
    std::size_t j = i;
    const char32_t next = j < text.size() ? next_code_point(text, j) : 0;
    if (is_drawn_as_emoji(c, next)) return true;
  }
  return false;
}

}  // namespace orvane::scene
