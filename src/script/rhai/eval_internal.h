// Declarations the files of the evaluator share (eval.cpp, eval_size.cpp,
// eval_assign.cpp, eval_calls.cpp, eval_ops.cpp); not for use outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "script/rhai/eval.h"

namespace orvane::script::rhai {

// Size checks and work (eval_size.cpp).

// Whether a value can hold strings, items or entries that the limits count.
bool holds_data(const Dynamic& value);

// What scanning or copying a value's own payload costs (see Evaluator::charge):
// string and BLOB bytes, array items and map entries; nested parts are not
// looked into.
std::uint64_t data_work(const Dynamic& value);

// What changing a value in place costs in copying: nothing when no other
// value shares its payload, else its size (copy-on-write copies it first).
std::uint64_t copy_work(const Dynamic& value);

// Whether replacing `old` by `value` can make a total of the value they are
// part of larger. Not when the new value holds no data and the old one was
// there before (a unit may be a map entry made for this assignment): then the
// value was counted within the limits before and can only have shrunk.
bool may_grow(const Dynamic& old, const Dynamic& value);

// String ranges, read by indexing (eval_ops.cpp) and written by assignment.

// Byte offsets of the characters a range selects in a string, for reading
// and for assigning alike. An open start (`..b`) is the first character. A
// negative start counts from the end and must land on a character (nullopt
// otherwise, see range_start_error); a negative end counts from the end and
// stops at the first character. The selection never passes the last
// character, and an end at or before the start selects nothing at the start
// (`s[1..-4]` is empty; assigning to `s[9..]` appends). An empty string
// selects nothing for any range.
std::optional<std::pair<std::size_t, std::size_t>> char_range(const std::string& s, const Range& r);

// The error of a range whose negative start lies before a string's first character.
Error range_start_error(const std::string& s, const Range& r, Position pos);

}  // namespace orvane::script::rhai
