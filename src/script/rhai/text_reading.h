// Reading text: what it costs against the operation limit, and how long one
// token may be. The text is script text a program is compiled from (once per
// render for a scene script, and each text `eval` runs) or JSON text that
// `parse_json` reads. Work is counted in units, kOperationWork of them making
// one operation. Used by the lexer, the JSON reader and the evaluator, which
// adds what they read to a run's count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::script::rhai {

// The longest number, as written (in script text its prefix, underscores,
// point and exponent included; in JSON text its sign, point and exponent),
// and the longest identifier, in bytes. A double is fixed by its first 768 significant
// digits and its exponent, so a longer number means nothing more; both stop
// far beyond what anyone writes. Reading stops one byte past the limit and
// fails: "Length of number literal exceeds the maximum limit (1024)",
// "Length of identifier exceeds the maximum limit (1024)", and in JSON
// "Length of JSON number exceeds the maximum limit (1024)". String and
// character literals stop at the engine's string limit.
inline constexpr std::size_t kMaxNumberBytes = 1024;
inline constexpr std::size_t kMaxIdentifierBytes = 1024;

// Work units in one operation. Work that scans or copies strings, arrays and
// BLOBs counts a byte as one unit (Evaluator).
inline constexpr std::uint64_t kOperationWork = 1024;

// A token of script text, or a value of JSON text, costs one operation: it
// takes about 1 us to read and its value as long to make, several times what
// an operation takes to run.
inline constexpr std::uint64_t kParsedTokenWork = kOperationWork;

// Each byte read, whatever it holds (a long token, blanks, a comment), costs
// by the reader: set from the slowest reading of each that bench/script_tokens
// measured, so that the 100,000 operations of a frame read for a fifth of a
// second at most (0.17 s there), whatever the text holds.
// - Script text, 4 units (256 bytes an operation, 4,096 for 1 MiB): at most
//   7 ns a byte, for string literals of escapes (`eval` included: the parse
//   and the run of what it read), so a frame reads at most 25 MiB, and a
//   scene script compiles from 25 MiB at most.
// - JSON text, 16 units (64 bytes an operation, 16,384 for 1 MiB): at most
//   21 ns a byte, for a long string that fails at its end (the JSON parser
//   quotes it whole in the error it makes), so a frame reads at most
//   6.25 MiB.
inline constexpr std::uint64_t kScriptByteWork = 4;
inline constexpr std::uint64_t kJsonByteWork = 16;

// A reader given this much work may read everything.
inline constexpr std::uint64_t kUnlimitedWork = UINT64_MAX;

// The work of reading `bytes` bytes at `byte_work` units each and `tokens`
// tokens or values.
constexpr std::uint64_t read_work(std::uint64_t byte_work, std::uint64_t bytes, std::uint64_t tokens) {
  return bytes * byte_work + tokens * kParsedTokenWork;
}

// How many of a text's `text_bytes` may still be read at `byte_work` units
// each, after `tokens` tokens, within `max_work` units.
constexpr std::uint64_t readable_bytes(std::uint64_t byte_work, std::uint64_t max_work, std::uint64_t tokens,
                                       std::uint64_t text_bytes) {
  if (max_work == kUnlimitedWork) return text_bytes;
  const std::uint64_t token_work = tokens * kParsedTokenWork;
  if (token_work > max_work) return 0;
  const std::uint64_t bytes = (max_work - token_work) / byte_work;
  return bytes < text_bytes ? bytes : text_bytes;
}

// The work compiling may do under an operation limit (0: unlimited), as
// Engine::compile() counts it, and the longest text it can read within it:
// a text of more bytes fails to compile whatever it holds (25,600,000 bytes
// for 100,000 operations).
constexpr std::uint64_t compile_work(std::uint64_t max_operations) {
  return max_operations == 0 || max_operations >= kUnlimitedWork / kOperationWork ? kUnlimitedWork
                                                                                   : max_operations * kOperationWork;
}
constexpr std::uint64_t longest_compiled_text(std::uint64_t max_operations) {
  return readable_bytes(kScriptByteWork, compile_work(max_operations), 0, kUnlimitedWork);
}

}  // namespace orvane::script::rhai
