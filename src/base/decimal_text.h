// Reading decimal numbers written as text, independent of the C locale.
//
// The one place that turns decimal floating-point text into a double; readers
// with stricter grammars (JSON, path data) check their own syntax first and then
// hand the digits here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::base {

// Reads the whole of `text` as [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
// and returns the double nearest to its decimal value. Magnitudes beyond the double
// range give an infinity of the number's sign, magnitudes below the smallest
// subnormal a zero of that sign. Anything else (empty text, a lone sign or point,
// "1e", "inf", "0x10", surrounding blanks) gives nullopt.
std::optional<double> read_decimal(std::string_view text);

// Reads the whole of `text` as +? digits, an unsigned 64-bit number written the
// way environment settings are: "+1000" and "080" read, while empty text, a lone
// "+", "-1", blanks, "1e6" and anything above 18446744073709551615 give nullopt.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text);

// Reads the whole of `text` as [+-]? digits, a signed 64-bit number: "-90" and
// "+7" read, while empty text, a lone sign, blanks, "1.5" and anything beyond
// -9223372036854775808..9223372036854775807 give nullopt.
std::optional<std::int64_t> read_signed_decimal(std::string_view text);

// Reads the whole of `text` as a 32-bit float: an optional sign, then the decimal
// syntax of read_decimal (without a second sign), or one of the words inf,
// infinity, nan in any letter case. The value is rounded once, straight to the
// nearest float; magnitudes beyond the float range give an infinity of the
// number's sign, magnitudes below the smallest subnormal a zero of that sign.
// White space, units, hexadecimal and "nan(...)" give nullopt. Callers: colour
// text and imported SVG markup.
std::optional<float> read_float32(std::string_view text);

}  // namespace orvane::base
