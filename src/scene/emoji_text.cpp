#include "scene/emoji_text.h"

#include "base/picture_cluster.h"

#include "scene/emoji_paint.h"
#include "scene/text_unicode.h"

#include <unicode/uchar.h>

namespace orvane::scene {
namespace {

constexpr char32_t kEmojiPresentationSelector = 0xFE0F;

bool in_emoji_block(char32_t c) { return base::is_regional_indicator(c) || base::in_emoji_blocks(c); }

bool is_symbol_or_dingbat(char32_t c) { return c >= 0x2600 && c <= 0x27BF; }

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0; }

// Whether `c`, followed by the code point starting at byte `next` of `text`, is
// drawn as an emoji. Only called for c outside ASCII. Most text (letters of any
// script) has neither a design nor the property Emoji, and is told apart by one
// property lookup, without reading the next code point.
bool is_drawn_as_emoji(char32_t c, std::string_view text, std::size_t next) {
  if (in_emoji_block(c) || has_emoji_design(c)) return true;
  const bool symbol = is_symbol_or_dingbat(c);
  if (!symbol && !has(c, UCHAR_EMOJI)) return false;  // Emoji_Presentation implies Emoji
  if (has(c, UCHAR_EMOJI_PRESENTATION)) return true;
  if (next >= text.size() || next_code_point(text, next) != kEmojiPresentationSelector) return false;
  return symbol || u_isalnum(static_cast<UChar32>(c)) == 0;
}

// U+FE0F then U+20E3 (combining enclosing keycap), in UTF-8.
constexpr std::string_view kEmojiKeycap = "\xEF\xB8\x8F\xE2\x83\xA3";

}  // namespace

bool has_emoji_code_point(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // ASCII holds no emoji but a keycap's base
      if (base::is_keycap_base(static_cast<unsigned char>(text[i])) && text.substr(i + 1).starts_with(kEmojiKeycap)) return true;
      ++i;
      continue;
    }
    const char32_t c = next_code_point(text, i);
    if (is_drawn_as_emoji(c, text, i)) return true;
  }
  return false;
}

bool has_emoji_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const char32_t c = next_code_point(text, i);
    if ((has(c, UCHAR_EMOJI) || has(c, UCHAR_EMOJI_COMPONENT)) && !has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      return true;
    }
  }
  return false;
}

std::size_t text_before_emoji(std::string_view cluster) {
  for (std::size_t i = 0; i < cluster.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(cluster, i);
    if (has(c, UCHAR_EMOJI) || has(c, UCHAR_EMOJI_COMPONENT) || in_emoji_block(c) || has_emoji_design(c)) {
      return start;
    }
  }
  return 0;
}

}  // namespace orvane::scene
