// Whisper transcription JSON read into caption word tokens.
//
// Speech-to-text tools of the Whisper family write either a verbose response
// with timed segments (optionally with per-word timings) or a plain list of timed
// words. parse_whisper_words tries the accepted shapes in turn and reports one
// fixed error when none yields a word; no JSON reader's own message reaches the
// caller. Records are read strictly: a key given twice, or a value of the wrong
// JSON type (a number written as a string), makes the record, and so the shape
// being tried, invalid. Caller: the module's parse_whisper.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "animation/caption.h"

namespace orvane::animation {

// One timed word. Absent and JSON null fields are nullopt.
struct WhisperWord {
  std::optional<std::string> word;  // preferred when present
  std::optional<std::string> text;  // used when `word` is absent
  std::optional<double> start;      // [in seconds]
  std::optional<double> end;        // [in seconds]
};

// One timed segment, with or without per-word timings.
struct WhisperSegment {
  std::optional<std::vector<WhisperWord>> words;
  std::optional<std::string> text;
  std::optional<double> start;  // [in seconds]
  std::optional<double> end;    // [in seconds]
};

// "Unrecognized Whisper JSON schema. Expected verbose segments or list of word objects."
inline constexpr std::string_view kUnrecognizedWhisperSchema =
    "Unrecognized Whisper JSON schema. Expected verbose segments or list of word objects.";

// The tokens of the first shape that reads and yields a word: a list of words, a
// verbose response ({"segments": [...]}), a list of segments. Blank text:
// EmptyTranscription; no shape with a word: Json with kUnrecognizedWhisperSchema.
[[nodiscard]] std::expected<std::vector<WordToken>, WhisperError> parse_whisper_words(
    std::string_view json);

// One token per record with a non-blank word (trimmed): start raised to 0, a
// missing end 0.3 s after the start, an end before the start raised to it.
[[nodiscard]] std::vector<WordToken> whisper_words_to_tokens(std::span<const WhisperWord> words);

}  // namespace orvane::animation
