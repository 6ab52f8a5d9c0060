#include "script/rhai/lexer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/ascii_text.h"
#include "base/decimal_text.h"
#include "base/source_text.h"
#include "script/rhai/text_reading.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

namespace {

struct Keyword {
  std::string_view text;
  Tok kind;
};

constexpr Keyword kKeywords[] = {
    {"let", Tok::KwLet},         {"const", Tok::KwConst},   {"if", Tok::KwIf},
    {"else", Tok::KwElse},       {"switch", Tok::KwSwitch}, {"while", Tok::KwWhile},
    {"loop", Tok::KwLoop},       {"do", Tok::KwDo},         {"until", Tok::KwUntil},
    {"for", Tok::KwFor},         {"in", Tok::KwIn},         {"break", Tok::KwBreak},
    {"continue", Tok::KwContinue}, {"return", Tok::KwReturn}, {"throw", Tok::KwThrow},
    {"try", Tok::KwTry},         {"catch", Tok::KwCatch},   {"fn", Tok::KwFn},
    {"private", Tok::KwPrivate}, {"import", Tok::KwImport}, {"export", Tok::KwExport},
    {"as", Tok::KwAs},           {"true", Tok::KwTrue},     {"false", Tok::KwFalse},
    {"this", Tok::KwThis},
};

struct Symbol {
  std::string_view text;
  Tok kind;
};

// Longest first, so that the first match is the longest.
constexpr Symbol kSymbols[] = {
    {"**=", Tok::PowEq}, {"<<=", Tok::ShlEq}, {">>=", Tok::ShrEq}, {"..=", Tok::DotDotEq},
    {"?" "?=", Tok::QQEq},  {"!in", Tok::NotIn}, {"#{", Tok::MapStart}, {"::", Tok::DoubleColon},
    {"?.", Tok::QuestionDot}, {"?[", Tok::QuestionBracket}, {"=>", Tok::FatArrow},
    {"||", Tok::PipePipe}, {"&&", Tok::AmpAmp}, {"**", Tok::Pow}, {"<<", Tok::Shl},
    {">>", Tok::Shr},     {"==", Tok::EqEq},   {"!=", Tok::NotEq}, {"<=", Tok::Le},
    {">=", Tok::Ge},      {"+=", Tok::PlusEq}, {"-=", Tok::MinusEq}, {"*=", Tok::StarEq},
    {"/=", Tok::SlashEq}, {"%=", Tok::PercentEq}, {"&=", Tok::AmpEq}, {"|=", Tok::PipeEq},
    {"^=", Tok::CaretEq}, {"??", Tok::QQ},     {"..", Tok::DotDot}, {"(", Tok::LParen},
    {")", Tok::RParen},   {"{", Tok::LBrace},  {"}", Tok::RBrace},  {"[", Tok::LBracket},
    {"]", Tok::RBracket}, {",", Tok::Comma},   {";", Tok::Semicolon}, {":", Tok::Colon},
    {".", Tok::Dot},      {"|", Tok::Pipe},    {"+", Tok::Plus},    {"-", Tok::Minus},
    {"*", Tok::Star},     {"/", Tok::Slash},   {"%", Tok::Percent}, {"&", Tok::Amp},
    {"^", Tok::Caret},    {"!", Tok::Bang},    {"=", Tok::Assign},  {"<", Tok::Lt},
    {">", Tok::Gt},
};

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The ASCII characters that end a run of plain text in one kind of literal
// or comment. A line feed ends every run (it is read on its own, for line
// numbers), and so does ill-formed UTF-8 (read on its own as U+FFFD).
class RunStops {
 public:
  consteval explicit RunStops(std::string_view stops) {
    for (char c : stops) stop_[static_cast<unsigned char>(c)] = true;
    stop_[static_cast<unsigned char>('\n')] = true;
  }
  bool operator()(unsigned char c) const { return stop_[c]; }

 private:
  bool stop_[128] = {};
};

constexpr RunStops kStringStops("\"\\");
constexpr RunStops kRawStringStops("\"\r");
constexpr RunStops kBacktickStops("`\\$\r");
constexpr RunStops kCharStops("'");
constexpr RunStops kLineCommentStops("");
constexpr RunStops kBlockCommentStops("/*");

class Lexer {
 public:
  Lexer(std::string_view src, std::size_t max_string, std::uint64_t max_work)
      : src_(src), max_string_(max_string), max_work_(max_work) {
    update_end();
  }

  std::expected<std::vector<Token>, ParseError> run(std::uint64_t* work) {
    const bool ok = lex(false);
    // Reading that met the end of what it may read fails there, whatever it
    // made of the text cut short.
    const bool stopped = end_ < src_.size() && i_ >= end_;
    if (work) *work = stopped ? max_work_ + 1 : read_work(kScriptByteWork, std::min(i_, src_.size()), out_.size());
    if (stopped) return std::unexpected(ParseError{"Too many operations", here()});
    if (!ok) return std::unexpected(error_);
    Token eof;
    eof.kind = Tok::Eof;
    eof.pos = here();
    out_.push_back(std::move(eof));
    return std::move(out_);
  }

 private:
  Position here() const { return Position{line_, column_ + 1}; }
  // The end of the text, or of what the work allowed may read: every loop
  // stops there as at the end of the text.
  bool at_end() const { return i_ >= end_; }
  char peek(std::size_t k = 0) const { return i_ + k < end_ ? src_[i_ + k] : '\0'; }
  void update_end() {
    end_ = static_cast<std::size_t>(readable_bytes(kScriptByteWork, max_work_, out_.size(), src_.size()));
  }

  // Advances over one character (a whole UTF-8 sequence), keeping line and column.
  char32_t advance() {
    if (i_ >= src_.size()) return 0;
    const auto byte = static_cast<unsigned char>(src_[i_]);
    if (byte < 0x80) {
      ++i_;
      if (byte == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
      return byte;
    }
    ++column_;
    return decode_utf8(src_, i_);
  }

  // Advances over plain text up to the next character in `stops`, the end of
  // what may be read, or `room` bytes, appending it to `out` when given: one
  // copy for the run, where appending a character at a time took 10 to 20 ns
  // a byte. Returns the bytes passed.
  std::size_t read_run(const RunStops& stops, std::string* out, std::size_t room = SIZE_MAX) {
    if (i_ >= end_) return 0;
    const std::size_t start = i_;
    const std::size_t last = end_ - i_ > room ? i_ + room : end_;
    std::uint32_t characters = 0;
    while (i_ < last) {
      const auto byte = static_cast<unsigned char>(src_[i_]);
      if (byte < 0x80) {
        if (stops(byte)) break;
        ++i_;
      } else {
        std::size_t next = i_;
        (void)decode_utf8(src_, next);
        // One byte read: ill-formed, which advance() reads as U+FFFD.
        if (next - i_ < 2 || next > last) break;
        i_ = next;
      }
      ++characters;
    }
    column_ += characters;
    if (out) out->append(src_, start, i_ - start);
    return i_ - start;
  }

  // Blanks within a line.
  void skip_blanks() {
    const std::size_t start = i_;
    while (i_ < end_ && (src_[i_] == ' ' || src_[i_] == '\t')) ++i_;
    column_ += static_cast<std::uint32_t>(i_ - start);
  }

  bool fail(std::string message, Position pos) {
    error_ = ParseError{std::move(message), pos};
    return false;
  }

  [[gnu::noinline]] bool too_long(std::string_view what, std::size_t limit, Position pos) {
    return fail("Length of " + std::string(what) + " exceeds the maximum limit (" + std::to_string(limit) + ")", pos);
  }

  void push(Token t) {
    out_.push_back(std::move(t));
    update_end();
  }

  void push(Tok kind, Position pos, std::string text = {}) {
    Token t;
    t.kind = kind;
    t.pos = pos;
    t.text = std::move(text);
    push(std::move(t));
  }

  // Lexes tokens until the end, or (inside `${...}`) until the matching '}'.
  bool lex(bool in_interpolation) {
    int depth = 0;
    while (true) {
      if (!skip_space_and_comments()) return false;
      if (at_end()) {
        if (in_interpolation) return fail("Open string is not terminated", here());
        return true;
      }
      const char c = peek();
      const Position pos = here();
      if (in_interpolation) {
        if (c == '{' || (c == '#' && peek(1) == '{')) ++depth;
        if (c == '}') {
          if (depth == 0) {
            advance();
            push(Tok::InterpExprEnd, pos);
            return true;
          }
          --depth;
        }
      }
      if (is_digit(c)) {
        if (!lex_number()) return false;
        continue;
      }
      if (is_ident_start(c)) {
        if (!lex_ident()) return false;
        continue;
      }
      if (c == '"') {
        if (!lex_string()) return false;
        continue;
      }
      if (c == '#' && (peek(1) == '"' || peek(1) == '#')) {
        if (!lex_raw_string()) return false;
        continue;
      }
      if (c == '`') {
        if (!lex_backtick()) return false;
        continue;
      }
      if (c == '\'') {
        if (!lex_char()) return false;
        continue;
      }
      if (!lex_symbol()) return false;
    }
  }

  // Up to the end of the line, which stays to be read.
  void skip_line() {
    while (!at_end() && peek() != '\n') {
      if (read_run(kLineCommentStops, nullptr) == 0 && peek() != '\n') advance();
    }
  }

  bool skip_space_and_comments() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t') {
        skip_blanks();
      } else if (c == '\n' || c == '\r') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        skip_line();
      } else if (c == '/' && peek(1) == '*') {
        const Position start = here();
        advance();
        advance();
        int depth = 1;
        while (depth > 0) {
          read_run(kBlockCommentStops, nullptr);
          if (at_end()) return fail("Comment is not terminated", start);
          if (peek() == '/' && peek(1) == '*') {
            advance();
            advance();
            ++depth;
          } else if (peek() == '*' && peek(1) == '/') {
            advance();
            advance();
            --depth;
          } else {
            advance();
          }
        }
      } else if (c == '#' && peek(1) == '!' && i_ == 0) {
        skip_line();
      } else {
        return true;
      }
    }
    return true;
  }

  // An identifier is underscores, then a letter, then letters, digits and
  // underscores; a lone `_` is an identifier of its own (`_ =>` in switch).
  bool lex_ident() {
    const Position pos = here();
    const std::size_t start = i_;
    while (i_ < end_ && i_ - start <= kMaxIdentifierBytes && is_ident_char(src_[i_])) ++i_;
    column_ += static_cast<std::uint32_t>(i_ - start);
    if (i_ - start > kMaxIdentifierBytes) return too_long("identifier", kMaxIdentifierBytes, pos);
    std::string word(src_.substr(start, i_ - start));
    const std::size_t letter = word.find_first_not_of('_');
    if (word != "_" && (letter == std::string::npos || is_digit(word[letter]))) {
      return fail("Invalid identifier: '" + base::text_in_message(word) + "'", pos);
    }
    for (const Keyword& k : kKeywords) {
      if (k.text == word) {
        push(k.kind, pos, std::move(word));
        return true;
      }
    }
    push(Tok::Ident, pos, std::move(word));
    return true;
  }

  bool invalid_number(std::string_view written, Position pos) {
    return fail("Invalid number: '" + base::text_in_message(written) + "'", pos);
  }

  // Reading a number stops one byte past kMaxNumberBytes: it then fails.
  bool lex_number() {
    const Position pos = here();
    const std::size_t start = i_;
    const auto within_limit = [&] { return i_ - start <= kMaxNumberBytes; };
    int radix = 10;
    const char prefix = static_cast<char>(peek(1) | 0x20);  // 0x and 0X alike
    if (peek() == '0' && (prefix == 'x' || prefix == 'o' || prefix == 'b')) {
      radix = prefix == 'x' ? 16 : (prefix == 'o' ? 8 : 2);
      advance();
      advance();
      std::string digits;
      while (!at_end() && within_limit() && (base::hex_digit_value(peek()) >= 0 || peek() == '_')) {
        if (peek() != '_') digits += peek();
        advance();
      }
      if (!within_limit()) return too_long("number literal", kMaxNumberBytes, pos);
      const std::string_view written = src_.substr(start, i_ - start);
      std::uint64_t value = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        return invalid_number(written, pos);
      }
      Token t;
      t.kind = Tok::Int;
      t.pos = pos;
      t.text = written;
      t.int_value = static_cast<std::int64_t>(value);
      push(std::move(t));
      return true;
    }
    std::string digits;
    bool is_float = false;
    auto take_digits = [&] {
      while (!at_end() && within_limit() && (is_digit(peek()) || peek() == '_')) {
        if (peek() != '_') digits += peek();
        advance();
      }
    };
    take_digits();
    if (peek() == '.' && is_digit(peek(1))) {
      is_float = true;
      digits += '.';
      advance();
      take_digits();
    } else if (peek() == '.' && peek(1) != '.' && !is_ident_start(peek(1))) {
      // `1.` is the float 1.0; `1..` starts a range and `1.abs()` calls a method.
      is_float = true;
      advance();
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (is_digit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && is_digit(peek(2))))) {
      is_float = true;
      digits += 'e';
      advance();
      if (peek() == '-' || peek() == '+') {
        digits += peek();
        advance();
      }
      take_digits();
    }
    if (!at_end() && within_limit() && is_ident_start(peek())) {
      while (!at_end() && within_limit() && is_ident_char(peek())) advance();
      if (within_limit()) return invalid_number(src_.substr(start, i_ - start), pos);
    }
    if (!within_limit()) return too_long("number literal", kMaxNumberBytes, pos);
    const std::string_view written = src_.substr(start, i_ - start);
    Token t;
    t.pos = pos;
    t.text = written;
    if (is_float) {
      t.kind = Tok::Float;
      const std::optional<double> value = base::read_decimal(digits);
      if (!value) return invalid_number(written, pos);
      t.float_value = *value;
    } else {
      t.kind = Tok::Int;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), t.int_value);
      if (r.ec != std::errc()) {
        // Kept as text: the parser folds `-9223372036854775808`.
        if (digits == "9223372036854775808") {
          t.int_value = 0;
          t.text = digits;
        } else {
          return invalid_number(written, pos);
        }
      }
    }
    push(std::move(t));
    return true;
  }

  // Reads one escape sequence after a backslash into out. `quote_column`: the
  // column of the string's opening quote, where a line continuation ends.
  bool lex_escape(std::string& out, char32_t quote, std::uint32_t quote_column = 0) {
    const Position pos = here();
    advance();  // the backslash
    if (at_end()) return fail("Open string is not terminated", pos);
    const char c = peek();
    auto hex_escape = [&](int digits) {
      std::string seq = "\\";
      seq += c;
      advance();
      char32_t value = 0;
      for (int k = 0; k < digits; ++k) {
        const int h = at_end() ? -1 : base::hex_digit_value(peek());
        if (h < 0) return fail("Invalid escape sequence: '" + seq + "'", pos);
        seq += peek();
        advance();
        value = value * 16 + static_cast<char32_t>(h);
      }
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return fail("Invalid escape sequence: '" + seq + "'", pos);
      }
      append_utf8(out, value);
      return true;
    };
    switch (c) {
      case 'n': out += '\n'; advance(); return true;
      case 't': out += '\t'; advance(); return true;
      case 'r': out += '\r'; advance(); return true;
      case '0': out += '\0'; advance(); return true;
      case '\\': out += '\\'; advance(); return true;
      case 'x': return hex_escape(2);
      case 'u': return hex_escape(4);
      case 'U': return hex_escape(8);
      case '\r':
      case '\n': {
        if (c == '\r' && peek(1) != '\n') break;
        // Line continuation: the backslash and the line break vanish, and the
        // next line's blanks up to the opening quote's column, so that the
        // text may be indented under the quote; blanks beyond it are text.
        if (c == '\r') advance();
        advance();
        while (!at_end() && (peek() == ' ' || peek() == '\t') && column_ < quote_column) advance();
        return true;
      }
      default: break;
    }
    if (static_cast<char32_t>(c) == quote || c == '"' || c == '\'') {
      out += c;
      advance();
      return true;
    }
    std::string seq = "\\";
    append_utf8(seq, advance());
    return fail("Invalid escape sequence: '" + seq + "'", pos);
  }

  // How many more bytes a literal of `s` may take before it is one past the
  // string limit.
  std::size_t room(const std::string& s) const {
    if (max_string_ == 0) return SIZE_MAX;
    return s.size() > max_string_ ? 0 : max_string_ + 1 - s.size();
  }

  // Checked as each literal grows, so that reading stops at the limit: a
  // literal far over it is not read whole first.
  bool check_length(const std::string& s, Position pos, std::string_view what = "string literal") {
    if (max_string_ != 0 && s.size() > max_string_) [[unlikely]] return too_long(what, max_string_, pos);
    return true;
  }

  bool lex_string() {
    const Position pos = here();
    advance();
    std::string value;
    while (true) {
      read_run(kStringStops, &value, room(value));
      if (!check_length(value, pos)) return false;
      if (at_end() || peek() == '\n') return fail("Open string is not terminated", pos);
      if (peek() == '"') {
        advance();
        if (peek() != '"') break;
        advance();  // `""` inside a string is one quote
        value += '"';
        continue;
      }
      if (peek() == '\\') {
        if (!lex_escape(value, U'"', pos.column)) return false;
        continue;
      }
      append_utf8(value, advance());
    }
    push(Tok::String, pos, std::move(value));
    return true;
  }

  // A carriage return before a line feed is no part of a string's text: a
  // script saved with CR LF line ends has the same strings as one with LF.
  void skip_cr_before_lf() {
    if (peek() == '\r' && peek(1) == '\n') advance();
  }

  // #"..."#, ##"..."##, ...: taken verbatim up to a quote followed by as many
  // `#` as opened the string; may span lines.
  bool lex_raw_string() {
    const Position pos = here();
    const std::size_t start = i_;
    std::size_t hashes = 0;
    while (peek() == '#') {
      advance();
      ++hashes;
    }
    if (peek() != '"') return fail("Unexpected '" + base::text_in_message(src_.substr(start, hashes)) + "'", pos);
    advance();
    std::string value;
    while (true) {
      read_run(kRawStringStops, &value, room(value));
      if (!check_length(value, pos)) return false;
      skip_cr_before_lf();
      if (at_end()) return fail("Open string is not terminated", pos);
      if (peek() == '"') {
        std::size_t k = 1;
        while (k <= hashes && peek(k) == '#') ++k;
        if (k == hashes + 1) {
          for (std::size_t n = 0; n <= hashes; ++n) advance();
          break;
        }
      }
      append_utf8(value, advance());
    }
    push(Tok::String, pos, std::move(value));
    return true;
  }

  bool lex_backtick() {
    const Position pos = here();
    advance();
    std::string value;
    // A back-tick ending its line starts the text on the next line.
    skip_cr_before_lf();
    if (peek() == '\n') advance();
    bool interpolated = false;
    while (true) {
      read_run(kBacktickStops, &value, room(value));
      if (!check_length(value, pos)) return false;
      skip_cr_before_lf();
      if (at_end()) return fail("Open string is not terminated", pos);
      if (peek() == '`') {
        advance();
        if (peek() != '`') break;
        advance();  // `` inside a back-tick string is one back-tick
        value += '`';
        continue;
      }
      if (peek() == '\\' && peek(1) == '$' && peek(2) == '{') {
        // \${ is the text ${, not an interpolation; other backslashes are text.
        advance();
        advance();
        advance();
        value += "${";
        continue;
      }
      if (peek() == '$' && peek(1) == '{') {
        if (!interpolated) push(Tok::InterpBegin, pos);
        interpolated = true;
        push(Tok::InterpText, pos, std::move(value));
        value.clear();
        advance();
        advance();
        // Interpolations nest by recursion here: bound it like any nesting.
        if (++interpolation_depth_ > kMaxInterpolationDepth) {
          return fail("Expression exceeds maximum complexity", pos);
        }
        const bool ok = lex(true);
        --interpolation_depth_;
        if (!ok) return false;
        continue;
      }
      append_utf8(value, advance());
    }
    if (!interpolated) {
      push(Tok::String, pos, std::move(value));
      return true;
    }
    push(Tok::InterpText, pos, std::move(value));
    push(Tok::InterpEnd, pos);
    return true;
  }

  // A character literal holds one character; one that holds more is read up
  // to its closing quote or the end of its line, as a string literal would be,
  // stopping at the string limit, and fails quoting it short.
  bool lex_char() {
    const Position pos = here();
    advance();
    std::string value;
    if (at_end() || peek() == '\n') return fail("Open string is not terminated", pos);
    if (peek() == '\\') {
      if (!lex_escape(value, U'\'')) return false;
    } else if (peek() == '\'') {
      advance();
      return fail("Invalid character: ''", pos);
    } else {
      append_utf8(value, advance());
    }
    if (peek() != '\'') {
      while (true) {
        read_run(kCharStops, &value, room(value));
        if (!check_length(value, pos, "character literal")) return false;
        if (at_end() || peek() == '\'' || peek() == '\n') break;
        append_utf8(value, advance());
      }
      if (peek() == '\'') advance();
      return fail("Invalid character: '" + base::text_in_message(value) + "'", pos);
    }
    advance();
    std::size_t k = 0;
    Token t;
    t.kind = Tok::Char;
    t.pos = pos;
    t.char_value = decode_utf8(value, k);
    t.text = value;
    push(std::move(t));
    return true;
  }

  bool lex_symbol() {
    const Position pos = here();
    const std::string_view rest = src_.substr(i_);
    for (const Symbol& s : kSymbols) {
      if (!rest.starts_with(s.text)) continue;
      if (s.kind == Tok::NotIn && rest.size() > 3 && is_ident_char(rest[3])) continue;
      for (std::size_t k = 0; k < s.text.size(); ++k) advance();
      push(s.kind, pos, std::string(s.text));
      return true;
    }
    std::string bad;
    append_utf8(bad, advance());
    return fail("Unexpected '" + bad + "'", pos);
  }

  static constexpr int kMaxInterpolationDepth = 32;

  std::string_view src_;
  std::size_t max_string_;
  std::uint64_t max_work_;
  int interpolation_depth_ = 0;
  std::size_t i_ = 0;
  std::size_t end_ = 0;  // see at_end
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
  std::vector<Token> out_;
  ParseError error_;
};

}  // namespace

std::string_view token_text(Tok kind) {
  for (const Symbol& s : kSymbols) {
    if (s.kind == kind) return s.text;
  }
  for (const Keyword& k : kKeywords) {
    if (k.kind == kind) return k.text;
  }
  switch (kind) {
    case Tok::Eof: return "end of script";
    case Tok::Int: return "integer";
    case Tok::Float: return "float";
    case Tok::String: return "string";
    case Tok::Char: return "char";
    case Tok::Ident: return "identifier";
    default: return "`";
  }
}

std::expected<std::vector<Token>, ParseError> tokenize(std::string_view source, std::size_t max_string_bytes,
                                                       std::uint64_t max_work, std::uint64_t* work) {
  return Lexer(source, max_string_bytes, max_work).run(work);
}

}  // namespace orvane::script::rhai
