// Array, BLOB and range package.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/rhai/engine.h"
#include "script/rhai/eval.h"
#include "script/rhai/stdlib.h"

namespace orvane::script::rhai {

namespace {

// Calls a callback for one array item. A script function taking one
// parameter of its own gets the item; one taking two gets the item and its
// index; one taking none gets the item bound to `this`. Anything else (a host
// function by name) gets the item. `lead` comes first when given (the running
// value of reduce).
std::expected<Dynamic, Error> call_item(CallContext& ctx, const FnPtr& f, const Dynamic& item, std::size_t index,
                                        const Dynamic* lead = nullptr) {
  Evaluator& ev = ctx.evaluator();
  const std::size_t own = f.curry.size() + (lead ? 1 : 0);
  std::vector<Dynamic> args;
  if (lead) args.push_back(*lead);
  if (!ev.is_def_fn(f.name, own + 1) && ev.is_def_fn(f.name, own + 2)) {
    args.push_back(item);
    args.emplace_back(static_cast<std::int64_t>(index));
    return ctx.call(f, args);
  }
  if (!ev.is_def_fn(f.name, own + 1) && ev.is_def_fn(f.name, own)) {
    Dynamic self = item;
    return ev.call_fn_ptr(f, args, &self, ctx.position());
  }
  args.push_back(item);
  return ctx.call(f, args);
}

std::expected<bool, Error> truth(CallContext& ctx, const FnPtr& f, const Dynamic& item, std::size_t index) {
  auto r = call_item(ctx, f, item, index);
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->is(Type::Bool)) {
    return std::unexpected(make_error(ErrorKind::MismatchDataType, Position{}, ctx.engine().type_name(*r), "bool"));
  }
  return r->as_bool();
}

// Index of the first item from `start` whose predicate gives `want`; the
// array's size when there is none.
std::expected<std::size_t, Error> first_where(CallContext& ctx, const Array& a, const FnPtr& f, std::size_t start,
                                              bool want) {
  for (std::size_t i = start; i < a.size(); ++i) {
    auto t = truth(ctx, f, a[i], i);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t == want) return i;
  }
  return a.size();
}

// Index of the first item from `start` whose predicate gives true; -1 when none does.
std::expected<std::int64_t, Error> index_where(CallContext& ctx, const Array& a, const FnPtr& f, std::size_t start) {
  auto at = first_where(ctx, a, f, start, true);
  if (!at) return std::unexpected(std::move(at.error()));
  return *at == a.size() ? -1 : static_cast<std::int64_t>(*at);
}

// Whether an item equals `v` (of the same type); the bytes the comparison
// reads are charged to the run.
bool item_equals(Evaluator& ev, const Dynamic& item, const Dynamic& v) {
  if (item.flat().type() != v.flat().type()) return false;
  std::uint64_t read = 0;
  const bool equal = values_equal(item, v, read);
  ev.count_work(read);
  return equal;
}

// Index of the first item from `start` equal to `v`; -1 when there is none.
// A string naming a script function of one parameter is that function, the
// predicate of the search (`a.index_of("is_big")`).
std::expected<std::int64_t, Error> index_of(CallContext& ctx, const Array& a, const Dynamic& v, std::size_t start) {
  if (v.is(Type::String) && ctx.evaluator().is_def_fn(v.as_string(), 1)) {
    return index_where(ctx, a, FnPtr{v.as_string(), {}}, start);
  }
  for (std::size_t i = start; i < a.size(); ++i) {
    if (item_equals(ctx.evaluator(), a[i], v)) return static_cast<std::int64_t>(i);
  }
  return -1;
}

std::size_t clamp_index(std::int64_t i, std::size_t len) {
  if (i < 0) i += static_cast<std::int64_t>(len);
  if (i < 0) return 0;
  return std::min(static_cast<std::size_t>(i), len);
}

// Default order: numbers, strings, chars and bools among themselves. The
// bytes two strings' comparison reads are added to `read`.
bool less_default(const Dynamic& a, const Dynamic& b, std::uint64_t& read) {
  const Dynamic& x = a.flat();
  const Dynamic& y = b.flat();
  auto num = [](const Dynamic& v) { return v.is(Type::Int) ? static_cast<double>(v.as_int()) : v.as_float(); };
  if (x.is(Type::Int) && y.is(Type::Int)) return x.as_int() < y.as_int();
  if ((x.is(Type::Int) || x.is(Type::Float)) && (y.is(Type::Int) || y.is(Type::Float))) return num(x) < num(y);
  if (x.is(Type::String) && y.is(Type::String)) return compare_bytes(x.as_string(), y.as_string(), read) < 0;
  if (x.is(Type::Char) && y.is(Type::Char)) return x.as_char() < y.as_char();
  if (x.is(Type::Bool) && y.is(Type::Bool)) return !x.as_bool() && y.as_bool();
  return static_cast<int>(x.type()) < static_cast<int>(y.type());
}


// Binary reads and writes on BLOBs. A negative start counts from the end (one
// too far back means the first byte); a start past the end or a length of zero
// or less reads zero and writes nothing. Reads and writes stop at the end of
// the BLOB (a BLOB never grows), and at most eight bytes make a number; bytes
// not read are zero.
struct ByteSpan {
  std::size_t start = 0;
  std::size_t count = 0;
};

ByteSpan byte_span(std::size_t size, std::int64_t start, std::int64_t len, std::size_t max) {
  if (len <= 0 || size == 0) return {};
  if (start < 0) start = std::max<std::int64_t>(0, start + static_cast<std::int64_t>(size));
  if (static_cast<std::uint64_t>(start) >= size) return {};
  const std::size_t from = static_cast<std::size_t>(start);
  std::size_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(len), size - from);
  count = std::min(count, max);
  return {from, count};
}

std::int64_t range_len(const Range& r) {
  const __int128 n = static_cast<__int128>(r.end) - r.start + (r.inclusive ? 1 : 0);
  if (n <= 0) return 0;
  return n > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(n);
}

// Start and length of a range of positions; a range open at the start (`..b`)
// starts at 0.
struct Span {
  std::int64_t start = 0;
  std::int64_t len = 0;
};
Span span_of(Range r) {
  if (r.start == INT64_MIN) r.start = 0;
  return {r.start, range_len(r)};
}

// Item of a sequence as scripts see it: arrays hold values, BLOBs bytes
// (written as integers, a missing byte reads as 0).
Dynamic item_value(const Dynamic& v) { return v; }
Dynamic item_value(std::uint8_t b) { return Dynamic(static_cast<std::int64_t>(b)); }
template <class Seq>
typename Seq::value_type to_item(const Dynamic& v) {
  if constexpr (std::is_same_v<Seq, Blob>) {
    return static_cast<std::uint8_t>(v.flat().is(Type::Int) ? v.flat().as_int() : 0);
  } else {
    return v;
  }
}
template <class Seq>
Dynamic missing_item() {
  if constexpr (std::is_same_v<Seq, Blob>) return Dynamic(std::int64_t{0});
  return Dynamic();
}

// A portion by position: start (negative from the end, clamped) and count.
struct Portion {
  std::size_t from = 0;
  std::size_t count = 0;
};
Portion portion(std::size_t size, std::int64_t start, std::int64_t count) {
  const std::size_t from = clamp_index(start, size);
  return {from, std::min(size - from, static_cast<std::size_t>(std::max<std::int64_t>(0, count)))};
}
Portion portion(std::size_t size, Range r) {
  const Span sp = span_of(r);
  return portion(size, sp.start, sp.len);
}

// Takes the portion out of `seq` and returns it; with `keep`, the portion
// stays and the rest is returned instead.
template <class Seq>
Seq cut(Seq& seq, Portion p, bool keep) {
  const auto first = seq.begin() + static_cast<std::ptrdiff_t>(p.from);
  const auto last = first + static_cast<std::ptrdiff_t>(p.count);
  Seq inside(first, last);
  Seq rest(seq.begin(), first);
  rest.insert(rest.end(), last, seq.end());
  seq = keep ? std::move(inside) : std::move(rest);
  return keep ? rest : inside;
}

// Functions by position shared by arrays and BLOBs.
template <class Seq>
void register_positional(Engine& engine) {
  engine.register_fn("insert", [](Seq& a, std::int64_t i, const Dynamic& v) {
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(clamp_index(i, a.size())), to_item<Seq>(v));
  });
  engine.register_fn("pop", [](Seq& a) -> Dynamic {
    if (a.empty()) return missing_item<Seq>();
    Dynamic v = item_value(a.back());
    a.pop_back();
    return v;
  });
  engine.register_fn("shift", [](Seq& a) -> Dynamic {
    if (a.empty()) return missing_item<Seq>();
    Dynamic v = item_value(a.front());
    a.erase(a.begin());
    return v;
  });
  engine.register_fn("remove", [](Seq& a, std::int64_t i) -> Dynamic {
    if (i < 0) i += static_cast<std::int64_t>(a.size());
    if (i < 0 || i >= static_cast<std::int64_t>(a.size())) return missing_item<Seq>();
    Dynamic v = item_value(a[static_cast<std::size_t>(i)]);
    a.erase(a.begin() + i);
    return v;
  });
  engine.register_fn("truncate", [](Seq& a, std::int64_t n) {
    a.resize(std::min(a.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, n))));
  });
  engine.register_fn("chop", [](Seq& a, std::int64_t n) {
    const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(0, n));
    if (a.size() > keep) a.erase(a.begin(), a.end() - static_cast<std::ptrdiff_t>(keep));
  });
  engine.register_fn("reverse", [](Seq& a) { std::reverse(a.begin(), a.end()); });
  engine.register_fn("get", [](const Seq& a, std::int64_t i) -> Dynamic {
    if (i < 0) i += static_cast<std::int64_t>(a.size());
    if (i < 0 || i >= static_cast<std::int64_t>(a.size())) return missing_item<Seq>();
    return item_value(a[static_cast<std::size_t>(i)]);
  });
  engine.register_fn("set", [](Seq& a, std::int64_t i, const Dynamic& v) {
    if (i < 0) i += static_cast<std::int64_t>(a.size());
    if (i >= 0 && i < static_cast<std::int64_t>(a.size())) a[static_cast<std::size_t>(i)] = to_item<Seq>(v);
  });
  engine.register_fn("pad", [](CallContext& ctx, Seq& a, std::int64_t n, const Dynamic& v) -> std::expected<void, Error> {
    if (n <= static_cast<std::int64_t>(a.size())) return {};
    if (auto ok = check_array(ctx, static_cast<std::size_t>(n)); !ok) return ok;
    a.resize(static_cast<std::size_t>(n), to_item<Seq>(v));
    return {};
  });
  auto extract = [](const Seq& a, Portion p) {
    return Seq(a.begin() + static_cast<std::ptrdiff_t>(p.from), a.begin() + static_cast<std::ptrdiff_t>(p.from + p.count));
  };
  engine.register_fn("extract", [extract](const Seq& a, std::int64_t start, std::int64_t count) {
    return extract(a, portion(a.size(), start, count));
  });
  engine.register_fn("extract", [extract](const Seq& a, std::int64_t start) {
    return extract(a, portion(a.size(), start, INT64_MAX));
  });
  engine.register_fn("extract", [extract](const Seq& a, Range r) { return extract(a, portion(a.size(), r)); });
  engine.register_fn("split", [](Seq& a, std::int64_t at) {
    return cut(a, portion(a.size(), at, INT64_MAX), false);
  });
  engine.register_fn("drain", [](Seq& a, std::int64_t start, std::int64_t count) {
    return cut(a, portion(a.size(), start, count), false);
  });
  engine.register_fn("drain", [](Seq& a, Range r) { return cut(a, portion(a.size(), r), false); });
  engine.register_fn("retain", [](Seq& a, std::int64_t start, std::int64_t count) {
    return cut(a, portion(a.size(), start, count), true);
  });
  engine.register_fn("retain", [](Seq& a, Range r) { return cut(a, portion(a.size(), r), true); });
  auto splice = [](Seq& a, Portion p, const Seq& with) {
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(p.from), a.begin() + static_cast<std::ptrdiff_t>(p.from + p.count));
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(p.from), with.begin(), with.end());
  };
  engine.register_fn("splice", [splice](Seq& a, std::int64_t start, std::int64_t count, const Seq& with) {
    splice(a, portion(a.size(), start, count), with);
  });
  engine.register_fn("splice", [splice](Seq& a, Range r, const Seq& with) { splice(a, portion(a.size(), r), with); });
}

// The bytes read are the first bytes of the number's eight in the given
// order, the others zero: the low-order bytes little-endian, the high-order
// bytes big-endian (a two-byte big-endian read of [01 02] is
// 0x0102000000000000), so that a short write read back over the same bytes
// gives the bytes the write kept.
std::uint64_t read_bits(const Blob& b, std::int64_t start, std::int64_t len, bool big_endian) {
  const ByteSpan s = byte_span(b.size(), start, len, 8);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < s.count; ++i) {
    const std::size_t shift = 8 * (big_endian ? 7 - i : i);
    v |= static_cast<std::uint64_t>(b[s.start + i]) << shift;
  }
  return v;
}

// A write shorter than eight bytes keeps the first bytes of the number in the
// given order: the low-order bytes little-endian, the high-order bytes
// big-endian (a two-byte big-endian write of 0x0102 writes [00 00]).
void write_bits(Blob& b, std::int64_t start, std::int64_t len, std::uint64_t v, bool big_endian) {
  const ByteSpan s = byte_span(b.size(), start, len, 8);
  for (std::size_t i = 0; i < s.count; ++i) {
    const std::size_t shift = 8 * (big_endian ? 7 - i : i);
    b[s.start + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

double bits_to_float(std::uint64_t v) {
  double d = 0;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

std::uint64_t float_to_bits(double d) {
  std::uint64_t v = 0;
  std::memcpy(&v, &d, sizeof v);
  return v;
}

void write_text(Blob& b, std::int64_t start, std::int64_t len, std::string_view text, bool ascii_only) {
  const ByteSpan s = byte_span(b.size(), start, len, SIZE_MAX);
  std::size_t at = s.start;
  const std::size_t end = s.start + s.count;
  for (char c : text) {
    if (at >= end) break;
    if (ascii_only && static_cast<unsigned char>(c) >= 0x80) continue;
    b[at++] = static_cast<std::uint8_t>(c);
  }
}

void register_blob_io(Engine& engine) {
  for (const bool big : {false, true}) {
    const std::string order = big ? "be" : "le";
    engine.register_fn("parse_" + order + "_int", [big](const Blob& b, std::int64_t start, std::int64_t len) {
      return static_cast<std::int64_t>(read_bits(b, start, len, big));
    });
    engine.register_fn("parse_" + order + "_int", [big](const Blob& b, Range r) {
      return static_cast<std::int64_t>(read_bits(b, span_of(r).start, span_of(r).len, big));
    });
    engine.register_fn("parse_" + order + "_float", [big](const Blob& b, std::int64_t start, std::int64_t len) {
      return bits_to_float(read_bits(b, start, len, big));
    });
    engine.register_fn("parse_" + order + "_float", [big](const Blob& b, Range r) {
      return bits_to_float(read_bits(b, span_of(r).start, span_of(r).len, big));
    });
    engine.register_fn("write_" + order, [big](Blob& b, std::int64_t start, std::int64_t len, std::int64_t v) {
      write_bits(b, start, len, static_cast<std::uint64_t>(v), big);
    });
    engine.register_fn("write_" + order, [big](Blob& b, Range r, std::int64_t v) {
      write_bits(b, span_of(r).start, span_of(r).len, static_cast<std::uint64_t>(v), big);
    });
    engine.register_fn("write_" + order, [big](Blob& b, std::int64_t start, std::int64_t len, double v) {
      write_bits(b, start, len, float_to_bits(v), big);
    });
    engine.register_fn("write_" + order, [big](Blob& b, Range r, double v) {
      write_bits(b, span_of(r).start, span_of(r).len, float_to_bits(v), big);
    });
  }
  for (const bool ascii : {false, true}) {
    const char* name = ascii ? "write_ascii" : "write_utf8";
    engine.register_fn(name, [ascii](Blob& b, std::int64_t start, std::int64_t len, std::string_view s) {
      write_text(b, start, len, s, ascii);
    });
    engine.register_fn(name, [ascii](Blob& b, Range r, std::string_view s) { write_text(b, span_of(r).start, span_of(r).len, s, ascii); });
  }
}

// Integers as bit-fields: bit 0 is the least significant; a negative bit
// position counts from the most significant end (-1 is bit 63).
constexpr std::int64_t kBits = 64;

Error bit_index_error(std::int64_t bit) {
  Error e = make_error(ErrorKind::BitFieldBounds, Position{});
  e.bounds = {kBits, bit};
  return e;
}

std::expected<std::int64_t, Error> bit_position(std::int64_t bit) {
  const std::int64_t at = bit < 0 ? bit + kBits : bit;
  if (at < 0 || at >= kBits) return std::unexpected(bit_index_error(bit));
  return at;
}

// Mask of `len` bits from `at`; `len` is cut at the top bit, none when `len` <= 0.
std::uint64_t bit_mask(std::int64_t at, std::int64_t len) {
  if (len <= 0) return 0;
  const std::int64_t n = std::min(len, kBits - at);
  const std::uint64_t ones = n == kBits ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  return ones << at;
}

std::expected<std::int64_t, Error> get_bits(std::int64_t x, std::int64_t start, std::int64_t len) {
  auto at = bit_position(start);
  if (!at) return std::unexpected(at.error());
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(x) & bit_mask(*at, len)) >> *at);
}

// Integers are plain values, so a method changing one in place takes the
// variable itself; any other receiver is refused.
std::expected<void, Error> set_bits(Dynamic& target, std::int64_t start, std::int64_t len, std::int64_t value) {
  Dynamic& x = target.flat_mut();
  if (!x.is(Type::Int)) {
    return std::unexpected(make_error(ErrorKind::MismatchDataType, Position{}, std::string(builtin_type_name(x.type())), "i64"));
  }
  auto at = bit_position(start);
  if (!at) return std::unexpected(at.error());
  const std::uint64_t mask = bit_mask(*at, len);
  const std::uint64_t bits = (static_cast<std::uint64_t>(x.as_int()) & ~mask) | ((static_cast<std::uint64_t>(value) << *at) & mask);
  x = Dynamic(static_cast<std::int64_t>(bits));
  return {};
}

std::expected<Array, Error> bit_list(std::int64_t x, std::int64_t start, std::int64_t len) {
  auto at = bit_position(start);
  if (!at) return std::unexpected(at.error());
  Array out;
  for (std::int64_t i = *at; i < kBits && i - *at < len; ++i) out.emplace_back(((static_cast<std::uint64_t>(x) >> i) & 1) != 0);
  return out;
}

// A range of bits as indexing takes it (`x[a..b]`, `x[a..=b]`), stricter
// than the functions: the start 0 to 63 and the end 0 to 64 (an open end is
// 64), or with `..=` a start from 0 and an end below 64. A negative bound does
// not count from the top here; the first bound out of range is the error. An
// end at or before the start is no bits (length 0).
std::expected<Span, Error> indexed_bits(const Range& r) {
  const std::int64_t start = r.start == INT64_MIN ? 0 : r.start;
  const std::int64_t end = r.end == INT64_MAX && !r.inclusive ? kBits : r.end;
  if (start < 0 || (!r.inclusive && start >= kBits)) return std::unexpected(bit_index_error(r.start));
  if (r.inclusive ? end >= kBits : (end < 0 || end > kBits)) return std::unexpected(bit_index_error(r.end));
  const std::int64_t len = r.inclusive ? end - start + 1 : end - start;
  return Span{start, std::max<std::int64_t>(len, 0)};
}

void register_bit_fields(Engine& engine) {
  engine.register_fn("get_bit", [](std::int64_t x, std::int64_t bit) -> std::expected<bool, Error> {
    auto v = get_bits(x, bit, 1);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
  });
  engine.register_fn("set_bit", [](Dynamic& x, std::int64_t bit, bool on) { return set_bits(x, bit, 1, on ? 1 : 0); });
  engine.register_fn("get_bits", [](std::int64_t x, std::int64_t start, std::int64_t len) { return get_bits(x, start, len); });
  engine.register_fn("get_bits", [](std::int64_t x, std::int64_t start) { return get_bits(x, start, kBits); });
  engine.register_fn("get_bits", [](std::int64_t x, Range r) { return get_bits(x, span_of(r).start, span_of(r).len); });
  engine.register_fn("set_bits", [](Dynamic& x, std::int64_t start, std::int64_t len, std::int64_t v) {
    return set_bits(x, start, len, v);
  });
  engine.register_fn("set_bits", [](Dynamic& x, Range r, std::int64_t v) { return set_bits(x, span_of(r).start, span_of(r).len, v); });
  engine.register_fn("bits", [](std::int64_t x) { return bit_list(x, 0, kBits); });
  engine.register_fn("bits", [](std::int64_t x, std::int64_t from) { return bit_list(x, from, kBits); });
  engine.register_fn("bits", [](std::int64_t x, std::int64_t from, std::int64_t len) { return bit_list(x, from, len); });
  engine.register_fn("bits", [](std::int64_t x, Range r) { return bit_list(x, span_of(r).start, span_of(r).len); });
  engine.register_fn("index$get$", [](std::int64_t x, Range r) -> std::expected<std::int64_t, Error> {
    auto bits = indexed_bits(r);
    if (!bits) return std::unexpected(std::move(bits.error()));
    if (bits->len == 0) return 0;
    return get_bits(x, bits->start, bits->len);
  });
  engine.register_fn("index$set$", [](Dynamic& x, Range r, std::int64_t v) -> std::expected<void, Error> {
    auto bits = indexed_bits(r);
    if (!bits) return std::unexpected(std::move(bits.error()));
    if (bits->len == 0) return {};
    return set_bits(x, bits->start, bits->len, v);
  });
}

}  // namespace

void register_array_package(Engine& engine) {
  engine.register_fn("len", [](const Array& a) { return static_cast<std::int64_t>(a.size()); });
  engine.register_fn("push", [](Array& a, const Dynamic& v) { a.push_back(v); });
  engine.register_fn("append", [](Array& a, const Array& more) { a.insert(a.end(), more.begin(), more.end()); });
  engine.register_fn("clear", [](Array& a) { a.clear(); });
  register_positional<Array>(engine);
  engine.register_fn("contains", [](CallContext& ctx, const Array& a, const Dynamic& v) {
    return std::any_of(a.begin(), a.end(), [&](const Dynamic& x) { return item_equals(ctx.evaluator(), x, v); });
  });
  engine.register_fn("index_of", [](CallContext& ctx, const Array& a, const Dynamic& v) { return index_of(ctx, a, v, 0); });
  // Searches: the first item from a start position whose predicate gives true.
  engine.register_fn("index_of", [](CallContext& ctx, const Array& a, const FnPtr& f) { return index_where(ctx, a, f, 0); });
  engine.register_fn("index_of", [](CallContext& ctx, const Array& a, const FnPtr& f, std::int64_t start) {
    return index_where(ctx, a, f, clamp_index(start, a.size()));
  });
  auto find = [](CallContext& ctx, const Array& a, const FnPtr& f, std::int64_t start) -> std::expected<Dynamic, Error> {
    auto at = first_where(ctx, a, f, clamp_index(start, a.size()), true);
    if (!at) return std::unexpected(std::move(at.error()));
    return *at == a.size() ? Dynamic() : a[*at];
  };
  engine.register_fn("find", [find](CallContext& ctx, const Array& a, const FnPtr& f) { return find(ctx, a, f, 0); });
  engine.register_fn("find", find);
  // some: an item gives true; all: none gives false; none: none gives true.
  for (const auto& [name, want, found_means] : {std::tuple{"some", true, true}, std::tuple{"all", false, false},
                                                std::tuple{"none", true, false}}) {
    // Init-captures: clang before 16 cannot capture a structured binding itself.
    engine.register_fn(name, [want = want, found_means = found_means](CallContext& ctx, const Array& a, const FnPtr& f) -> std::expected<bool, Error> {
      auto at = first_where(ctx, a, f, 0, want);
      if (!at) return std::unexpected(std::move(at.error()));
      return (*at != a.size()) == found_means;
    });
  }
  engine.register_fn("filter", [](CallContext& ctx, const Array& a, const FnPtr& f) -> std::expected<Array, Error> {
    Array out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto t = truth(ctx, f, a[i], i);
      if (!t) return std::unexpected(std::move(t.error()));
      if (*t) out.push_back(a[i]);
    }
    return out;
  });
  engine.register_fn("retain", [](CallContext& ctx, Array& a, const FnPtr& f) -> std::expected<Array, Error> {
    Array kept;
    Array removed;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto t = truth(ctx, f, a[i], i);
      if (!t) return std::unexpected(std::move(t.error()));
      (*t ? kept : removed).push_back(a[i]);
    }
    a = std::move(kept);
    return removed;
  });
  engine.register_fn("drain", [](CallContext& ctx, Array& a, const FnPtr& f) -> std::expected<Array, Error> {
    Array kept;
    Array removed;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto t = truth(ctx, f, a[i], i);
      if (!t) return std::unexpected(std::move(t.error()));
      (*t ? removed : kept).push_back(a[i]);
    }
    a = std::move(kept);
    return removed;
  });
  engine.register_fn("map", [](CallContext& ctx, const Array& a, const FnPtr& f) -> std::expected<Array, Error> {
    Array out;
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto r = call_item(ctx, f, a[i], i);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  });
  // for_each binds `this` to the element itself, so the callback may change
  // it; a callback with one parameter of its own gets the element's index.
  engine.register_fn("for_each", [](CallContext& ctx, Array& a, const FnPtr& f) -> std::expected<void, Error> {
    Evaluator& ev = ctx.evaluator();
    const std::size_t own = f.curry.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::expected<Dynamic, Error> r;
      if (!ev.is_def_fn(f.name, own + 2) && ev.is_def_fn(f.name, own + 1)) {
        Dynamic index[] = {Dynamic(static_cast<std::int64_t>(i))};
        r = ev.call_fn_ptr(f, index, &a[i], ctx.position());
      } else if (!ev.is_def_fn(f.name, own + 1) && !ev.is_def_fn(f.name, own + 2) && ev.is_def_fn(f.name, own)) {
        r = ev.call_fn_ptr(f, {}, &a[i], ctx.position());
      } else {
        r = call_item(ctx, f, a[i], i);
      }
      if (!r) return std::unexpected(std::move(r.error()));
    }
    return {};
  });
  auto reduce = [](CallContext& ctx, const Array& a, const FnPtr& f, Dynamic acc,
                   bool reverse) -> std::expected<Dynamic, Error> {
    for (std::size_t k = 0; k < a.size(); ++k) {
      const std::size_t i = reverse ? a.size() - 1 - k : k;
      auto r = call_item(ctx, f, a[i], i, &acc);
      if (!r) return std::unexpected(std::move(r.error()));
      acc = std::move(*r);
    }
    return acc;
  };
  for (const bool reverse : {false, true}) {
    const char* name = reverse ? "reduce_rev" : "reduce";
    engine.register_fn(name, [reduce, reverse](CallContext& ctx, const Array& a, const FnPtr& f) {
      return reduce(ctx, a, f, Dynamic(), reverse);
    });
    engine.register_fn(name, [reduce, reverse](CallContext& ctx, const Array& a, const FnPtr& f, const Dynamic& init) {
      return reduce(ctx, a, f, init, reverse);
    });
  }
  engine.register_fn("find_map", [](CallContext& ctx, const Array& a, const FnPtr& f) -> std::expected<Dynamic, Error> {
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto r = call_item(ctx, f, a[i], i);
      if (!r) return std::unexpected(std::move(r.error()));
      if (!r->is_unit()) return std::move(*r);
    }
    return Dynamic();
  });
  engine.register_fn("index_of", [](CallContext& ctx, const Array& a, const Dynamic& v, std::int64_t start) {
    return index_of(ctx, a, v, clamp_index(start, a.size()));
  });
  engine.register_fn("dedup", [](CallContext& ctx, Array& a, const FnPtr& f) -> std::expected<void, Error> {
    Array out;
    for (const Dynamic& v : a) {
      if (!out.empty()) {
        Dynamic args[] = {out.back(), v};
        auto r = ctx.call(f, args);
        if (!r) return std::unexpected(std::move(r.error()));
        if (r->is(Type::Bool) && r->as_bool()) continue;
      }
      out.push_back(v);
    }
    a = std::move(out);
    return {};
  });
  engine.register_fn("is_empty", [](const Array& a) { return a.empty(); });
  engine.register_fn("sort", [](CallContext& ctx, Array& a) {
    // Every comparison is charged the bytes it reads; past the operation
    // limit the rest compare equal, which ends the sort quickly (the call
    // then fails).
    Evaluator& ev = ctx.evaluator();
    std::stable_sort(a.begin(), a.end(), [&](const Dynamic& x, const Dynamic& y) {
      if (ev.past_operation_limit()) return false;
      std::uint64_t read = 0;
      const bool less = less_default(x, y, read);
      ev.count_work(read);
      return less;
    });
  });
  engine.register_fn("sort", [](CallContext& ctx, Array& a, const FnPtr& f) -> std::expected<void, Error> {
    // Merge sort by the script comparator (negative, zero or positive).
    std::optional<Error> failure;
    std::stable_sort(a.begin(), a.end(), [&](const Dynamic& x, const Dynamic& y) {
      if (failure) return false;
      Dynamic args[] = {x, y};
      auto r = ctx.call(f, args);
      if (!r) {
        failure = std::move(r.error());
        return false;
      }
      if (r->is(Type::Int)) return r->as_int() < 0;
      if (r->is(Type::Float)) return r->as_float() < 0;
      failure = make_error(ErrorKind::MismatchDataType, Position{}, ctx.engine().type_name(*r), "i64");
      return false;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return {};
  });
  engine.register_fn("dedup", [](CallContext& ctx, Array& a) {
    Array out;
    for (const Dynamic& v : a) {
      if (out.empty() || !item_equals(ctx.evaluator(), out.back(), v)) out.push_back(v);
    }
    a = std::move(out);
  });

  // BLOBs
  engine.register_fn("blob", [] { return Blob(); });
  engine.register_fn("blob", [](CallContext& ctx, std::int64_t n) -> std::expected<Blob, Error> {
    const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(0, n));
    if (auto ok = check_array(ctx, size); !ok) return std::unexpected(ok.error());
    return Blob(size, 0);
  });
  engine.register_fn("blob", [](CallContext& ctx, std::int64_t n, std::int64_t v) -> std::expected<Blob, Error> {
    const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(0, n));
    if (auto ok = check_array(ctx, size); !ok) return std::unexpected(ok.error());
    return Blob(size, static_cast<std::uint8_t>(v));
  });
  engine.register_fn("len", [](const Blob& b) { return static_cast<std::int64_t>(b.size()); });
  engine.register_fn("is_empty", [](const Blob& b) { return b.empty(); });
  engine.register_fn("push", [](Blob& b, std::int64_t v) { b.push_back(static_cast<std::uint8_t>(v)); });
  engine.register_fn("append", [](Blob& b, const Blob& more) { b.insert(b.end(), more.begin(), more.end()); });
  engine.register_fn("clear", [](Blob& b) { b.clear(); });
  register_positional<Blob>(engine);
  engine.register_fn("contains", [](const Blob& b, std::int64_t v) {
    return std::find(b.begin(), b.end(), static_cast<std::uint8_t>(v)) != b.end() && v >= 0 && v < 256;
  });
  engine.register_fn("+", [](Blob b, std::int64_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return b;
  });
  engine.register_fn("to_array", [](const Blob& b) {
    Array out;
    for (std::uint8_t x : b) out.emplace_back(static_cast<std::int64_t>(x));
    return out;
  });
  engine.register_fn("as_string", [](const Blob& b) { return std::string(b.begin(), b.end()); });
  engine.register_fn("to_blob", [](CallContext& ctx, std::string_view s) -> std::expected<Blob, Error> {
    if (auto ok = check_array(ctx, s.size()); !ok) return std::unexpected(ok.error());
    return Blob(s.begin(), s.end());
  });
  register_blob_io(engine);
  register_bit_fields(engine);

  // Ranges
  engine.register_fn("range", [](std::int64_t a, std::int64_t b) { return Range{a, b, false}; });
  engine.register_type<StepRange>("StepRange");
  engine.register_type<FloatStepRange>("FloatStepRange");
  const auto zero_step = [] {
    Error e;
    e.kind = ErrorKind::Arithmetic;
    e.name = "step value cannot be zero";
    return std::unexpected(std::move(e));
  };
  engine.register_fn("range", [zero_step](std::int64_t a, std::int64_t b, std::int64_t step) -> std::expected<Dynamic, Error> {
    if (step == 0) return zero_step();
    return Dynamic::custom(StepRange{a, b, step});
  });
  engine.register_fn("range", [zero_step](double a, double b, double step) -> std::expected<Dynamic, Error> {
    if (step == 0 || std::isnan(step) || std::isnan(a) || std::isnan(b)) return zero_step();
    return Dynamic::custom(FloatStepRange{a, b, step});
  });
  engine.register_fn("start", [](Range r) { return r.start; });
  engine.register_fn("end", [](Range r) { return r.end; });
  engine.register_fn("is_inclusive", [](Range r) { return r.inclusive; });
  engine.register_fn("is_exclusive", [](Range r) { return !r.inclusive; });
  engine.register_fn("contains", [](Range r, std::int64_t v) { return v >= r.start && (r.inclusive ? v <= r.end : v < r.end); });
  engine.register_fn("len", [](Range r) {
    const __int128 end = static_cast<__int128>(r.end) + (r.inclusive ? 1 : 0);
    const __int128 n = end - r.start;
    if (n <= 0) return std::int64_t{0};
    return n > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(n);
  });
}

}  // namespace orvane::script::rhai
