#include "base/strict_json.h"

#include "base/ascii_text.h"

#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/decimal_text.h"
#include "base/utf8.h"

namespace orvane::base {

std::string describe(JsonPosition position) {
  return "line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

std::string_view kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return "boolean";
    case JsonKind::Integer: return "integer";
    case JsonKind::Float: return "float";
    case JsonKind::String: return "string";
    case JsonKind::Array: return "array";
    case JsonKind::Object: return "object";
  }
  std::unreachable();
}

std::optional<std::int64_t> JsonValue::int64() const {
  if (kind_ != JsonKind::Integer) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = 0x7FFF'FFFF'FFFF'FFFFull;
  if (!negative_) {
    if (magnitude_ > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude_);
  }
  if (magnitude_ > kMaxPositive + 1) return std::nullopt;
  // -(2^63) has no positive counterpart; negate in unsigned arithmetic.
  return static_cast<std::int64_t>(~magnitude_ + 1);
}

std::optional<std::uint64_t> JsonValue::uint64() const {
  if (kind_ != JsonKind::Integer) return std::nullopt;
  if (negative_ && magnitude_ != 0) return std::nullopt;
  return magnitude_;
}

std::optional<double> JsonValue::number() const {
  if (kind_ == JsonKind::Float) return float_;
  if (kind_ != JsonKind::Integer) return std::nullopt;
  const double magnitude = static_cast<double>(magnitude_);
  return negative_ ? -magnitude : magnitude;
}

std::span<const JsonValue> JsonValue::elements() const { return elements_; }

std::span<const JsonMember> JsonValue::members() const { return members_; }

const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

const JsonMember* JsonValue::first_repeated_member() const {
  std::unordered_set<std::string_view> seen;
  for (const JsonMember& member : members_) {
    if (!seen.insert(member.key).second) return &member;
  }
  return nullptr;
}

std::string_view error_text(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::EofWhileParsingValue: return "EOF while parsing a value";
    case JsonErrorKind::EofWhileParsingString: return "EOF while parsing a string";
    case JsonErrorKind::EofWhileParsingArray: return "EOF while parsing a list";
    case JsonErrorKind::EofWhileParsingObject: return "EOF while parsing an object";
    case JsonErrorKind::ExpectedValue: return "expected value";
    case JsonErrorKind::ExpectedColon: return "expected `:`";
    case JsonErrorKind::ExpectedArrayCommaOrEnd: return "expected `,` or `]`";
    case JsonErrorKind::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case JsonErrorKind::KeyMustBeAString: return "key must be a string";
    case JsonErrorKind::TrailingComma: return "trailing comma";
    case JsonErrorKind::InvalidEscape: return "invalid escape";
    case JsonErrorKind::InvalidUnicode: return "invalid unicode code point";
    case JsonErrorKind::ControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonErrorKind::InvalidNumber: return "invalid number";
    case JsonErrorKind::NumberOutOfRange: return "number out of range";
    case JsonErrorKind::TrailingCharacters: return "trailing characters";
    case JsonErrorKind::DepthLimitExceeded: return "recursion limit exceeded";
  }
  std::unreachable();
}

std::string message(const JsonError& error) {
  std::string text(error_text(error.kind));
  text += " at ";
  text += describe(error.position);
  return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at `pos` (Unicode 15, table 3-7), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100;
  };
  const unsigned lead = byte(0);
  unsigned low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  const unsigned second = byte(1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    const unsigned next = byte(i);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// A recursive-descent reader over the text; the first error stops it.
class JsonParser {
 public:
  JsonParser(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  std::expected<JsonValue, JsonError> run() {
    JsonValue value;
    skip_white_space();
    if (!parse_value(value, 0)) return std::unexpected(*error_);
    skip_white_space();
    if (pos_ < text_.size()) return std::unexpected(error_at(JsonErrorKind::TrailingCharacters));
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  JsonPosition here() const { return {line_, pos_ - line_start_ + 1}; }
  JsonPosition end_position() const { return {line_, text_.size() - line_start_}; }

  JsonError error_at(JsonErrorKind kind) const { return {kind, here()}; }

  bool fail(JsonErrorKind kind) {
    error_ = error_at(kind);
    return false;
  }
  bool fail_at(JsonErrorKind kind, JsonPosition position) {
    error_ = JsonError{kind, position};
    return false;
  }
  bool fail_eof(JsonErrorKind kind) { return fail_at(kind, end_position()); }

  // Only JSON white space; line feeds advance the line count.
  void skip_white_space() {
    while (!at_end()) {
      const char c = peek();
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool parse_value(JsonValue& out, std::size_t depth) {
    if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingValue);
    out.position_ = here();
    switch (peek()) {
      case 'n': return parse_literal("null", out, JsonKind::Null, false);
      case 't': return parse_literal("true", out, JsonKind::Boolean, true);
      case 'f': return parse_literal("false", out, JsonKind::Boolean, false);
      case '"':
        out.kind_ = JsonKind::String;
        return parse_string(out.string_);
      case '[': return parse_array(out, depth);
      case '{': return parse_object(out, depth);
      default: break;
    }
    if (peek() == '-' || is_digit(peek())) return parse_number(out);
    return fail(JsonErrorKind::ExpectedValue);
  }

  bool parse_literal(std::string_view word, JsonValue& out, JsonKind kind, bool flag) {
    for (char expected : word) {
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingValue);
      if (peek() != expected) return fail(JsonErrorKind::ExpectedValue);
      ++pos_;
    }
    out.kind_ = kind;
    out.boolean_ = flag;
    return true;
  }

  bool parse_number(JsonValue& out) {
    const std::size_t begin = pos_;
    const JsonPosition start = here();
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingValue);
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fail(JsonErrorKind::InvalidNumber);
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      return fail(JsonErrorKind::InvalidNumber);
    }
    const std::size_t integer_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (!read_required_digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!read_required_digits()) return false;
    }

    if (!is_float) {
      // Accumulate the magnitude; one that overflows 64 bits, or a negative one
      // beyond the signed range, falls through to the float reading below.
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (std::size_t i = begin + (negative ? 1 : 0); i < integer_end; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text_[i] - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (fits && negative && magnitude > 0x8000'0000'0000'0000ull) fits = false;
      if (fits) {
        out.kind_ = JsonKind::Integer;
        out.negative_ = negative;
        out.magnitude_ = magnitude;
        return true;
      }
    }
    const std::optional<double> value = read_decimal(text_.substr(begin, pos_ - begin));
    if (!value) return fail_at(JsonErrorKind::InvalidNumber, start);
    if (std::isinf(*value)) return fail_at(JsonErrorKind::NumberOutOfRange, start);
    out.kind_ = JsonKind::Float;
    out.float_ = *value;
    return true;
  }

  bool read_required_digits() {
    if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingValue);
    if (!is_digit(peek())) return fail(JsonErrorKind::InvalidNumber);
    while (!at_end() && is_digit(peek())) ++pos_;
    return true;
  }

  // At the opening quote; leaves the position after the closing one.
  bool parse_string(std::string& out) {
    ++pos_;
    while (true) {
      // A run of plain ASCII is copied in one piece: long strings (a frame's
      // pixels in base64) would otherwise grow byte by byte.
      std::size_t run = pos_;
      while (run < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run;
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingString);
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
        continue;
      }
      if (c < 0x20) return fail(JsonErrorKind::ControlCharacterInString);
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const std::size_t length = utf8_sequence_length(text_, pos_);
      if (length == 0) return fail(JsonErrorKind::InvalidUnicode);
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  // At the backslash.
  bool parse_escape(std::string& out) {
    ++pos_;
    if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingString);
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default:
        --pos_;
        return fail(JsonErrorKind::InvalidEscape);
    }
    const JsonPosition escape_start{line_, pos_ - line_start_ - 1};
    char32_t unit = 0;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at(JsonErrorKind::InvalidUnicode, escape_start);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed by an escaped low surrogate (RFC 8259, 7).
      constexpr std::string_view kEscape = "\\u";
      if (text_.size() - pos_ < kEscape.size() && kEscape.starts_with(text_.substr(pos_))) {
        return fail_eof(JsonErrorKind::EofWhileParsingString);
      }
      if (text_.substr(pos_, kEscape.size()) != kEscape) {
        return fail_at(JsonErrorKind::InvalidUnicode, escape_start);
      }
      pos_ += 2;
      char32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at(JsonErrorKind::InvalidUnicode, escape_start);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  bool read_hex4(char32_t& unit) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingString);
      const int digit = hex_digit_value(peek());
      if (digit < 0) return fail(JsonErrorKind::InvalidEscape);
      unit = unit * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return true;
  }

  bool enter(std::size_t& depth) {
    if (++depth > max_depth_) return fail(JsonErrorKind::DepthLimitExceeded);
    ++pos_;
    skip_white_space();
    return true;
  }

  bool parse_array(JsonValue& out, std::size_t depth) {
    out.kind_ = JsonKind::Array;
    if (!enter(depth)) return false;
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      JsonValue element;
      if (!parse_value(element, depth)) return false;
      out.elements_.push_back(std::move(element));
      skip_white_space();
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingArray);
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail(JsonErrorKind::ExpectedArrayCommaOrEnd);
      ++pos_;
      skip_white_space();
      if (!at_end() && peek() == ']') return fail(JsonErrorKind::TrailingComma);
    }
  }

  bool parse_object(JsonValue& out, std::size_t depth) {
    out.kind_ = JsonKind::Object;
    if (!enter(depth)) return false;
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingObject);
      if (peek() != '"') return fail(JsonErrorKind::KeyMustBeAString);
      JsonMember member;
      member.key_position = here();
      if (!parse_string(member.key)) return false;
      skip_white_space();
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingObject);
      if (peek() != ':') return fail(JsonErrorKind::ExpectedColon);
      ++pos_;
      skip_white_space();
      if (!parse_value(member.value, depth)) return false;
      out.members_.push_back(std::move(member));
      skip_white_space();
      if (at_end()) return fail_eof(JsonErrorKind::EofWhileParsingObject);
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail(JsonErrorKind::ExpectedObjectCommaOrEnd);
      ++pos_;
      skip_white_space();
      if (!at_end() && peek() == '}') return fail(JsonErrorKind::TrailingComma);
    }
  }

  std::string_view text_;
  std::size_t max_depth_ = kJsonMaxDepth;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the current line's first byte
  std::optional<JsonError> error_;
};

std::expected<JsonValue, JsonError> read_json(std::string_view text, std::size_t max_depth) {
  return JsonParser(text, max_depth).run();
}

}  // namespace orvane::base
