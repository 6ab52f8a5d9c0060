// BLOB binary reads and writes: script -> value (as to_debug shows it).
#include <gtest/gtest.h>

#include <string>

#include "script/rhai/engine.h"
#include "script_cases.h"

namespace orvane::script::rhai {
namespace {

using testing::Case;

// b = [01 02 03 04 05 06 07 08 09 0a]
#define B10 "let b = blob(); for i in 1..=10 { b.push(i); } "

TEST(BlobIo, ParseIntegers) {
  const Case kCases[] = {
      {B10 "b.parse_le_int(0, 2)", "513"},
      {B10 "b.parse_be_int(0, 2)", "258"},
      {B10 "b.parse_le_int(0, 8)", "578437695752307201"},
      {B10 "b.parse_le_int(0, 100)", "578437695752307201"},  // at most eight bytes
      {B10 "b.parse_be_int(1, 3)", "131844"},
      {B10 "b.parse_le_int(-2, 4)", "2569"},                 // stops at the end
      {B10 "b.parse_le_int(-100, 1)", "1"},                  // too far back means the first byte
      {B10 "b.parse_le_int(10, 2)", "0"},
      {B10 "b.parse_le_int(3, 0)", "0"},
      {B10 "b.parse_le_int(3, -1)", "0"},
      {B10 "b.parse_le_int(1..3)", "770"},
      {B10 "b.parse_le_int(1..=3)", "262914"},
      {B10 "b.parse_be_int(8..=9)", "2314"},
      {"blob(8, 255).parse_le_int(0, 8)", "-1"},
      {"blob(8, 255).parse_le_int(0, 4)", "4294967295"},  // fewer bytes are not sign-extended
      {"blob().parse_le_int(0, 8)", "0"},
  };
  CHECK_TABLE(kCases);
}

TEST(BlobIo, WriteAndParseRoundTrip) {
  const Case kCases[] = {
      {"let b = blob(4); b.write_le(0, 4, 0x01020304); b", "[04030201]"},
      {"let b = blob(4); b.write_be(0, 4, 0x01020304); b", "[01020304]"},
      {"let b = blob(4); b.write_be(1, 2, 0x01020304); b", "[00030400]"},  // the low bytes
      {"let b = blob(4); b.write_le(2, 8, -1); b", "[0000ffff]"},          // never grows
      {"let b = blob(4); b.write_le(4, 1, 7); b", "[00000000]"},
      {"let b = blob(4); b.write_le(-1, 1, 7); b", "[00000007]"},
      {"let b = blob(4); b.write_le(1..3, 0xabcd); b", "[00cdab00]"},
      {"let b = blob(4); b.write_le(1..=1, 0xabcd); b", "[00cd0000]"},
      {"let b = blob(16); b.write_le(3, 8, -123456789); b.parse_le_int(3, 8)", "-123456789"},
      {"let b = blob(8); b.write_be(0, 8, 1.5); b", "[3ff8000000000000]"},
      {"let b = blob(8); b.write_le(0..8, -2.25); b.parse_le_float(0..8)", "-2.25"},
      {"let b = blob(8); b.write_be(0, 8, 0.1); b.parse_be_float(0, 8)", "0.1"},
      {"let b = blob(8); b.write_be(0, 8, 1.5); b.parse_le_float(0, 8) == 1.5", "false"},
      {"blob(4).parse_le_float(9, 8)", "0.0"},
  };
  CHECK_TABLE(kCases);
}

TEST(BlobIo, WriteText) {
  const Case kCases[] = {
      {"let b = blob(4); b.write_utf8(0, 4, \"hi\"); b", "[68690000]"},
      {"let b = blob(4); b.write_utf8(1, 2, \"hello\"); b", "[00686500]"},
      {"let b = blob(3); b.write_utf8(1..=5, \"hello\"); b", "[006865]"},
      {"let b = blob(4); b.write_utf8(0, 4, \"é!\"); b", "[c3a92100]"},
      {"let b = blob(4); b.write_ascii(0, 4, \"aé!\"); b", "[61210000]"},  // non-ASCII skipped
      {"let b = blob(4); b.write_ascii(9, 4, \"abc\"); b", "[00000000]"},
      {"let b = blob(2); b.write_utf8(0, 0, \"abc\"); b", "[0000]"},
  };
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
