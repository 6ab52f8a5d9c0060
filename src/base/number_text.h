// Number text in the forms that messages, path data and summaries use.
//
// Every function is a thin wrapper over std::to_chars, which rounds correctly;
// none depends on the C locale. Callers: every message that quotes a number.
#pragma once

#include <string>

namespace orvane::base {

// Shortest text that reads back as the same value, never in exponent form:
// 1.0 -> "1", 0.1 -> "0.1", 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001".
// NaN -> "NaN", infinities -> "inf" and "-inf"; negative zero -> "-0".
std::string shortest(double value);
std::string shortest(float value);

// Like shortest(), but a whole number keeps one decimal ("1.0", "-3.0") and very
// large or small magnitudes use exponent form ("1e20", "1e-7", "1.5e-6"),
// the way a debug dump of a float reads. Exponent form is used when the decimal
// exponent is below -4 or at least 16.
std::string debug(double value);
std::string debug(float value);

// The float form of JSON text that a reader turns back into the same value:
// the shortest round-trip digits, positional for decimal exponents -5 to 15
// (a whole number keeps ".0": 30.0, 0.00001, 0.0), otherwise scientific with
// the exponent's sign always written (1e+16, 1.5e-6). NaN and infinities have
// no JSON form and give "null".
std::string json_float(double value);

// Fixed notation with exactly `decimals` digits after the point, rounded from the
// exact binary value with ties to even: fixed(2.5, 0) -> "2", fixed(0.125, 2) -> "0.12".
// NaN -> "NaN", infinities -> "inf" and "-inf".
std::string fixed(double value, int decimals);

}  // namespace orvane::base
