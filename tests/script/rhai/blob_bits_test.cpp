// BLOB binary reads and writes, and integers as bit-fields: script -> value
// (as to_debug shows it) or the exact error text.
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
      // Big-endian bytes are the number's high-order bytes, little-endian its low-order ones.
      {B10 "b.parse_be_int(0, 2)", "72620543991349248"},  // 0x0102000000000000
      {B10 "b.parse_le_int(0, 8)", "578437695752307201"},
      {B10 "b.parse_le_int(0, 100)", "578437695752307201"},  // at most eight bytes
      {B10 "b.parse_be_int(1, 3)", "144964011052498944"},  // 0x0203040000000000
      {B10 "b.parse_le_int(-2, 4)", "2569"},                 // stops at the end
      {B10 "b.parse_le_int(-100, 1)", "1"},                  // too far back means the first byte
      {B10 "b.parse_be_int(-100, 1)", "72057594037927936"},  // 0x0100000000000000
      {B10 "[b.parse_be_int(9, 5), b.parse_le_int(-1, 8)]", "[720575940379279360, 10]"},
      {B10 "b.parse_le_int(10, 2)", "0"},
      {B10 "b.parse_le_int(3, 0)", "0"},
      {B10 "b.parse_le_int(3, -1)", "0"},
      {B10 "b.parse_le_int(1..3)", "770"},
      {B10 "b.parse_le_int(1..=3)", "262914"},
      {B10 "b.parse_be_int(8..=9)", "651333096108457984"},  // 0x090a000000000000
      {"let b = blob(); b.push(1); b.push(2); b.push(3); [b.parse_be_int(..), parse_le_int(b, ..), b.parse_be_int(..=)]",
       "[72623842526232576, 197121, 72623842526232576]"},
      // 03 04 05 reads 0x0304050000000000 big-endian and 0x050403 little-endian.
      {"let b = blob(); b.push(3); b.push(4); b.push(5); [b.parse_be_int(0, 3), b.parse_le_int(0, 3)]",
       "[217304179578765312, 328707]"},
      {B10 "b.parse_be_int(..)", "72623859790382856"},  // the first eight bytes
      {"blob(8, 255).parse_le_int(0, 8)", "-1"},
      {"blob(8, 255).parse_le_int(0, 4)", "4294967295"},  // fewer bytes are not sign-extended
      {"blob().parse_le_int(0, 8)", "0"},
  };
  CHECK_TABLE(kCases);
}

TEST(BlobIo, WriteAndParseRoundTrip) {
  const Case kCases[] = {
      {"let b = blob(4); b.write_le(0, 4, 0x01020304); b", "[04030201]"},
      // A short big-endian write keeps the high-order bytes, a little-endian one the low-order bytes.
      {"let b = blob(4); b.write_be(0, 4, 0x0102030405060708); b", "[01020304]"},
      {"let b = blob(4); b.write_be(1, 2, 0x0102030405060708); b", "[00010200]"},
      {"let b = blob(4); b.write_le(1, 2, 0x0102030405060708); b", "[00080700]"},
      {"let b = blob(4); b.write_le(2, 8, -1); b", "[0000ffff]"},          // never grows
      {"let b = blob(4); b.write_le(4, 1, 7); b", "[00000000]"},
      {"let b = blob(4); b.write_le(-1, 1, 7); b", "[00000007]"},
      {"let b = blob(4); b.write_le(1..3, 0xabcd); b", "[00cdab00]"},
      {"let b = blob(4); b.write_le(1..=1, 0xabcd); b", "[00cd0000]"},
      {"let b = blob(16); b.write_le(3, 8, -123456789); b.parse_le_int(3, 8)", "-123456789"},
      // The book's example: a short write read back over the same bytes gives
      // the bytes it kept, the value's high bytes big-endian, its low ones little-endian.
      {"let b = blob(8); b.write_be(0, 3, -98765432); [b, b.parse_be_int(0, 3)]", "[[ffffff0000000000], -1099511627776]"},
      {"let b = blob(8); b.write_be(2..5, -98765432); b.parse_be_int(2..5)", "-1099511627776"},
      {"let b = blob(8); b.write_le(0, 3, -98765432); [b, b.parse_le_int(0, 3)]", "[[88f51c0000000000], 1897864]"},
      {"let b = blob(8); b.write_be(0, 4, 1.5); [b.parse_be_float(0, 4), b.parse_be_float(0..4)]", "[1.5, 1.5]"},
      {"let b = blob(8); b.write_le(0, 4, 1.5); [b, b.parse_le_float(0, 4)]", "[[0000000000000000], 0.0]"},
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

TEST(BitFields, ReadBits) {
  const Case kCases[] = {
      {"0b1010.get_bit(1)", "true"},
      {"0b1010.get_bit(0)", "false"},
      {"(-1).get_bit(63)", "true"},
      {"(1 << 63).get_bit(-1)", "true"},  // negative counts from the top bit
      {"1.get_bit(-64)", "true"},
      {"1.get_bit(64)", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"1.get_bit(-65)", "Bit-field index -65 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"0xabcd.get_bits(4, 8)", "188"},
      {"0xabcd.get_bits(4..12)", "188"},
      {"0xabcd.get_bits(4..=11)", "188"},
      {"0xabcd.get_bits(4, 0)", "0"},
      {"(-1).get_bits(0, 64)", "-1"},
      {"(-1).get_bits(60, 100)", "15"},  // cut at the top bit
      {"(-1).get_bits(-4, 2)", "3"},
      {"0xabcd[4..12]", "188"},
      {"0xabcd[0..=3]", "13"},
      // Indexing by a range is stricter than the functions: a start from 0
      // to 63, an end up to 64 (63 with ..=); a negative bound is an error.
      {"10[1..99]", "Bit-field index 99 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"10[-1..3]", "Bit-field index -1 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"10[-1..99]", "Bit-field index -1 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"10[64..64]", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"10[0..=64]", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"10[-2..=1]", "Bit-field index -2 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"10[1..-1]", "Bit-field index -1 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
      {"[(-1)[0..64], (-1)[60..], (-1)[..], (-1)[63..=63], (-1)[..=0]]", "[-1, 15, -1, 1, 1]"},
      {"[10[5..2], 10[3..3], 10[3..=2]]", "[0, 0, 0]"},  // an end at or before the start
      {"0xabcd[2]", "true"},
      {"5.bits(0, 4)", "[true, false, true, false]"},
      {"5.bits(2..4)", "[true, false]"},
      {"(-1).bits(62)", "[true, true]"},
      {"let n = 0; for b in 0b1101.bits() { if b { n += 1; } } n", "3"},
      {"1.bits(64)", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 3)"},
  };
  CHECK_TABLE(kCases);
}

TEST(BitFields, WriteBits) {
  const Case kCases[] = {
      {"let x = 0; x.set_bit(3, true); x", "8"},
      {"let x = 15; x.set_bit(0, false); x", "14"},
      {"let x = 0; x.set_bit(-1, true); x", "-9223372036854775808"},
      {"let x = 0; x.set_bits(4, 8, 0x1ff); x", "4080"},  // the value is cut to the field
      {"let x = -1; x.set_bits(8..16, 0); x", "-65281"},
      {"let x = 0; x.set_bits(60..=70, -1); x", "-1152921504606846976"},
      {"let x = 7; x.set_bits(1, 0, 0); x", "7"},
      {"let x = 0; x.set_bit(64, true); x", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 14)"},
      {"let x = 0; x[5] = true; x", "32"},
      {"let x = 0; x[4..12] = 0xab; x", "2736"},
      {"let x = -1; x[0..=7] = 0; x", "-256"},
      {"let x = 0; x[64..65] = 1; x", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 13)"},
      {"let x = 0; x[1..99] = 1; x", "Bit-field index 99 out of bounds: only 64 bits in bit-field (line 1, position 13)"},
      {"let x = 0; x[-1..3] = 1; x", "Bit-field index -1 out of bounds: only 64 bits in bit-field (line 1, position 13)"},
      {"let x = 0; x[-1..99] = 1; x", "Bit-field index -1 out of bounds: only 64 bits in bit-field (line 1, position 13)"},
      {"let x = 0; x[0..=64] = 1; x", "Bit-field index 64 out of bounds: only 64 bits in bit-field (line 1, position 13)"},
      {"let x = 0; x[60..] = -1; x", "-1152921504606846976"},
      {"let x = 5; x[3..1] = 7; x[2..2] = 7; x", "5"},
      {"let x = 0; x[1..2] = true; x", "Data type incorrect: bool (expecting i64) (line 1, position 22)"},
      {"const X = 0; X[1..2] = 1", "Cannot modify constant: X (line 1, position 22)"},
      {"const X = 1; X.set_bit(0, false)", "Non-pure method 'set_bit' cannot be called on constant (line 1, position 16)"},
      {"let s = \"a\"; s.set_bit(0, true)", "Data type incorrect: string (expecting i64) (line 1, position 16)"},
  };
  CHECK_TABLE(kCases);
}

}  // namespace
}  // namespace orvane::script::rhai
