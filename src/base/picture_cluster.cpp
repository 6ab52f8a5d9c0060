#include "base/picture_cluster.h"

#include <unicode/uchar.h>

#include "base/unicode_text.h"

namespace orvane::base {

namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;

// Emoji that are pictures whatever follows them: the emoji blocks, and what
// Unicode shows as emoji by default.
bool is_picture_by_itself(char32_t c) {
  return in_emoji_blocks(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) != 0;
}

// Joins the picture before it: a selector, the keycap mark, a skin tone, a tag.
bool extends_picture(char32_t c) {
  return c == kEmojiSelector || c == kKeycap || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

struct Reader {
  std::string_view text;
  std::size_t at;
  [[nodiscard]] bool done() const { return at >= text.size(); }
  [[nodiscard]] char32_t peek() const {
    std::size_t i = at;
    return next_code_point(text, i, IllFormedUtf8::kReplaceEachByte);
  }
  char32_t take() { return next_code_point(text, at, IllFormedUtf8::kReplaceEachByte); }
};

}  // namespace

std::size_t picture_length(std::string_view text, std::size_t i) {
  Reader r{text, i};
  const char32_t first = r.take();
  if (is_keycap_base(first)) {
    // A keycap: the digit (# or *), U+FE0F if asked, then U+20E3.
    if (!r.done() && r.peek() == kEmojiSelector) r.take();
    return !r.done() && r.take() == kKeycap ? r.at - i : 0;
  }
  if (first < 0x80) return 0;
  if (is_regional_indicator(first)) {
    if (!r.done() && is_regional_indicator(r.peek())) r.take();
    return r.at - i;
  }
  const bool asked = !r.done() && r.peek() == kEmojiSelector &&
                     u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI) != 0;
  if (!asked && !is_picture_by_itself(first)) return 0;
  while (!r.done()) {
    const std::size_t before = r.at;
    const char32_t c = r.take();
    if (extends_picture(c)) continue;
    if (c == kZeroWidthJoiner && !r.done() &&
        u_hasBinaryProperty(static_cast<UChar32>(r.peek()), UCHAR_EXTENDED_PICTOGRAPHIC) != 0) {
      r.take();
      continue;
    }
    r.at = before;
    break;
  }
  return r.at - i;
}

}  // namespace orvane::base
