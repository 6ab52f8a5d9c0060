#include "scene/bidi_runs.h"

#include "scene/text_unicode.h"

#include <unicode/ubidi.h>
#include <unicode/utf16.h>

#include <memory>

namespace orvane::scene {
namespace {

struct BidiClose {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiClose>;

// The blocks whose characters call for the bidirectional analysis.
bool needs_bidi(char32_t c) {
  return (c >= 0x0590 && c <= 0x07BF) ||  // Hebrew, Arabic, Syriac, Arabic Supplement, Thaana
         (c >= 0x08A0 && c <= 0x08FF) ||  // Arabic Extended-A
         (c >= 0xFB1D && c <= 0xFDFF) ||  // Hebrew and Arabic presentation forms (A)
         (c >= 0xFE70 && c <= 0xFEFF);    // Arabic Presentation Forms-B
}

bool any_needs_bidi(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (needs_bidi(next_code_point(text, i))) return true;
  }
  return false;
}

}  // namespace

std::vector<DirectionalRun> split_bidi_runs(std::string_view text) {
  std::vector<DirectionalRun> runs;
  if (text.empty()) return runs;
  if (!any_needs_bidi(text)) {
    runs.push_back({0, text.size(), 0, false});
    return runs;
  }

  // ICU works in UTF-16; byte_at[k] is the byte offset of UTF-16 unit k (and of
  // the end at k = length).
  std::u16string utf16;
  std::vector<std::size_t> byte_at;
  utf16.reserve(text.size());
  byte_at.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    byte_at.push_back(start);
    if (c > 0xFFFF) {
      utf16.push_back(static_cast<char16_t>(U16_LEAD(c)));
      utf16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
      byte_at.push_back(start);
    } else {
      utf16.push_back(static_cast<char16_t>(c));
    }
  }
  byte_at.push_back(text.size());

  UErrorCode status = U_ZERO_ERROR;
  BidiPtr para(ubidi_open());
  BidiPtr line(ubidi_open());
  ubidi_setPara(para.get(), reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                UBIDI_DEFAULT_LTR, nullptr, &status);
  if (U_FAILURE(status)) {
    runs.push_back({0, text.size(), 0, false});
    return runs;
  }
  const int32_t paragraphs = ubidi_countParagraphs(para.get());
  for (int32_t p = 0; p < paragraphs; ++p) {
    int32_t para_start = 0, para_limit = 0;
    ubidi_getParagraphByIndex(para.get(), p, &para_start, &para_limit, nullptr, &status);
    ubidi_setLine(para.get(), para_start, para_limit, line.get(), &status);
    if (U_FAILURE(status)) break;
    const int32_t count = ubidi_countRuns(line.get(), &status);
    for (int32_t r = 0; r < count && U_SUCCESS(status); ++r) {
      int32_t logical_start = 0, length = 0;
      ubidi_getVisualRun(line.get(), r, &logical_start, &length);
      const UBiDiLevel level = ubidi_getLevelAt(line.get(), logical_start);
      const auto start = static_cast<std::size_t>(para_start + logical_start);
      runs.push_back({byte_at[start], byte_at[start + static_cast<std::size_t>(length)], level, (level & 1) != 0});
    }
  }
  return runs;
}

}  // namespace orvane::scene
