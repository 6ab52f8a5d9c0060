// Splits script text into tokens. Called by the parser only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "script/rhai/error.h"
#include "script/rhai/text_reading.h"

namespace orvane::script::rhai {

enum class Tok : std::uint8_t {
  Eof,
  Int,
  Float,
  String,
  Char,
  Ident,
  // A back-tick string with `${...}` parts: InterpBegin, then alternately
  // InterpText (text) and InterpExpr ... InterpExprEnd, then InterpEnd.
  InterpBegin,
  InterpText,
  InterpExprEnd,
  InterpEnd,
  LParen,
  RParen,
  LBrace,
  RBrace,
  LBracket,
  RBracket,
  MapStart,  // #{
  Comma,
  Semicolon,
  Colon,
  DoubleColon,
  Dot,
  QuestionDot,
  QuestionBracket,
  FatArrow,
  Pipe,
  PipePipe,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Pow,
  Shl,
  Shr,
  Amp,
  AmpAmp,
  Caret,
  Bang,
  NotIn,
  Assign,
  EqEq,
  NotEq,
  Lt,
  Le,
  Gt,
  Ge,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  PercentEq,
  PowEq,
  ShlEq,
  ShrEq,
  AmpEq,
  PipeEq,
  CaretEq,
  QQ,
  QQEq,
  DotDot,
  DotDotEq,
  KwLet,
  KwConst,
  KwIf,
  KwElse,
  KwSwitch,
  KwWhile,
  KwLoop,
  KwDo,
  KwUntil,
  KwFor,
  KwIn,
  KwBreak,
  KwContinue,
  KwReturn,
  KwThrow,
  KwTry,
  KwCatch,
  KwFn,
  KwPrivate,
  KwImport,
  KwExport,
  KwAs,
  KwTrue,
  KwFalse,
  KwThis,
};

struct Token {
  Tok kind = Tok::Eof;
  Position pos;
  std::string text;  // identifier, string contents, or the symbol as written
  std::int64_t int_value = 0;
  double float_value = 0;
  char32_t char_value = 0;
};

// The text of a token kind as written in a script ("+=", "let", ...).
std::string_view token_text(Tok kind);

// max_string_bytes: string and character literals longer than this fail, their
// reading stopping there (0 = unlimited). max_work: lexing stops and fails
// ("Too many operations") once the bytes read and the tokens made cost more
// than this many work units (text_reading.h). `work`, when given,
// is set to the work of what was read, on a failure too; past max_work when
// the reading stopped there. Messages quote script text short
// (base::text_in_message).
std::expected<std::vector<Token>, ParseError> tokenize(std::string_view source, std::size_t max_string_bytes,
                                                       std::uint64_t max_work = kUnlimitedWork,
                                                       std::uint64_t* work = nullptr);

}  // namespace orvane::script::rhai
