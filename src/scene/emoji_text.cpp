#include "scene/emoji_text.h"

#include "scene/emoji_paint.h"
#include "scene/text_unicode.h"

#include <unicode/uchar.h>

namespace orvane::scene {
namespace {

constexpr char32_t kEmojiPresentationSelector = 0xFE0F;

bool is_symbol_drawn_as_emoji(char32_t c, char32_t next) {
  return next == kEmojiPresentationSelector || has_emoji_design(c) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) != 0;
}

}  // namespace

bool has_emoji_code_point(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if ((c >= 0x1F1E6 && c <= 0x1F1FF) ||  // regional indicators
        (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF)) {
      return true;
    }
    if (c >= 0x2600 && c <= 0x27BF) {
      std::size_t j = i;
      const char32_t next = j < text.size() ? next_code_point(text, j) : 0;
      if (is_symbol_drawn_as_emoji(c, next)) return true;
    }
  }
  return false;
}

}  // namespace orvane::scene
