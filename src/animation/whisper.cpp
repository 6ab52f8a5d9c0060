#include "animation/whisper.h"

#include <cmath>
#include <iterator>

#include "base/json_record.h"
#include "base/saturating.h"
#include "base/strict_json.h"
#include "model/white_space.h"
#include "scene/text_unicode.h"

namespace orvane::animation {
namespace {

using base::FieldNeed;

// Records are objects of their fields (unknown keys ignored, no key twice) or
// arrays of exactly their fields in order. A value that does not fit its field
// makes the record, and so the whole shape being tried, invalid.
struct WhisperReaders : base::JsonReaders<WhisperReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = true;
  static constexpr base::RepeatedKeys kRepeatedKeys = base::RepeatedKeys::Any;
};

// Every field may be absent from an object, but a positional form holds all of them.
template <auto Member>
constexpr auto field(std::string_view key) {
  return base::record_field<WhisperReaders, Member>(key, FieldNeed::RequiredPositionally);
}

}  // namespace

// The records, found beside them by the shared reader.

constexpr auto kWord = base::record_shape<WhisperWord>(
    "WhisperWord", field<&WhisperWord::word>("word"), field<&WhisperWord::text>("text"),
    field<&WhisperWord::start>("start"), field<&WhisperWord::end>("end"));
static constexpr const auto& shape_of(const WhisperWord&) { return kWord; }

constexpr auto kSegment = base::record_shape<WhisperSegment>(
    "WhisperSegment", field<&WhisperSegment::words>("words"), field<&WhisperSegment::text>("text"),
    field<&WhisperSegment::start>("start"), field<&WhisperSegment::end>("end"));
static constexpr const auto& shape_of(const WhisperSegment&) { return kSegment; }

namespace {

// {"segments": [...]}, or [[...]]; the segments are required and never null.
struct WhisperVerboseResponse {
  std::vector<WhisperSegment> segments;
};

constexpr auto kVerboseResponse = base::record_shape<WhisperVerboseResponse>(
    "WhisperVerboseResponse",
    base::record_field<WhisperReaders, &WhisperVerboseResponse::segments>("segments", FieldNeed::Required));
constexpr const auto& shape_of(const WhisperVerboseResponse&) { return kVerboseResponse; }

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
    if (base::reads<WhisperReaders>(*value, words)) {
      std::vector<WordToken> tokens = whisper_words_to_tokens(words);
      if (!tokens.empty()) return tokens;
    }
    WhisperVerboseResponse response;
    if (base::reads<WhisperReaders>(*value, response)) {
      std::vector<WordToken> tokens = segment_tokens(response.segments);
      if (!tokens.empty()) return tokens;
    }
    std::vector<WhisperSegment> segments;
    if (base::reads<WhisperReaders>(*value, segments)) {
      std::vector<WordToken> tokens = segment_tokens(segments);
      if (!tokens.empty()) return tokens;
    }
  }
  return std::unexpected(
      WhisperError{WhisperError::Kind::Json, std::string(kUnrecognizedWhisperSchema)});
}

}  // namespace orvane::animation
