// Standard library packages: script -> value (as to_debug shows it) or error text.
#include <gtest/gtest.h>

#include <string>

#include "script/rhai/engine.h"
#include "script/rhai/json.h"

namespace orvane::script::rhai {
namespace {

struct Case {
  const char* script;
  const char* expected;
};

void check(std::initializer_list<Case> cases) {
  Engine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = engine.eval(c.script);
    EXPECT_EQ(r ? engine.to_debug(*r) : r.error().to_string(), c.expected);
  }
}

TEST(StandardLibrary, Arithmetic) {
  check({
      {"abs(-5)", "5"},
      {"abs(-2.5)", "2.5"},
      {"sign(-3)", "-1"},
      {"max(2, 7)", "7"},
      {"min(2, 1.5)", "1.5"},
      {"(2.7).floor()", "2.0"},
      {"2.5.round()", "3.0"},
      {"(-2.7).int()", "-2.0"},
      {"sqrt(16.0)", "4.0"},
      {"sqrt(16)", "4.0"},
      {"2.7.to_int()", "2"},
      {"1e300.to_int()", "Integer overflow: to_int(1e300) (line 1, position 7)"},
      {"7.to_float()", "7.0"},
      {"parse_int(\"-42\")", "-42"},
      {"parse_int(\"ff\", 16)", "255"},
      {"parse_int(\"4x\")", "Error parsing integer number '4x': invalid digit found in string (line 1, position 1)"},
      {"parse_float(\"2.5\")", "2.5"},
      {"PI() > 3.14 && PI() < 3.15", "true"},
      {"is_nan(0.0 / 0.0)", "true"},
      {"atan(1.0, 1.0).to_degrees().round()", "45.0"},
      {"abs(-9223372036854775807 - 1)", "Negation overflow: --9223372036854775808 (line 1, position 1)"},
  });
}

TEST(StandardLibrary, StringsAndChars) {
  check({
      {"\"héllo\".len()", "5"},
      {"\"héllo\".bytes()", "6"},
      {"\"Hello\".to_upper()", "\"HELLO\""},
      {"let s = \"  pad  \"; s.trim(); s", "\"pad\""},
      {"\"abcabc\".index_of(\"c\")", "2"},
      {"\"abcabc\".index_of('c', 3)", "5"},
      {"\"abc\".index_of(\"z\")", "-1"},
      {"\"héllo\".sub_string(1, 3)", "\"éll\""},
      {"\"hello\".sub_string(-3)", "\"llo\""},
      {"let s = \"a-b-c\"; s.replace(\"-\", \"+\"); s", "\"a+b+c\""},
      {"\"a,b,,c\".split(\",\")", "[\"a\", \"b\", \"\", \"c\"]"},
      {"\" a  b \".split()", "[\"a\", \"b\"]"},
      {"[\"a-b\".split('-'), \"ab\".split(\"\")]", "[[\"a\", \"b\"], [\"a\", \"b\"]]"},
      {"\"abc\".chars()", "['a', 'b', 'c']"},
      {"\"abc\".contains('b') && \"abc\".starts_with(\"ab\") && \"abc\".ends_with(\"bc\")", "true"},
      {"let s = \"ab\"; s.pad(4, '.'); s", "\"ab..\""},
      {"let s = \"héllo\"; s.truncate(2); s", "\"hé\""},
      {"let s = \"abc\"; s.pop()", "'c'"},
      {"let s = \"abc\"; s.reverse(); s", "\"cba\""},
      {"let s = \"x\"; s.append(1); s.append([2]); s", "\"x1[2]\""},
      {"'a'.to_upper()", "'A'"},
      {"65.to_char()", "'A'"},
      {"'é'.to_int()", "233"},
      {"\"abc\"[3]", "String index 3 out of bounds: only 3 characters in string (line 1, position 6)"},
      {"\"\"[0]", "String index 0 out of bounds: string is empty (line 1, position 3)"},
      {"to_string(1.0) + to_debug(\"q\")", "\"1.0\\\"q\\\"\""},
  });
}

TEST(StandardLibrary, Arrays) {
  check({
      {"let a = [1, 2]; a.push(3); a.insert(0, 0); a", "[0, 1, 2, 3]"},
      {"let a = [1]; a += 2; a += [3, 4]; [a, a.len, \"héllo\".len, [].is_empty, #{}.is_empty, (2..9).start]", "[[1, 2, 3, 4], 4, 5, true, (), 2]"},
      {"let a = [1, 2, 3]; [a.pop(), a.shift(), a]", "[3, 1, [2]]"},
      {"let a = [1, 2, 3]; a.remove(1); a", "[1, 3]"},
      {"let a = [3, 1, 2]; a.sort(); a", "[1, 2, 3]"},
      {"let a = [3, 1, 2]; a.sort(|x, y| y - x); a", "[3, 2, 1]"},
      {"let a = [\"b\", \"a\"]; a.sort(); a", "[\"a\", \"b\"]"},
      {"[1, 2, 3, 4].filter(|x| x % 2 == 0)", "[2, 4]"},
      {"[1, 2, 3].map(|x, i| x * i)", "[0, 2, 6]"},
      {"[1, 2, 3].reduce(|sum, x| sum + x, 10)", "16"},
      {"[1, 2, 3].reduce(|sum, x| sum ?? 0 + x)", "1"},
      {"[1, 2, 3].reduce(|sum, x| (sum ?? 0) + x)", "6"},
      {"[1, 2, 3].some(|x| x > 2)", "true"},
      {"[1, 2, 3].all(|x| x > 2)", "false"},
      {"[1, 2, 3].find(|x| x > 1)", "2"},
      {"[1, 2, 3].index_of(|x| x == 3)", "2"},
      {"[1, 2, 3].index_of(2)", "1"},
      {"[1, 2, 3].contains(4)", "false"},
      {"let a = [1, 2, 3, 4]; let r = a.retain(|x| x > 2); [a, r]", "[[3, 4], [1, 2]]"},
      {"[1, 2, 3, 4].extract(1, 2)", "[2, 3]"},
      {"let a = [1, 2, 3]; let b = a.split(1); [a, b]", "[[1], [2, 3]]"},
      {"let a = [1, 1, 2, 1]; a.dedup(); a", "[1, 2, 1]"},
      {"let a = [1]; a.pad(3, 0); a", "[1, 0, 0]"},
      {"[1, 2].get(5)", "()"},
      {"[1, 2][5]", "Array index 5 out of bounds: only 2 elements in array (line 1, position 7)"},
      {"[][0]", "Array index 0 out of bounds: array is empty (line 1, position 3)"},
      {"[1, 2].filter(|x| x)", "Data type incorrect: i64 (expecting bool) (line 1, position 8)"},
      {"let a = []; for x in range(0, 10, 3) { a.push(x); } a", "[0, 3, 6, 9]"},
      {"let a = []; for x in range(3, -4, -3) { a.push(x); } a", "[3, 0, -3]"},
      {"type_of(range(0, 10, 3))", "\"StepRange\""},
      {"range(0, 10, 0)", "step value cannot be zero (line 1, position 1)"},
      // The walk stops before passing the largest integer.
      {"let a = []; for x in range(9223372036854775800, 9223372036854775807, 4) { a.push(x); } a",
       "[9223372036854775800, 9223372036854775804]"},
      {"let a = []; for x in range(-9223372036854775800, -9223372036854775807 - 1, -5) { a.push(x); } a",
       "[-9223372036854775800, -9223372036854775805]"},
      {"let r = 2..=5; [r.start(), r.end(), r.is_inclusive(), r.len()]", "[2, 5, true, 4]"},
      {"(-9223372036854775807 - 1..=9223372036854775807).len()", "9223372036854775807"},
      {"let a = []; a.pad(1000000000000, 0);", "Size of array/BLOB too large (line 1, position 15)"},
      {"let s = \"\"; s.pad(1000000000000, 'x');", "Length of string too large (line 1, position 15)"},
      {"let b = blob(2, 7); b.push(300); b", "[07072c]"},
      {"let b = blob(3); b[1] = 255; b[1]", "255"},
      {"\"hi\".to_blob().as_string()", "\"hi\""},
  });
}

TEST(StandardLibrary, MapsAndJson) {
  check({
      {"#{b: 1, a: 2}.keys()", "[\"a\", \"b\"]"},
      {"#{b: 1, a: 2}.values()", "[2, 1]"},
      {"let m = #{a: 1}; m.remove(\"a\"); m.len()", "0"},
      {"let m = #{a: 1}; m.mixin(#{b: 2}); m.fill_with(#{a: 9, c: 3}); m", "#{\"a\": 1, \"b\": 2, \"c\": 3}"},
      {"#{a: 1, b: 2}.filter(|k, v| v > 1)", "#{\"b\": 2}"},
      {"#{a: 1}.contains(\"a\")", "true"},
      {"let m = #{}; for k in [\"z\", \"a\", \"m\"] { m[k] = k; } m.keys()", "[\"a\", \"m\", \"z\"]"},
      {"parse_json(\"{\\\"b\\\": [1, 2.5, null, true], \\\"a\\\": \\\"x\\\"}\")",
       "#{\"a\": \"x\", \"b\": [1, 2.5, (), true]}"},
      {"parse_json(\"{\")", "Runtime error: Invalid JSON (line 1, position 1)"},
      {"to_json(#{b: [1, 2.5, ()], a: \"q\\\"\"})", "\"{\\\"a\\\":\\\"q\\\\\\\"\\\",\\\"b\\\":[1,2.5,null]}\""},
  });
}

TEST(StandardLibrary, FunctionPointersAndTime) {
  check({
      {"fn add(a, b) { a + b } let f = Fn(\"add\").curry(40); call(f, 2)", "42"},
      {"Fn(\"abs\").call(-3)", "3"},
      {"let f = Fn(\"x\"); f.name()", "\"x\""},
      {"let t = timestamp(); sleep(0); type_of(t) == \"timestamp\" && t.elapsed >= 0.0", "true"},
      {"let t = timestamp(); (timestamp() - t) >= 0.0", "true"},
  });
}

}  // namespace
}  // namespace orvane::script::rhai

namespace orvane::script::rhai {
namespace {

TEST(Json, HostValuesConvertByKind) {
  const auto json = nlohmann::json::parse(
      R"({"a": 1, "b": 1.0, "c": 18446744073709551615, "d": -5, "e": null, "f": [true, "x"], "g": {}})");
  auto v = json_to_dynamic(json);
  ASSERT_TRUE(v);
  // An unsigned integer beyond the signed range becomes the nearest float.
  EXPECT_EQ(v->as_map().at("c").as_float(), 18446744073709551616.0);
  Engine engine;
  EXPECT_EQ(engine.to_debug(*v),
            "#{\"a\": 1, \"b\": 1.0, \"c\": 1.8446744073709552e19, \"d\": -5, \"e\": (), \"f\": [true, \"x\"], "
            "\"g\": #{}}");
  EXPECT_EQ(dynamic_to_json(*v, engine), R"({"a":1,"b":1.0,"c":1.8446744073709552e19,"d":-5,"e":null,"f":[true,"x"],"g":{}})");
}

// A script's parse_json reads text straight into values: it must give what
// the host's conversion of the parsed document gives, errors included.
TEST(Json, ScriptReadingMatchesHostConversion) {
  const std::string deepest = std::string(513, '[') + std::string(513, ']');
  const std::string deeper = std::string(514, '[') + std::string(514, ']');
  const std::string texts[] = {
      R"({"a": 1, "b": 1.0, "c": 18446744073709551615, "d": -5, "e": null, "f": [true, "x\u00e9"], "g": {}})",
      R"({"k": 1, "k": [2], "j": {"k": 3, "k": {}}})",
      R"([9223372036854775807, 9223372036854775808, -9223372036854775808, 1e300, -0.0, 2.5e-3])",
      R"("top")", "42", "null", "[]", "[[], {}, [[{}]]]", deepest, deeper,
  };
  Engine engine;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto host = json_to_dynamic(nlohmann::json::parse(text));
    auto script = engine.eval("parse_json(" + engine.to_debug(Dynamic(text)) + ")");
    ASSERT_EQ(host.has_value(), script.has_value());
    if (host) {
      EXPECT_EQ(engine.to_debug(*script), engine.to_debug(*host));
    } else {
      EXPECT_EQ(script.error().to_string(), "Runtime error: " + engine.to_display(host.error().value) +
                                                " (line 1, position 1)");
    }
  }
  for (const char* invalid : {"{", "[1,]", "[1] 2", "", "1e400", "{\"a\" 1}", "\"\\x\"", "01"}) {
    SCOPED_TRACE(invalid);
    EXPECT_TRUE(nlohmann::json::parse(invalid, nullptr, false).is_discarded());
    auto script = engine.eval("parse_json(" + engine.to_debug(Dynamic(std::string(invalid))) + ")");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().to_string(), "Runtime error: Invalid JSON (line 1, position 1)");
  }
}

}  // namespace
}  // namespace orvane::script::rhai
