// The strict JSON reader: a value tree for readers that map JSON onto typed
// records and must see what a general JSON library hides.
//
// - integers and floats stay apart (1 is an Integer, 1.0 a Float);
// - every object member is kept in document order, a repeated key included, so a
//   record reader can refuse a duplicate field;
// - every value and key knows its line and column, and every syntax error says
//   where it was found ("... at line 3 column 7").
//
// Used by the caption readers and by every other reader that must be strict; the
// lenient JSON values of the project (props, summaries) use nlohmann::json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// Where something stands in the text: line from 1, column the byte of that line
// from 1. An error at the end of the text points at its last byte (column 0 on an
// empty line).
struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

// "line {} column {}".
std::string describe(JsonPosition position);

enum class JsonKind { Null, Boolean, Integer, Float, String, Array, Object };

// "null", "boolean", "integer", "float", "string", "array", "object".
std::string_view kind_name(JsonKind kind);

struct JsonMember;

// One JSON value. Accessors for another kind return an empty or zero answer and
// never fail; ask kind() first where the kind matters.
class JsonValue {
 public:
  JsonValue() = default;  // null

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::Null; }
  bool is_number() const { return kind_ == JsonKind::Integer || kind_ == JsonKind::Float; }
  // Where the value's first byte stands.
  JsonPosition position() const { return position_; }

  bool boolean() const { return kind_ == JsonKind::Boolean && boolean_; }

  // An Integer that fits the type. An integer literal beyond both 64-bit ranges is
  // read as a Float instead.
  std::optional<std::int64_t> int64() const;
  std::optional<std::uint64_t> uint64() const;
  // An Integer or a Float as the nearest double; nullopt for other kinds.
  std::optional<double> number() const;

  // The decoded text of a String (valid UTF-8); empty for other kinds.
  const std::string& string() const { return string_; }

  // The elements of an Array; empty for other kinds.
  std::span<const JsonValue> elements() const;
  // The members of an Object in document order, repeated keys included; empty
  // for other kinds.
  std::span<const JsonMember> members() const;
  // The first member named `key`, or nullptr (also for other kinds).
  const JsonValue* find(std::string_view key) const;
  // The first member whose key an earlier member already has, or nullptr.
  const JsonMember* first_repeated_member() const;

 private:
  friend class JsonParser;

  JsonKind kind_ = JsonKind::Null;
  JsonPosition position_;
  bool boolean_ = false;
  bool negative_ = false;       // Integer: the value is -magnitude_
  std::uint64_t magnitude_ = 0;  // Integer
  double float_ = 0.0;           // Float
  std::string string_;
  std::vector<JsonValue> elements_;
  std::vector<JsonMember> members_;
};

struct JsonMember {
  std::string key;
  JsonPosition key_position;
  JsonValue value;
};

enum class JsonErrorKind {
  EofWhileParsingValue,
  EofWhileParsingString,
  EofWhileParsingArray,
  EofWhileParsingObject,
  ExpectedValue,
  ExpectedColon,
  ExpectedArrayCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  KeyMustBeAString,
  TrailingComma,
  InvalidEscape,
  InvalidUnicode,
  ControlCharacterInString,
  InvalidNumber,
  NumberOutOfRange,
  TrailingCharacters,
  DepthLimitExceeded,
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::ExpectedValue;
  JsonPosition position;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The message of an error kind alone, e.g. "expected `:`".
std::string_view error_text(JsonErrorKind kind);
// The full message: "{error_text} at line {} column {}".
std::string message(const JsonError& error);

// Arrays and objects nest at most this deep; deeper text is refused rather than
// exhausting the stack.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Reads `text` as exactly one JSON value (RFC 8259), with only JSON white space
// (space, tab, line feed, carriage return) around it. Numbers whose magnitude
// overflows a double are refused; "-0" is the Integer 0 whose number() is -0.0.
// Arrays and objects may nest `max_depth` levels (the outermost counting as the
// first); one more is DepthLimitExceeded.
[[nodiscard]] std::expected<JsonValue, JsonError> read_json(std::string_view text,
                                                            std::size_t max_depth = kJsonMaxDepth);

}  // namespace orvane::base
