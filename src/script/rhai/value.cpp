/*
 * Names, prints and compares the dynamically typed values of a script. Naming, printing and
 * structural comparison first call flat() to look through a shared cell, then branch on the type
 * tag, which is the index of the variant holding the payload. Both text functions run through one
 * recursive writer and differ only in a flag. Comparison recurses in the same way and adds its
 * work to a counter owned by the caller, which keeps what was added when the comparison stops
 * early.
 */
#include "script/rhai/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/debug_text.h"
#include "base/number_text.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

Dynamic::Dynamic(std::string v) : v_(Cow<std::string>(std::make_shared<std::string>(std::move(v)))) {}
Dynamic::Dynamic(Array v) : v_(CountedCow<Array>(std::move(v))) {}
Dynamic::Dynamic(Map v) : v_(CountedCow<Map>(std::move(v))) {}
Dynamic::Dynamic(Blob v) : v_(Cow<Blob>(std::make_shared<Blob>(std::move(v)))) {}
Dynamic::Dynamic(FnPtr v) : v_(Cow<FnPtr>(std::make_shared<FnPtr>(std::move(v)))) {}

// A value that is already a cell comes back as it is. Wrapping it again would put one cell inside
// another, and flat() looks through a single level only.
Dynamic Dynamic::shared(Dynamic inner) {
  if (inner.is_shared()) return inner;
  Dynamic d;
  d.v_ = std::make_shared<SharedCell>(SharedCell{.value = std::move(inner)});
  return d;
}

const Dynamic& Dynamic::flat() const {
  if (v_.index() == static_cast<std::size_t>(Type::Shared)) return as_shared()->value;
  return *this;
}

// For a shared value the reference points into the cell itself, so a write through it is seen by
// every holder; copying such a Dynamic copies only the pointer to the cell.
Dynamic& Dynamic::flat_mut() {
  if (v_.index() == static_cast<std::size_t>(Type::Shared)) return as_shared()->value;
  return *this;
}

std::string_view builtin_type_name(Type type) {
  switch (type) {
    case Type::Unit: return "()";
    case Type::Bool: return "bool";
    case Type::Int: return "i64";
    case Type::Float: return "f64";
    case Type::Char: return "char";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Map: return "map";
    case Type::Blob: return "blob";
    case Type::FnPtr: return "Fn";
    case Type::Range: return "range";
    case Type::Timestamp: return "timestamp";
    case Type::Custom: return "?";
    case Type::Shared: return "?";
  }
  // The switch must name every enumerator: a tag without a case would reach this point, which is
  // undefined behaviour.
  std::unreachable();
}

std::string type_name(const Dynamic& value, const TypeNamer* namer) {
  const Dynamic& v = value.flat();
  if (v.is(Type::Range) && v.as_range().inclusive) return "range=";
  if (v.is(Type::Custom)) {
    if (namer) return std::string(namer->custom_type_name(v.as_custom().type_key()));
    return "?";
  }
  return std::string(builtin_type_name(v.type()));
}

std::string float_text(double value) {
  // Whole numbers keep one decimal; magnitudes outside [1e-13, 1e13] use exponent form.
  const double magnitude = std::fabs(value);
  // Zero is handled before the exponent test, since 0 is below 1e-13; using the magnitude makes
  // -0.0 print as "0.0" too. Infinity must also leave before that test, as it is above 1e13.
  if (magnitude == 0.0) return "0.0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (magnitude > 1e13 || magnitude < 1e-13) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string text(buf, r.ptr);
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
    // Index of the first exponent digit, past a minus sign. For 1e14 the buffer holds "1e+14": the
    // plus is dropped and the result is "1e14". For 2.5e-14 the sign stays and the result is
    // "2.5e-14".
    std::size_t digits = (!exponent.empty() && exponent[0] == '-') ? 1 : 0;
    while (exponent.size() > digits + 1 && exponent[digits] == '0') exponent.erase(digits, 1);
    return mantissa + "e" + exponent;
  }
  std::string text = base::shortest(value);
  // Without the added decimal a whole float would read like an integer.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

namespace {

void append_text(std::string& out, const Dynamic& value, bool debug, const TypeNamer* namer);

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  base::append_debug_escaped(out, s, '"');
  out += '"';
}

// The flag matters only for a unit, char or string at the outermost level. Items of arrays and
// maps are written in debug form in either mode, so an array holding the string a displays as
// ["a"], while that string alone displays as a bare a.
void append_text(std::string& out, const Dynamic& value, bool debug, const TypeNamer* namer) {
  const Dynamic& v = value.flat();
  switch (v.type()) {
    case Type::Unit:
      if (debug) out += "()";
      return;
    case Type::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Type::Int: out += std::to_string(v.as_int()); return;
    case Type::Float: out += float_text(v.as_float()); return;
    case Type::Char:
      if (debug) {
        out += '\'';
        {
          std::string encoded;
          append_utf8(encoded, v.as_char());
          base::append_debug_escaped(out, encoded, '\'');
        }
        out += '\'';
      } else {
        append_utf8(out, v.as_char());
      }
      return;
    case Type::String:
      if (debug) {
        append_quoted(out, v.as_string());
      } else {
        out += v.as_string();
      }
      return;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const Dynamic& item : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_text(out, item, true, namer);
      }
      out += ']';
      return;
    }
    case Type::Map: {
      out += "#{";
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_text(out, item, true, namer);
      }
      out += '}';
      return;
    }
    case Type::Blob: {
      static const char* kHex = "0123456789abcdef";
      out += '[';
      for (std::uint8_t b : v.as_blob()) {
        // High four bits first, two digits a byte and no separator: bytes 1 and 175 give [01af],
        // as 175 >> 4 is 10 and 175 & 15 is 15.
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      out += ']';
      return;
    }
    case Type::FnPtr: {
      const FnPtr& f = v.as_fn_ptr();
      out += "Fn(" + f.name + ")";
      return;
    }
    case Type::Range: {
      const Range& r = v.as_range();
      out += std::to_string(r.start) + (r.inclusive ? "..=" : "..") + std::to_string(r.end);
      return;
    }
    case Type::Timestamp: out += "<timestamp>"; return;
    case Type::Custom: out += type_name(v, namer); return;
    case Type::Shared: return;
  }
}

}  // namespace

std::string to_display(const Dynamic& value, const TypeNamer* namer) {
  std::string out;
  append_text(out, value, false, namer);
  return out;
}

std::string to_debug(const Dynamic& value, const TypeNamer* namer) {
  std::string out;
  append_text(out, value, true, namer);
  return out;
}

// For two 100-byte texts that first differ at index 70, the first chunk matches, a second does not
// fit, and the byte loop walks from 64 to 70, so 71 is added to read.
int compare_bytes(std::string_view a, std::string_view b, std::uint64_t& read) {
  // memcmp over whole chunks finds the chunk of the first difference quickly;
  // the bytes within it are then compared one at a time, for an exact count.
  constexpr std::size_t kChunk = 64;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + kChunk <= n && std::memcmp(a.data() + at, b.data() + at, kChunk) == 0) at += kChunk;
  while (at < n && a[at] == b[at]) ++at;
  if (at < n) {
    read += at + 1;
    // Plain char may be signed, which would put bytes from 0x80 up before ASCII; the casts keep
    // the order bytewise.
    return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]) ? -1 : 1;
  }
  read += n;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

namespace {

bool bytes_equal(std::string_view a, std::string_view b, std::uint64_t& read) {
  return a.size() == b.size() && compare_bytes(a, b, read) == 0;
}

std::string_view bytes_of(const Blob& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

bool values_equal(const Dynamic& a_in, const Dynamic& b_in, std::uint64_t& read) {
  const Dynamic& a = a_in.flat();
  const Dynamic& b = b_in.flat();
  if (a.type() != b.type()) {
    // The integer is converted, so 3 equals 3.0; beyond 2^53 the conversion may round before the
    // comparison.
    if (a.is(Type::Int) && b.is(Type::Float)) return static_cast<double>(a.as_int()) == b.as_float();
    if (a.is(Type::Float) && b.is(Type::Int)) return a.as_float() == static_cast<double>(b.as_int());
    return false;
  }
  switch (a.type()) {
    case Type::Unit: return true;
    case Type::Bool: return a.as_bool() == b.as_bool();
    case Type::Int: return a.as_int() == b.as_int();
    // NaN differs from itself, so an array holding NaN is not equal even to its own copy.
    case Type::Float: return a.as_float() == b.as_float();
    case Type::Char: return a.as_char() == b.as_char();
    case Type::String: return bytes_equal(a.as_string(), b.as_string(), read);
    case Type::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Charged before the items are compared, so the pair that differs counts as well: [1, 2]
        // against [1, 3] adds 8.
        read += kItemRead;
        if (!values_equal(x[i], y[i], read)) return false;
      }
      return true;
    }
    case Type::Map: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (x.size() != y.size()) return false;
      // Both maps iterate in key order, so equal maps line up entry by entry, and the size check
      // above keeps j from running past its end.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        read += kItemRead;
        if (!bytes_equal(i->first, j->first, read) || !values_equal(i->second, j->second, read)) return false;
      }
      return true;
    }
    case Type::Blob: return bytes_equal(bytes_of(a.as_blob()), bytes_of(b.as_blob()), read);
    case Type::FnPtr: return a.as_fn_ptr().name == b.as_fn_ptr().name;
    case Type::Range:
      return a.as_range().start == b.as_range().start && a.as_range().end == b.as_range().end &&
             a.as_range().inclusive == b.as_range().inclusive;
    case Type::Timestamp: return a.as_timestamp().at == b.as_timestamp().at;
    // Copies of one host value share a payload and so compare equal, until a mutable access to one
    // of them clones it.
    case Type::Custom: return &a.as_custom() == &b.as_custom();
    case Type::Shared: return false;
  }
  std::unreachable();
}

}  // namespace orvane::script::rhai
