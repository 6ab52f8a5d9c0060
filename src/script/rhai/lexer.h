// Splits script text into tokens. Called by the parser only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "script/rhai/error.h"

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

// max_string_bytes: string literals longer than this fail (0 = unlimited).
// max_tokens: lexing stops and fails once this many tokens are read (0 =
// unlimited). `read`, when given, is set to the number of tokens read, on a
// failure too.
std::expected<std::vector<Token>, ParseError> tokenize(std::string_view source, std::size_t max_string_bytes,
                                                       std::size_t max_tokens = 0, std::size_t* read = nullptr);

}  // namespace orvane::script::rhai
