#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace orvane::base {
namespace {

JsonValue read_ok(std::string_view text) {
  auto value = read_json(text);
  EXPECT_TRUE(value.has_value()) << (value ? "" : message(value.error()));
  return value ? *value : JsonValue{};
}

TEST(StrictJson, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    JsonKind kind;
    double number;
    std::optional<std::int64_t> int64;
    std::optional<std::uint64_t> uint64;
  };
  const Case kCases[] = {
      {"0", JsonKind::Integer, 0.0, 0, 0u},
      {"1", JsonKind::Integer, 1.0, 1, 1u},
      {"-7", JsonKind::Integer, -7.0, -7, std::nullopt},
      {"1.0", JsonKind::Float, 1.0, std::nullopt, std::nullopt},
      {"1e2", JsonKind::Float, 100.0, std::nullopt, std::nullopt},
      {"-0.25E-1", JsonKind::Float, -0.025, std::nullopt, std::nullopt},
      {"9223372036854775807", JsonKind::Integer, 9223372036854775807.0, INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", JsonKind::Integer, 9223372036854775808.0, std::nullopt,
       9223372036854775808u},
      {"-9223372036854775808", JsonKind::Integer, -9223372036854775808.0, INT64_MIN, std::nullopt},
      {"18446744073709551615", JsonKind::Integer, 18446744073709551615.0, std::nullopt, UINT64_MAX},
      // Beyond both 64-bit ranges an integer literal is read as a float.
      {"18446744073709551616", JsonKind::Float, 18446744073709551616.0, std::nullopt, std::nullopt},
      {"-9223372036854775809", JsonKind::Float, -9223372036854775809.0, std::nullopt, std::nullopt},
      {"1e-400", JsonKind::Float, 0.0, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const JsonValue value = read_ok(c.text);
    EXPECT_EQ(value.kind(), c.kind);
    EXPECT_TRUE(value.is_number());
    EXPECT_EQ(value.number(), c.number);
    EXPECT_EQ(value.int64(), c.int64);
    EXPECT_EQ(value.uint64(), c.uint64);
  }
}

TEST(StrictJson, NegativeZeroIsAnIntegerWithASignedNumber) {
  const JsonValue value = read_ok("-0");
  EXPECT_EQ(value.kind(), JsonKind::Integer);
  EXPECT_EQ(value.int64(), 0);
  EXPECT_EQ(value.uint64(), 0u);
  EXPECT_TRUE(std::signbit(*value.number()));
}

TEST(StrictJson, LiteralsAndStrings) {
  EXPECT_EQ(read_ok("null").kind(), JsonKind::Null);
  EXPECT_TRUE(read_ok(" true ").boolean());
  const JsonValue no = read_ok("false");
  EXPECT_EQ(no.kind(), JsonKind::Boolean);
  EXPECT_FALSE(no.boolean());

  struct Case {
    const char* text;
    std::string decoded;
  };
  const Case kCases[] = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const JsonValue value = read_ok(c.text);
    EXPECT_EQ(value.kind(), JsonKind::String);
    EXPECT_EQ(value.string(), c.decoded);
  }
}

TEST(StrictJson, ObjectsKeepEveryMemberInOrder) {
  const JsonValue value = read_ok("{\"a\": 1,\n \"b\": [true, null],\n \"a\": \"x\"}");
  ASSERT_EQ(value.kind(), JsonKind::Object);
  const auto members = value.members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[1].key, "b");
  EXPECT_EQ(members[2].key, "a");
  EXPECT_EQ(members[1].value.elements().size(), 2u);

  // find() answers the first member; the repeat is reported with its place.
  ASSERT_NE(value.find("a"), nullptr);
  EXPECT_EQ(value.find("a")->int64(), 1);
  EXPECT_EQ(value.find("missing"), nullptr);
  const JsonMember* repeated = value.first_repeated_member();
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(repeated->key_position, (JsonPosition{3, 2}));
  EXPECT_EQ(repeated->value.string(), "x");

  EXPECT_EQ(read_ok(R"({"a": 1, "A": 2})").first_repeated_member(), nullptr);
  EXPECT_EQ(read_ok("[1]").find("a"), nullptr);
  EXPECT_TRUE(read_ok("[]").elements().empty());
  EXPECT_TRUE(read_ok("{}").members().empty());
}

TEST(StrictJson, ValuesKnowWhereTheyStand) {
  const JsonValue value = read_ok("[\n  1,\n\t{\"k\": 2.5}]");
  ASSERT_EQ(value.elements().size(), 2u);
  EXPECT_EQ(value.position(), (JsonPosition{1, 1}));
  EXPECT_EQ(value.elements()[0].position(), (JsonPosition{2, 3}));
  EXPECT_EQ(value.elements()[1].position(), (JsonPosition{3, 2}));
  EXPECT_EQ(value.elements()[1].members()[0].value.position(), (JsonPosition{3, 8}));
}

TEST(StrictJson, ErrorsSayWhatAndWhere) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud83d\\", "EOF while parsing a string at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"nulL", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,\n}", "trailing comma at line 2 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800x\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[1e999]", "number out of range at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto value = read_json(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(message(value.error()), c.message);
  }
}

TEST(StrictJson, NestingIsBounded) {
  const std::string deepest = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(read_json(deepest).has_value());

  auto value = read_json(std::string(kJsonMaxDepth, '[') + "{\"a\":1}" + std::string(kJsonMaxDepth, ']'));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(message(value.error()), "recursion limit exceeded at line 1 column 129");

  // A long run of openers is refused at the limit, not when the stack runs out.
  auto runaway = read_json(std::string(1'000'000, '['));
  ASSERT_FALSE(runaway.has_value());
  EXPECT_EQ(runaway.error().kind, JsonErrorKind::DepthLimitExceeded);
}

TEST(StrictJson, NestingLimitCanBeLowered) {
  EXPECT_TRUE(read_json(std::string(3, '[') + std::string(3, ']'), 3).has_value());
  auto deeper = read_json("[[[{}]]]", 3);
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(message(deeper.error()), "recursion limit exceeded at line 1 column 4");
}

}  // namespace
}  // namespace orvane::base
