#include "scene/text_unicode.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cassert>
#include <memory>

#include "base/unicode_text.h"

namespace orvane::scene {
namespace {

struct BreakIteratorClose {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using BreakIteratorPtr = std::unique_ptr<UBreakIterator, BreakIteratorClose>;

struct UTextClose {
  void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextClose>;

// Break iterators are costly to build and not thread-safe, so each thread keeps
// its own. The root locale pins the rules: segmentation never depends on the
// process locale.
UBreakIterator* thread_iterator(UBreakIteratorType type) {
  thread_local BreakIteratorPtr character;
  thread_local BreakIteratorPtr line;
  BreakIteratorPtr& slot = type == UBRK_CHARACTER ? character : line;
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(ubrk_open(type, "root", nullptr, 0, &status));
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

// Runs `visit(offset, rule_status)` for each boundary after 0. Offsets of a UTF-8
// UText are native byte indexes.
template <typename Visit>
bool walk_boundaries(UBreakIteratorType type, std::string_view text, Visit visit) {
  UBreakIterator* it = thread_iterator(type);
  if (it == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  UTextPtr ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) return false;
  ubrk_setUText(it, ut.get(), &status);
  if (U_FAILURE(status)) return false;
  for (int32_t b = ubrk_following(it, 0); b != UBRK_DONE; b = ubrk_next(it)) {
    visit(static_cast<std::size_t>(b), ubrk_getRuleStatus(it));
  }
  // Detach the iterator from the UText before the UText goes away.
  UErrorCode ignored = U_ZERO_ERROR;
  ubrk_setText(it, nullptr, 0, &ignored);
  return true;
}

// Whether `c` belongs to the character before it rather than starting one: a
// combining mark (a mark, or any character of a non-zero combining class), or an
// invisible format character (Default_Ignorable_Code_Point: joiners, variation
// selectors, the soft hyphen), which the shaper looks past when it attaches a mark
// to its base.
bool attaches_to_base(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0 || u_getCombiningClass(u) != 0 ||
         u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) {
  assert(i < text.size());
  return base::next_code_point(text, i, base::IllFormedUtf8::kReplaceMaximalSubpart);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // Ill-formed bytes read as U+FFFD; a U+FFFD written out is well-formed.
    if (next_code_point(text, i) == U'\uFFFD' && text.substr(at, i - at) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

bool is_white_space(char32_t c) { return base::is_white_space(c); }

std::string_view trim_start_white_space(std::string_view text) { return base::trim_white_space_start(text); }

std::string_view trim_end_white_space(std::string_view text) { return base::trim_white_space_end(text); }

std::string_view without_excess_marks(std::string_view text, std::string& storage) {
  std::size_t in_a_row = 0;
  std::size_t kept_from = 0;  // the first byte not yet copied to storage
  bool shortened = false;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // ASCII holds no mark
      in_a_row = 0;
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = next_code_point(text, i);
    if (!attaches_to_base(c)) {
      in_a_row = 0;
    } else if (++in_a_row > kMaxMarksInARow) {
      if (!shortened) storage.clear();
      shortened = true;
      storage.append(text.substr(kept_from, at - kept_from));
      kept_from = i;
    }
  }
  if (!shortened) return text;
  storage.append(text.substr(kept_from));
  return storage;
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> bounds{0};
  if (text.empty()) return bounds;
  const bool ok = walk_boundaries(UBRK_CHARACTER, text, [&](std::size_t b, int32_t) { bounds.push_back(b); });
  if (!ok || bounds.back() != text.size()) {
    // Without ICU's iterator every code point is its own cluster.
    bounds.assign(1, 0);
    for (std::size_t i = 0; i < text.size();) {
      next_code_point(text, i);
      bounds.push_back(i);
    }
  }
  return bounds;
}

std::vector<LineBreakOpportunity> line_break_opportunities(std::string_view text) {
  std::vector<LineBreakOpportunity> breaks;
  if (text.empty()) return breaks;
  walk_boundaries(UBRK_LINE, text, [&](std::size_t b, int32_t status) {
    const bool hard = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT;
    breaks.push_back({b, hard || b == text.size()});
  });
  if (breaks.empty() || breaks.back().offset != text.size()) breaks.push_back({text.size(), true});
  return breaks;
}

}  // namespace orvane::scene
