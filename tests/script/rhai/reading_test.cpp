// Reading script and JSON text: what it costs the run that reads it, where
// one token stops, and how messages quote what was read. Counted, never timed:
// bench/script_tokens gives the seconds these counts stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "script/rhai/engine.h"

namespace orvane::script::rhai {
namespace {

constexpr std::size_t kMiB = 1u << 20;

// The limits of a scene script that reading meets.
void scene_limits(Engine& engine) {
  engine.limits().max_operations = 100000;
  engine.limits().max_string_size = kMiB;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A run of `script` with the variable `t` holding `text`: the operations it
// counted and how it ended ("ok" or the error's text).
struct TextRun {
  std::uint64_t operations = 0;
  std::string outcome;
};

TextRun run_with_text(const Engine& engine, const std::string& script, const std::string& text) {
  auto program = engine.compile(script);
  EXPECT_TRUE(program) << script;
  if (!program) return {};
  Session session(engine, *program);
  Scope scope;
  scope.push("t", Dynamic(text));
  auto r = session.run(scope);
  return {session.operations(), r ? "ok" : r.error().to_string()};
}

std::string compile_outcome(const Engine& engine, const std::string& script) {
  auto r = engine.compile(script);
  return r ? "ok" : r.error().to_string();
}

// What one read of `t` by `read` costs: the run of the read, less the run
// that only names `t`.
std::uint64_t charged(const Engine& engine, const std::string& read, const std::string& text) {
  const TextRun with = run_with_text(engine, read, text);
  EXPECT_EQ(with.outcome, "ok") << read;
  return with.operations - run_with_text(engine, "t", text).operations;
}

// Generated texts: long tokens of every kind and long stretches of nothing,
// `pieces` of them, each up to `longest` bytes.
class Texts {
 public:
  explicit Texts(unsigned seed) : random_(seed) {}

  // Statements `eval` reads whole and runs.
  std::string script(int pieces, std::size_t longest) {
    std::string out;
    for (int k = 0; k < pieces; ++k) {
      const std::size_t n = 1 + below(longest);
      switch (below(9)) {
        case 0: out += "\"" + letters(n, kStringLetters) + "\";"; break;
        case 1: out += "#\"" + letters(n, kRawLetters) + "\"#;"; break;
        case 2: out += "`" + letters(n, kRawLetters) + "`;"; break;
        case 3: out += "0." + letters(std::min<std::size_t>(n, 1022), "0123456789") + ";"; break;
        case 4: out += "1" + letters(std::min<std::size_t>(n, 1023), "_") + ";"; break;
        case 5: out += "let x" + letters(std::min<std::size_t>(n, 1023), "abcxyz_019") + " = 1;"; break;
        case 6: out += letters(n, " \t\n") + ";"; break;
        case 7: out += "//" + letters(n, kLineLetters) + "\n"; break;
        default: out += "/*" + letters(n, kRawLetters) + "*/"; break;
      }
    }
    return out;
  }

  // A JSON array that parse_json reads whole.
  std::string json(int pieces, std::size_t longest) {
    std::string out = "[";
    for (int k = 0; k < pieces; ++k) {
      const std::size_t n = 1 + below(longest);
      if (k) out += ",";
      switch (below(4)) {
        case 0: out += "\"" + letters(n, kJsonLetters) + "\""; break;
        case 1: out += "0." + letters(std::min<std::size_t>(n, 1022), "0123456789"); break;
        // At most 300 digits: past 308, an integer is beyond every double and
        // the JSON parser refuses it.
        case 2: out += "-" + letters(std::min<std::size_t>(n, 300), "123456789"); break;
        default: out += letters(n, " \t\r\n") + "null"; break;
      }
    }
    return out + "]";
  }

 private:
  // Pieces a literal is made of: plain text, letters beyond ASCII, escapes.
  static constexpr std::string_view kStringLetters[] = {"a", "Z", " ", "\u00e9", "\u20ac", "\\t", "\\u00e9", "\"\""};
  static constexpr std::string_view kRawLetters[] = {"a", "Z", " ", "\u00e9", "\u20ac", "\\", "\n"};
  static constexpr std::string_view kLineLetters[] = {"a", "Z", " ", "\u00e9", "\u20ac", "\\", "\t"};
  static constexpr std::string_view kJsonLetters[] = {"a", "Z", " ", "\u00e9", "\\n", "\\u00e9", "\\\"", "1"};

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  template <std::size_t N>
  std::string letters(std::size_t bytes, const std::string_view (&pieces)[N]) {
    std::string out;
    while (out.size() < bytes) out += pieces[below(N)];
    return out;
  }
  std::string letters(std::size_t bytes, std::string_view alphabet) {
    std::string out;
    while (out.size() < bytes) out += alphabet[below(alphabet.size())];
    return out;
  }

  std::mt19937 random_;
};

// Reading costs the run by the bytes it reads, whatever they hold: at least
// the scan of the text `eval` or `parse_json` is given (one operation a KiB)
// and its reading (4 more for script text, 16 for JSON). Each token then
// costs one more. Before, a long token cost one operation however long it
// was, so that 1 MiB of digits read 97 times a frame took 9 s.
TEST(Reading, EveryByteReadIsCharged) {
  Engine engine;
  scene_limits(engine);
  Texts texts(46);
  for (int round = 0; round < 24; ++round) {
    const std::size_t longest = round < 12 ? 2048 : 96 * 1024;
    const std::string script = texts.script(1 + round % 6, longest);
    SCOPED_TRACE(script.substr(0, 200));
    EXPECT_GE(charged(engine, "eval(t)", script), script.size() * 5 / 1024);
    const std::string json = texts.json(1 + round % 6, longest);
    SCOPED_TRACE(json.substr(0, 200));
    EXPECT_GE(charged(engine, "parse_json(t)", json), json.size() * 17 / 1024);
  }
}

// A frame that reads one long text again and again ends at the operation
// limit having read at most 25 MiB of script text or 6.25 MiB of JSON (about
// a fifth of a second): the texts the fault was found with, each 1 MiB.
TEST(Reading, AFrameReadsAFewMegabytesAtMost) {
  Engine engine;
  scene_limits(engine);
  const auto filled = [](std::string_view before, std::string_view piece, std::string_view after) {
    return std::string(before) + repeat(piece, (kMiB - before.size() - after.size()) / piece.size()) +
           std::string(after);
  };
  struct Case {
    const char* read;
    std::string text;
    std::size_t most;  // bytes a frame may read
  };
  const Case kCases[] = {
      {"eval(t)", filled("\"", "a", "\""), 25 * kMiB},
      {"eval(t)", filled("\"", "\\t", "\""), 25 * kMiB},
      {"eval(t)", filled("`", "\u00e9", "`"), 25 * kMiB},
      {"eval(t)", filled("", " ", "0"), 25 * kMiB},
      {"eval(t)", filled("//", "a", ""), 25 * kMiB},
      {"parse_json(t)", filled("", " ", "0"), 25 * kMiB / 4},
      {"parse_json(t)", filled("\"", "a", "\""), 25 * kMiB / 4},
      {"parse_json(t)", filled("\"", "\\n", "\""), 25 * kMiB / 4},
      // Failing reads, caught: read to their end each time.
      {"parse_json(t)", filled("\"", "a", "\\q\""), 25 * kMiB / 4},
      {"parse_json(t)", filled("\"", "a", ""), 25 * kMiB / 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.read) + " of " + c.text.substr(0, 40));
    // `n` reads ended (well or not); the limit ends the frame before they
    // have read more than `most` bytes.
    const TextRun run = run_with_text(engine,
                                  "let n = 0; loop { try { " + std::string(c.read) + "; } catch {} n += 1; if n * " +
                                      std::to_string(c.text.size()) + " > " + std::to_string(c.most) +
                                      " { throw \"read \" + n; } }",
                                  c.text);
    EXPECT_TRUE(run.outcome.starts_with("Too many operations")) << run.outcome;
  }
}

// Numbers and identifiers stop at 1,024 bytes, string and character literals
// at the string limit, each failing where the token starts; a token at its
// limit reads. The reading stops there: a 1 MiB number costs the run the scan
// of its text and the reading of 1,025 bytes.
TEST(Reading, TokensStopAtTheirLimits) {
  Engine engine;
  scene_limits(engine);
  const std::string number_limit = "Length of number literal exceeds the maximum limit (1024) (line 1, position 9)";
  const std::string name_limit = "Length of identifier exceeds the maximum limit (1024) (line 1, position 9)";
  const std::string char_limit =
      "Length of character literal exceeds the maximum limit (1048576) (line 1, position 9)";
  struct Case {
    std::string token;  // after "let x = "
    std::string outcome;
  };
  const Case kCases[] = {
      {repeat("1", 18) + repeat("_", 1006), "ok"},
      {repeat("1", 18) + repeat("_", 1007), number_limit},
      {"0." + repeat("1", 1022), "ok"},
      {"0." + repeat("1", 1023), number_limit},
      {"1e" + repeat("0", 1022), "ok"},
      {"1e" + repeat("0", 1023), number_limit},
      {"0x" + repeat("0", 1022), "ok"},
      {"0x" + repeat("0", 1023), number_limit},
      {repeat("1", kMiB), number_limit},
      // Letters after the digits: an invalid number, up to the limit.
      {"1" + repeat("a", 1023), "Invalid number: '1" + repeat("a", 47) + "... (1024 bytes)' (line 1, position 9)"},
      {"1" + repeat("a", 1024), number_limit},
      {repeat("a", 1024), "ok"},
      {repeat("a", 1025), name_limit},
      {repeat("a", kMiB), name_limit},
      {"\"" + repeat("a", kMiB) + "\"", "ok"},
      {"\"" + repeat("a", kMiB + 1) + "\"",
       "Length of string literal exceeds the maximum limit (1048576) (line 1, position 9)"},
      {"'" + repeat("a", kMiB) + "'",
       "Invalid character: '" + repeat("a", 48) + "... (1048576 bytes)' (line 1, position 9)"},
      {"'" + repeat("a", kMiB + 1) + "'", char_limit},
      // On a line of 64 MiB, as far as the limit.
      {"'" + repeat("a", 64 * kMiB), char_limit},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.token.substr(0, 40) + " (" + std::to_string(c.token.size()) + " bytes)");
    EXPECT_EQ(compile_outcome(engine, "let x = " + c.token + ";"), c.outcome);
  }
  // The reading stops one byte past the limit: the scan of 1 MiB, and 1,025
  // bytes read at 4 units each.
  const TextRun number = run_with_text(engine, "eval(t)", repeat("1", kMiB));
  EXPECT_EQ(number.outcome, "Length of number literal exceeds the maximum limit (1024) (line 1, position 1)");
  EXPECT_LE(number.operations, 1024u + 5u + 2u);
  const TextRun name = run_with_text(engine, "eval(t)", repeat("a", kMiB));
  EXPECT_EQ(name.outcome, "Length of identifier exceeds the maximum limit (1024) (line 1, position 1)");
  EXPECT_LE(name.operations, 1024u + 5u + 2u);

  // JSON numbers stop at 1,024 characters, sign, point and exponent included;
  // digits inside strings are text.
  const std::string json_limit = "Runtime error: Length of JSON number exceeds the maximum limit (1024)";
  const Case kJson[] = {
      {"0." + repeat("1", 1022), "ok"},
      {"0." + repeat("1", 1023), json_limit},
      {"-0." + repeat("1", 1021), "ok"},
      {"-0." + repeat("1", 1022), json_limit},
      {"[1e" + repeat("0", 1022) + "]", "ok"},
      {"[1e" + repeat("0", 1023) + "]", json_limit},
      {"[" + repeat("2", 300) + ", -0." + repeat("1", 1021) + "]", "ok"},
      {"\"" + repeat("1", 100000) + "\"", "ok"},
      {"{\"" + repeat("9", 5000) + "\": " + repeat("9", 1025) + "}", json_limit},
      {repeat("1", kMiB), json_limit},
  };
  for (const Case& c : kJson) {
    SCOPED_TRACE(c.token.substr(0, 40) + " (" + std::to_string(c.token.size()) + " bytes)");
    const std::string outcome = run_with_text(engine, "parse_json(t)", c.token).outcome;
    EXPECT_EQ(outcome.substr(0, outcome.find(" (line")), c.outcome);
  }
}

// JSON reading stops where the run's work runs out, not at the end of the
// text to be charged afterwards: the over-long number beyond that point is
// never reached, and the frame ends at its limit. Blanks make no values, so
// only the bytes read are counted: 6.25 MiB of them exhaust the run.
TEST(Reading, JsonReadingStopsWhereTheWorkRunsOut) {
  Engine engine;
  scene_limits(engine);
  engine.limits().max_string_size = 0;  // a text longer than a script could make
  const std::string tail = repeat("1", 1025) + "]";
  const TextRun within = run_with_text(engine, "parse_json(t)", "[" + repeat(" ", 1000) + tail);
  EXPECT_EQ(within.outcome, "Runtime error: Length of JSON number exceeds the maximum limit (1024) (line 1, position 1)");
  const std::string text = "[" + repeat(" ", 7 * kMiB) + tail;
  const TextRun beyond = run_with_text(engine, "parse_json(t)", text);
  EXPECT_TRUE(beyond.outcome.starts_with("Too many operations")) << beyond.outcome;
  EXPECT_LE(beyond.operations, 100001u + text.size() / 1024 + 1);  // and the scan of the text
}

// Every message that quotes script text quotes at most 48 characters of it
// and its size, however long the token or name was.
TEST(Reading, MessagesQuoteScriptTextShort) {
  Engine engine;
  scene_limits(engine);
  const std::string a500 = repeat("a", 500);
  const std::string quoted = repeat("a", 48) + "... (500 bytes)";
  struct Case {
    std::string script;
    std::string message;
  };
  const Case kCases[] = {
      {"1" + a500, "Invalid number: '1" + repeat("a", 47) + "... (501 bytes)' (line 1, position 1)"},
      {repeat("_", 500), "Invalid identifier: '" + repeat("_", 48) + "... (500 bytes)' (line 1, position 1)"},
      {"'" + a500 + "'", "Invalid character: '" + quoted + "' (line 1, position 1)"},
      {repeat("#", 500), "Unexpected '" + repeat("#", 48) + "... (500 bytes)' (line 1, position 1)"},
      {"fn f(\"" + a500 + "\") {}", "Unexpected '\"" + repeat("a", 47) + "... (502 bytes)' (line 1, position 6)"},
      {"#{\"" + a500 + "\": 1, \"" + a500 + "\": 2}",
       "Duplicated property '" + quoted + "' for object map literal (line 1, position 510)"},
      {"#{\"" + a500 + "\" 1}",
       "Expecting ':' to follow the property '" + quoted + "' in this object map literal (line 1, position 506)"},
      {"fn " + a500 + "(x, x) {}",
       "Duplicated parameter 'x' for function '" + quoted + "' (line 1, position 508)"},
      {"fn " + a500 + "() {} fn " + a500 + "() {}",
       "Function '" + quoted + "' with no parameters already exists (line 1, position 510)"},
      {"fn " + a500 + " {}",
       "Expecting '(' to start the parameters list of function '" + quoted + "' (line 1, position 505)"},
      {"const " + a500 + " = 1; " + a500 + " = 2;",
       "Cannot assign to constant '" + quoted + "' (line 1, position 513)"},
      {a500, "Variable not found: " + quoted + " (line 1, position 1)"},
      {a500 + "(1)", "Function not found: " + quoted + " (i64) (line 1, position 1)"},
      {"Fn(\"" + a500 + " \")", "Function not found: " + repeat("a", 48) + "... (501 bytes) (line 1, position 1)"},
      {"fn " + a500 + "() { throw 1; } " + a500 + "()",
       "Runtime error: 1 (line 1, position 509)\nin call to function '" + quoted + "' (line 1, position 520)"},
      {"import \"" + a500 + "\" as m;", "Module not found: " + quoted + " (line 1, position 1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script.substr(0, 60));
    auto r = engine.eval(c.script);
    ASSERT_FALSE(r);
    const std::string message = r.error().to_string();
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(message.find(repeat("a", 49)), std::string::npos);
  }
}

// Compiling reads under the operation limit too, at the cost of eval's
// reading: 4 units a byte and one operation a token, so a script of 25 MiB
// or of 100,000 tokens compiles and one past either fails where the reading
// stopped, however the text goes on.
TEST(Reading, CompilingIsBoundedAsARunIs) {
  Engine engine;
  scene_limits(engine);
  // 100,000 operations of 1,024 units: 3 tokens and 25,599,232 bytes.
  constexpr std::size_t kMostBytes = (100'000 * 1024 - 3 * 1024) / 4;
  EXPECT_EQ(compile_outcome(engine, "1;" + repeat(" ", kMostBytes - 3) + "2"), "ok");
  EXPECT_EQ(compile_outcome(engine, "1;" + repeat(" ", kMostBytes - 2) + "2"),
            "Too many operations (line 1, position 25599234)");
  // Without tokens, 25,600,000 bytes.
  EXPECT_EQ(compile_outcome(engine, "// " + repeat("a", 64 * kMiB)), "Too many operations (line 1, position 25600001)");
  // 98,000 tokens and their bytes cost 98,383 operations; 100,000 tokens are
  // past the limit.
  EXPECT_EQ(compile_outcome(engine, repeat("1;", 49'000)), "ok");
  const std::string many = compile_outcome(engine, repeat("1;", 50'000));
  EXPECT_TRUE(many.starts_with("Too many operations (line 1, position ")) << many;
  // Without an operation limit, compiling reads everything.
  Engine unlimited;
  EXPECT_EQ(compile_outcome(unlimited, "1;" + repeat(" ", kMostBytes) + "2"), "ok");
}

}  // namespace
}  // namespace orvane::script::rhai
