// Caption words: SubRip (SRT) and WebVTT cues read into one timed token per word.
//
// Caption-driven animation (karaoke highlighting, word-by-word reveals) needs a
// time span per word; subtitle files time whole cues, so each cue's words are
// spread evenly over its span. Everything here is a pure function of its text.
// Callers: the module's parse_srt and parse_vtt, and the Whisper reader
// (whisper.h), which shares the token, the errors and the spreading rule.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::animation {

// One word exactly as it stood in its cue (punctuation included) and its span.
struct WordToken {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  friend bool operator==(const WordToken&, const WordToken&) = default;
};

// The SRT reader's failure.
struct CaptionError {
  enum class Kind {
    InvalidTimestampFormat,  // "Invalid timestamp format '{text}'"
  };
  Kind kind = Kind::InvalidTimestampFormat;
  std::string text;  // the timing line or timestamp as it was given
  friend bool operator==(const CaptionError&, const CaptionError&) = default;
};

// The failure of the WebVTT timestamps and of the Whisper reader.
struct WhisperError {
  enum class Kind {
    Json,                // "Failed to parse JSON: {text}"
    InvalidTimestamp,    // "Invalid timestamp: {text}"
    EmptyTranscription,  // "Empty transcription data"
  };
  Kind kind = Kind::EmptyTranscription;
  std::string text;
  friend bool operator==(const WhisperError&, const WhisperError&) = default;
};

[[nodiscard]] std::string message(const CaptionError& error);
[[nodiscard]] std::string message(const WhisperError& error);

// SRT text to the words of its cues in file order. Blocks without a timing line
// in their first two lines are skipped; the first bad timing line or timestamp
// fails the whole text.
[[nodiscard]] std::expected<std::vector<WordToken>, CaptionError> parse_srt_words(std::string_view srt);

// WebVTT text to the words of its cues. The header, NOTE blocks and blocks
// without a usable timing line are skipped; cue settings after the end time are
// ignored; the first bad timestamp fails the whole text.
[[nodiscard]] std::expected<std::vector<WordToken>, WhisperError> parse_vtt_words(std::string_view vtt);

// "hours:minutes:seconds,milliseconds" (a point may stand for the comma) to
// milliseconds. Fields are unsigned decimal numbers, blanks around them allowed,
// without upper bounds; the milliseconds field is taken as written ("1,5" is
// 1005). A total beyond 64 bits is refused rather than wrapped.
[[nodiscard]] std::expected<std::uint64_t, CaptionError> parse_caption_timestamp(std::string_view text);

// "minutes:seconds.milliseconds" or "hours:minutes:seconds.milliseconds" to
// milliseconds; no comma, no blanks inside. A total beyond 64 bits is refused.
[[nodiscard]] std::expected<std::uint64_t, WhisperError> parse_vtt_timestamp(std::string_view text);

// The words of `text` (split at runs of White_Space) spread evenly over
// [start_ms, end_ms], each at least 1 ms long; the last word ends at end_ms.
[[nodiscard]] std::vector<WordToken> spread_words(std::string_view text, std::uint64_t start_ms,
                                                  std::uint64_t end_ms);

// spread_words over a span given in seconds: the start raised to 0 (NaN counts as
// 0), the end raised to the start, both rounded to whole milliseconds.
[[nodiscard]] std::vector<WordToken> segment_to_word_tokens(std::string_view text, double start_s,
                                                            double end_s);

}  // namespace orvane::animation
