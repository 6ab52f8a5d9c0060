#include "animation/caption.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "base/saturating.h"
#include "model/white_space.h"
#include "scene/text_unicode.h"

namespace orvane::animation {
namespace {

constexpr std::string_view kArrow = "-->";

// An unsigned 64-bit decimal number: one optional plus sign, then digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t begin = 0;;) {
    const std::size_t at = text.find(separator, begin);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, at - begin));
    begin = at + separator.size();
  }
}

// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_begin = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool blank = scene::is_white_space(scene::next_code_point(text, i));
    if (blank && word_begin != std::string_view::npos) {
      words.push_back(text.substr(word_begin, at - word_begin));
      word_begin = std::string_view::npos;
    } else if (!blank && word_begin == std::string_view::npos) {
      word_begin = at;
    }
  }
  if (word_begin != std::string_view::npos) words.push_back(text.substr(word_begin));
  return words;
}

// The non-empty blocks of a caption file, trimmed: CR LF is read as LF and a
// blank line (two LFs) separates blocks.
std::vector<std::string_view> caption_blocks(std::string_view text, std::string& storage) {
  storage.clear();
  storage.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    storage.push_back(text[i]);
  }
  std::vector<std::string_view> blocks;
  for (std::string_view block : split(storage, "\n\n")) {
    block = model::trim_white_space(block);
    if (!block.empty()) blocks.push_back(block);
  }
  return blocks;
}

// The lines of a block, a carriage return at a line's end dropped; not trimmed.
std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> lines = split(block, "\n");
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

bool is_arrow_line(std::string_view line) { return line.find(kArrow) != std::string_view::npos; }

// Every line that is neither a timing line nor a bare number (a cue index, or a
// caption line of digits only), joined with single spaces.
std::string cue_text(const std::vector<std::string_view>& lines) {
  std::string text;
  bool first = true;
  for (std::string_view line : lines) {
    if (is_arrow_line(line) || parse_unsigned(line)) continue;
    if (!first) text.push_back(' ');
    text.append(line);
    first = false;
  }
  return text;
}

// The two trimmed sides of a timing line, or nullopt when it has more arrows.
std::optional<std::pair<std::string_view, std::string_view>> timing_sides(std::string_view line) {
  const std::vector<std::string_view> pieces = split(line, kArrow);
  if (pieces.size() != 2) return std::nullopt;
  return std::pair{model::trim_white_space(pieces[0]), model::trim_white_space(pieces[1])};
}

// hours * 3600000 + minutes * 60000 + seconds * 1000 + milliseconds, or nullopt
// when the sum does not fit 64 bits.
std::optional<std::uint64_t> total_ms(std::uint64_t hours, std::uint64_t minutes,
                                      std::uint64_t seconds, std::uint64_t milliseconds) {
  std::uint64_t total = milliseconds;
  const std::pair<std::uint64_t, std::uint64_t> parts[] = {
      {seconds, 1000}, {minutes, 60'000}, {hours, 3'600'000}};
  for (const auto& [count, unit] : parts) {
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(count, unit, &scaled)) return std::nullopt;
    if (__builtin_add_overflow(total, scaled, &total)) return std::nullopt;
  }
  return total;
}

// The first White_Space-separated word of a timing side, or the side itself.
std::string_view first_word(std::string_view side) {
  const std::vector<std::string_view> words = split_words(side);
  return words.empty() ? side : words.front();
}

}  // namespace

std::string message(const CaptionError& error) {
  switch (error.kind) {
    case CaptionError::Kind::InvalidTimestampFormat:
      return "Invalid timestamp format '" + error.text + "'";
  }
  std::unreachable();
}

std::string message(const WhisperError& error) {
  switch (error.kind) {
    case WhisperError::Kind::Json: return "Failed to parse JSON: " + error.text;
    case WhisperError::Kind::InvalidTimestamp: return "Invalid timestamp: " + error.text;
    case WhisperError::Kind::EmptyTranscription: return "Empty transcription data";
  }
  std::unreachable();
}

std::expected<std::uint64_t, CaptionError> parse_caption_timestamp(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(CaptionError{CaptionError::Kind::InvalidTimestampFormat, std::string(text)});
  };
  std::string dotted(text);
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  const std::vector<std::string_view> fields = split(dotted, ":");
  if (fields.size() != 3) return invalid();
  const std::vector<std::string_view> seconds_fields = split(fields[2], ".");
  if (seconds_fields.size() != 2) return invalid();
  const auto hours = parse_unsigned(model::trim_white_space(fields[0]));
  const auto minutes = parse_unsigned(model::trim_white_space(fields[1]));
  const auto seconds = parse_unsigned(model::trim_white_space(seconds_fields[0]));
  const auto milliseconds = parse_unsigned(model::trim_white_space(seconds_fields[1]));
  if (!hours || !minutes || !seconds || !milliseconds) return invalid();
  const auto total = total_ms(*hours, *minutes, *seconds, *milliseconds);
  if (!total) return invalid();
  return *total;
}

std::expected<std::uint64_t, WhisperError> parse_vtt_timestamp(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(WhisperError{WhisperError::Kind::InvalidTimestamp, std::string(text)});
  };
  const std::vector<std::string_view> fields = split(model::trim_white_space(text), ":");
  if (fields.size() != 2 && fields.size() != 3) return invalid();
  const std::vector<std::string_view> seconds_fields = split(fields.back(), ".");
  if (seconds_fields.size() != 2) return invalid();
  std::optional<std::uint64_t> hours = 0;
  if (fields.size() == 3) hours = parse_unsigned(fields[0]);
  const auto minutes = parse_unsigned(fields[fields.size() - 2]);
  const auto seconds = parse_unsigned(seconds_fields[0]);
  const auto milliseconds = parse_unsigned(seconds_fields[1]);
  if (!hours || !minutes || !seconds || !milliseconds) return invalid();
  const auto total = total_ms(*hours, *minutes, *seconds, *milliseconds);
  if (!total) return invalid();
  return *total;
}

std::vector<WordToken> spread_words(std::string_view text, std::uint64_t start_ms,
                                    std::uint64_t end_ms) {
  const std::vector<std::string_view> words = split_words(text);
  std::vector<WordToken> tokens;
  if (words.empty()) return tokens;
  const std::uint64_t span = end_ms >= start_ms ? end_ms - start_ms : 0;
  const double step =
      std::max(static_cast<double>(span) / static_cast<double>(words.size()), 1.0);
  tokens.reserve(words.size());
  for (std::size_t k = 0; k < words.size(); ++k) {
    const bool last = k + 1 == words.size();
    const std::uint64_t begin =
        base::saturating_add(start_ms, base::saturating_cast<std::uint64_t>(static_cast<double>(k) * step));
    const std::uint64_t end =
        last ? end_ms
             : base::saturating_add(start_ms,
                              base::saturating_cast<std::uint64_t>(static_cast<double>(k + 1) * step));
    tokens.push_back({std::string(words[k]), begin, end});
  }
  return tokens;
}

std::vector<WordToken> segment_to_word_tokens(std::string_view text, double start_s, double end_s) {
  // fmax ignores a NaN operand, as the rules for both ends ask.
  const std::uint64_t start_ms = base::round_saturating<std::uint64_t>(std::fmax(start_s, 0.0) * 1000.0);
  const std::uint64_t end_ms = base::round_saturating<std::uint64_t>(std::fmax(end_s, start_s) * 1000.0);
  return spread_words(text, start_ms, end_ms);
}

std::expected<std::vector<WordToken>, CaptionError> parse_srt_words(std::string_view srt) {
  std::string storage;
  std::vector<WordToken> tokens;
  for (std::string_view block : caption_blocks(srt, storage)) {
    const std::vector<std::string_view> lines = block_lines(block);
    if (lines.size() < 2) continue;
    std::string_view timing;
    if (is_arrow_line(lines[0])) {
      timing = lines[0];
    } else if (is_arrow_line(lines[1])) {
      timing = lines[1];
    } else {
      continue;
    }
    const auto sides = timing_sides(timing);
    if (!sides) {
      return std::unexpected(CaptionError{CaptionError::Kind::InvalidTimestampFormat, std::string(timing)});
    }
    const auto start = parse_caption_timestamp(sides->first);
    if (!start) return std::unexpected(start.error());
    const auto end = parse_caption_timestamp(sides->second);
    if (!end) return std::unexpected(end.error());

    const std::string text = cue_text(lines);
    const std::string_view trimmed = model::trim_white_space(text);
    if (trimmed.empty()) continue;
    std::vector<WordToken> words = spread_words(trimmed, *start, *end);
    std::move(words.begin(), words.end(), std::back_inserter(tokens));
  }
  return tokens;
}

std::expected<std::vector<WordToken>, WhisperError> parse_vtt_words(std::string_view vtt) {
  std::string storage;
  std::vector<WordToken> tokens;
  for (std::string_view block : caption_blocks(vtt, storage)) {
    if (block.starts_with("WEBVTT") || block.starts_with("NOTE")) continue;
    const std::vector<std::string_view> lines = block_lines(block);
    const auto timing = std::find_if(lines.begin(), lines.end(), is_arrow_line);
    if (timing == lines.end()) continue;
    const auto sides = timing_sides(*timing);
    if (!sides) continue;
    const auto start = parse_vtt_timestamp(first_word(sides->first));
    if (!start) return std::unexpected(start.error());
    const auto end = parse_vtt_timestamp(first_word(sides->second));
    if (!end) return std::unexpected(end.error());

    std::vector<WordToken> words = segment_to_word_tokens(
        cue_text(lines), static_cast<double>(*start) / 1000.0, static_cast<double>(*end) / 1000.0);
    std::move(words.begin(), words.end(), std::back_inserter(tokens));
  }
  return tokens;
}

}  // namespace orvane::animation
