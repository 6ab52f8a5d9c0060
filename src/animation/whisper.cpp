#include "animation/whisper.h"

#include <array>
#include <cmath>
#include <iterator>

#include "base/saturating.h"
#include "base/strict_json.h"
#include "model/white_space.h"
#include "scene/text_unicode.h"

namespace orvane::animation {
namespace {

using base::JsonKind;
using base::JsonValue;

// Each reader answers false when the value does not fit its field, which makes
// the enclosing record, and so the whole shape being tried, invalid.

bool read_string(const JsonValue& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (value.kind() != JsonKind::String) return false;
  out = value.string();
  return true;
}

// Integers and decimals alike; a number written as a string does not fit.
bool read_number(const JsonValue& value, std::optional<double>& out) {
  if (value.is_null()) return true;
  if (!value.is_number()) return false;
  out = value.number();
  return true;
}

// A record is an object of its fields (unknown keys ignored, no key twice) or an
// array of exactly its fields in order. `read_field(index, value)` reads one.
template <std::size_t N, typename ReadField>
bool read_record(const JsonValue& value, const std::array<std::string_view, N>& keys,
                 ReadField read_field) {
  if (value.kind() == JsonKind::Array) {
    const auto elements = value.elements();
    if (elements.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!read_field(i, elements[i])) return false;
    }
    return true;
  }
  if (value.kind() != JsonKind::Object || value.first_repeated_member() != nullptr) return false;
  for (const base::JsonMember& member : value.members()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key == keys[i] && !read_field(i, member.value)) return false;
    }
  }
  return true;
}

template <typename Record, typename ReadRecord>
bool read_list(const JsonValue& value, std::vector<Record>& out, ReadRecord read_one) {
  if (value.kind() != JsonKind::Array) return false;
  out.clear();
  out.reserve(value.elements().size());
  for (const JsonValue& element : value.elements()) {
    Record record;
    if (!read_one(element, record)) return false;
    out.push_back(std::move(record));
  }
  return true;
}

bool read_word(const JsonValue& value, WhisperWord& out) {
  static constexpr std::array<std::string_view, 4> kKeys{"word", "text", "start", "end"};
  return read_record(value, kKeys, [&](std::size_t field, const JsonValue& v) {
    switch (field) {
      case 0: return read_string(v, out.word);
      case 1: return read_string(v, out.text);
      case 2: return read_number(v, out.start);
      default: return read_number(v, out.end);
    }
  });
}

bool read_segment(const JsonValue& value, WhisperSegment& out) {
  static constexpr std::array<std::string_view, 4> kKeys{"words", "text", "start", "end"};
  return read_record(value, kKeys, [&](std::size_t field, const JsonValue& v) {
    switch (field) {
      case 0: {
        if (v.is_null()) return true;
        std::vector<WhisperWord> words;
        if (!read_list(v, words, read_word)) return false;
        out.words = std::move(words);
        return true;
      }
      case 1: return read_string(v, out.text);
      case 2: return read_number(v, out.start);
      default: return read_number(v, out.end);
    }
  });
}

// {"segments": [...]}, or [[...]]; the segments are required and never null.
bool read_verbose_response(const JsonValue& value, std::vector<WhisperSegment>& out) {
  static constexpr std::array<std::string_view, 1> kKeys{"segments"};
  bool found = false;
  const bool read = read_record(value, kKeys, [&](std::size_t, const JsonValue& v) {
    found = true;
    return read_list(v, out, read_segment);
  });
  return read && found;
}

std::vector<WordToken> segment_tokens(const std::vector<WhisperSegment>& segments) {
  std::vector<WordToken> tokens;
  for (const WhisperSegment& segment : segments) {
    std::vector<WordToken> more;
    if (segment.words) {
      more = whisper_words_to_tokens(*segment.words);
    } else if (segment.text && segment.start && segment.end) {
      more = segment_to_word_tokens(*segment.text, *segment.start, *segment.end);
    }
    std::move(more.begin(), more.end(), std::back_inserter(tokens));
  }
  return tokens;
}

}  // namespace

std::vector<WordToken> whisper_words_to_tokens(std::span<const WhisperWord> words) {
  std::vector<WordToken> tokens;
  for (const WhisperWord& record : words) {
    std::string_view raw;
    if (record.word) {
      raw = *record.word;
    } else if (record.text) {
      raw = *record.text;
    }
    const std::string_view text = model::trim_white_space(raw);
    if (text.empty()) continue;
    // fmax ignores a NaN operand: a NaN start reads as 0, a NaN end as the start.
    const double start = std::fmax(record.start.value_or(0.0), 0.0);
    const double end = std::fmax(record.end.value_or(start + 0.3), start);
    tokens.push_back({std::string(text), base::round_saturating<std::uint64_t>(start * 1000.0),
                      base::round_saturating<std::uint64_t>(end * 1000.0)});
  }
  return tokens;
}

std::expected<std::vector<WordToken>, WhisperError> parse_whisper_words(std::string_view json) {
  const std::string_view trimmed = model::trim_white_space(json);
  if (trimmed.empty()) return std::unexpected(WhisperError{WhisperError::Kind::EmptyTranscription, {}});
  // The reader's own error text is never shown: a text that is not JSON is
  // simply a shape that no attempt recognises.
  const auto value = base::read_json(trimmed);
  if (value) {
    std::vector<WhisperWord> words;
    if (read_list(*value, words, read_word)) {
      std::vector<WordToken> tokens = whisper_words_to_tokens(words);
      if (!tokens.empty()) return tokens;
    }
    std::vector<WhisperSegment> segments;
    if (read_verbose_response(*value, segments)) {
      std::vector<WordToken> tokens = segment_tokens(segments);
      if (!tokens.empty()) return tokens;
    }
    if (read_list(*value, segments, read_segment)) {
      std::vector<WordToken> tokens = segment_tokens(segments);
      if (!tokens.empty()) return tokens;
    }
  }
  return std::unexpected(
      WhisperError{WhisperError::Kind::Json, std::string(kUnrecognizedWhisperSchema)});
}

}  // namespace orvane::animation
