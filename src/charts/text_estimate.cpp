#include "charts/text_estimate.h"

#include "base/picture_cluster.h"

namespace orvane::charts {

namespace {

bool continues_utf8(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// picture_length, quick where no picture can start: inside a character, or at an
// ASCII character whose next byte does not start U+FE0F or U+20E3 (a keycap).
std::size_t picture_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (continues_utf8(c)) return 0;
  if (static_cast<unsigned char>(c) < 0x80 &&
      (i + 1 >= text.size() || (text[i + 1] != '\xEF' && text[i + 1] != '\xE2'))) {
    return 0;
  }
  return base::picture_length(text, i);
}

}  // namespace

DrawnCount count_drawn(std::string_view text) {
  DrawnCount count;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = picture_at(text, i); n > 0) {
      ++count.pictures;
      i += n;
      continue;
    }
    if (!continues_utf8(text[i])) ++count.characters;
    ++count.bytes;
    ++i;
  }
  return count;
}

float estimated_width(std::string_view text, float size, float em) {
  const DrawnCount count = count_drawn(text);
  return static_cast<float>(count.characters) * size * em +
         static_cast<float>(count.pictures) * size * kPictureEm;
}

float byte_width_estimate(std::string_view text, float per_byte, float per_picture) {
  const DrawnCount count = count_drawn(text);
  return per_byte * static_cast<float>(count.bytes) + per_picture * static_cast<float>(count.pictures);
}

float semibold_text_width(std::string_view text, float size) {
  constexpr std::string_view kNarrow = " .,:;'!|ijlI";
  constexpr std::string_view kWide = "mwMW";
  float em = 0.15f;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (const std::size_t n = picture_at(text, i); n > 0) {
      em += 1.1f;
      i += n;
      continue;
    }
    ++i;
    if (continues_utf8(c)) continue;  // continues a character
    if (b >= 0xE0) {
      em += 1.1f;
    } else if (b >= 0x80) {
      em += 0.72f;
    } else if (kNarrow.find(c) != std::string_view::npos) {
      em += 0.3f;
    } else if (kWide.find(c) != std::string_view::npos) {
      em += 1.0f;
    } else if (c >= 'A' && c <= 'Z') {
      em += 0.72f;
    } else {
      em += 0.62f;
    }
  }
  return em * size;
}

}  // namespace orvane::charts
