// String and char package. Strings count and index by character.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>

#include "base/case_mapping.h"
#include "base/unicode_text.h"
#include "script/rhai/engine.h"
#include "script/rhai/stdlib.h"
#include "script/rhai/text.h"

namespace orvane::script::rhai {

namespace {

// Turns a character into UTF-8 text, so that the char overloads below can share the code written
// for strings.
std::string char_text(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// decode_utf8 advances `i` itself, by one to four bytes, so the loop has no step of its own. Each
// ill-formed byte becomes U+FFFD here.
std::u32string to_chars32(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(decode_utf8(s, i));
  return out;
}

std::string from_chars32(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// A character's own case mapping, or the character itself where the full
// mapping is more than one character ('ß'.to_upper() stays 'ß').
char32_t map_char(char32_t c, std::string (*map)(std::string_view)) {
  // 'ß' maps to "SS": the decode stops at byte 1 of 2, so the test on the return line fails and
  // 'ß' is kept. An empty mapping leaves `i` at 0, equal to its size, and also gives `c`.
  const std::string mapped = map(char_text(c));
  std::size_t i = 0;
  const char32_t first = mapped.empty() ? c : decode_utf8(mapped, i);
  return i == mapped.size() ? first : c;
}

// Knows six ASCII blanks only. Bytes of multi-byte characters are 0x80 or more and never match, so
// callers can test byte by byte without cutting a character. The parameter is unsigned char so
// that such bytes do not turn negative.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Narrows [a, b) from both ends; text of blanks alone ends with a == b and gives an empty string.
std::string trimmed(std::string_view s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && is_space(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && is_space(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Character index of the first match at or after character `start`, or -1.
std::int64_t index_of(std::string_view s, std::string_view needle, std::int64_t start) {
  // `start` and the result count characters while find_text works in bytes, so the position is
  // converted on the way in and again on the way out. In "éa" the needle "a" is at byte 2, which
  // is character 1.
  const auto len = static_cast<std::int64_t>(char_count(s));
  // A negative start counts from the end and stops at the first character: with 5 characters, -2
  // becomes 3 and -9 becomes 0.
  if (start < 0) start = std::max<std::int64_t>(0, start + len);
  // An empty needle may still match just past the last character, so index_of("abc", "", 3) is 3,
  // while a non-empty one there gives -1.
  if (start >= len && !(needle.empty() && start == len)) return -1;
  const std::size_t from = char_offset(s, static_cast<std::size_t>(start));
  const std::size_t at = find_text(s, needle, from);
  if (at == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(char_count(s.substr(0, at)));
}

// The one place where character positions are clipped for `sub_string`, `crop` and the ranged
// `chars`. Out-of-range arguments shorten the result or make it empty; they are not an error.
std::string sub_string(std::string_view s, std::int64_t start, std::int64_t count) {
  const auto len = static_cast<std::int64_t>(char_count(s));
  if (start < 0) start = std::max<std::int64_t>(0, start + len);
  if (start >= len || count <= 0) return {};
  // Clipping to what is left lets callers pass INT64_MAX or the whole length to mean "to the end",
  // and keeps start + count from overflowing.
  count = std::min(count, len - start);
  const std::size_t from = char_offset(s, static_cast<std::size_t>(start));
  // Measured from `from` onwards, so the characters before the start are not decoded a second
  // time.
  const std::size_t to = from + char_offset(s.substr(from), static_cast<std::size_t>(count));
  return std::string(s.substr(from, to - from));
}

// One pass from left to right over matches that do not overlap: "aaa" with "aa" replaced by "b"
// gives "ba". Inserted text is not searched again, so a replacement that contains `find` cannot
// loop.
void replace_all(std::string& s, std::string_view find, std::string_view with) {
  // An empty needle matches at every position without moving `i`, so the loop below would not end.
  if (find.empty()) return;
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t at = find_text(s, find, i);
    if (at == std::string::npos) break;
    out.append(s, i, at - i);
    out += with;
    i = at + find.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

// replace_all, refusing a result over the string limit before it is made:
// 1 MiB of "a" with each "a" replaced by 4,000 bytes made 4 GB first.
std::expected<void, Error> replace_within_limit(const CallContext& ctx, std::string& s, std::string_view find,
                                                std::string_view with) {
  // Only a replacement longer than the needle can grow the string; otherwise the counting pass is
  // skipped.
  if (!find.empty() && with.size() > find.size()) {
    std::size_t count = 0;
    // Steps over each match as replace_all does, so the count equals the replacements it will
    // make. For "a,a" with "," replaced by "--" the size is 3 + 1 * (2 - 1) = 4.
    for (std::size_t at = find_text(s, find); at != std::string::npos; at = find_text(s, find, at + find.size())) {
      ++count;
    }
    // At most s.size() matches, each adding less than with.size(): strings
    // held in memory are far below 2^32 bytes, so the product fits.
    if (auto ok = check_string(ctx, s.size() + count * (with.size() - find.size())); !ok) return ok;
  }
  replace_all(s, find, with);
  return {};
}

// The items of an array made one at a time, refused as soon as there are more
// than an array may hold: 1 MiB split into 1,000,000 strings before its size
// was checked took 0.3 s and 100 MB.
class Pieces {
 public:
  explicit Pieces(const CallContext& ctx) : ctx_(ctx) {}
  // False once the items are more than the limit allows.
  bool add(Dynamic item) {
    // Asks about the size the array would have with the new item, before storing it.
    if (auto ok = check_array(ctx_, items_.size() + 1); !ok) {
      failure_ = std::move(ok.error());
      return false;
    }
    items_.push_back(std::move(item));
    return true;
  }
  std::size_t size() const { return items_.size(); }
  // Callable only on an rvalue, as it moves the items or the error out; callers finish with
  // std::move(out).result(). A recorded failure wins over the items collected so far.
  std::expected<Array, Error> result() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(items_);
  }

 private:
  // Held by reference, so a Pieces must not outlive the call context it was made with.
  const CallContext& ctx_;
  Array items_;
  // Set by a refused add and not cleared afterwards, so a caller may just leave its loop and let
  // result() report the error.
  std::optional<Error> failure_;
};

// Pieces between the separators; an empty separator splits into characters.
std::expected<Array, Error> split_by(const CallContext& ctx, std::string_view s, std::string_view sep) {
  Pieces out(ctx);
  std::size_t i = 0;
  if (sep.empty()) {
    // The condition does all the work: the decode advances `i`, and a refused add ends the loop.
    while (i < s.size() && out.add(char_text(decode_utf8(s, i)))) {}
    return std::move(out).result();
  }
  while (true) {
    const std::size_t at = find_text(s, sep, i);
    // The piece is added before the test for the last one, so the text after the final separator
    // is kept even when empty: "a," gives "a" and "", and an empty string gives one empty piece.
    if (!out.add(std::string(s.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i))) ||
        at == std::string_view::npos) {
      return std::move(out).result();
    }
    i = at + sep.size();
  }
}

// At most `n` pieces (at least one), the last holding the rest; from the end
// (in reverse order) when `reverse`.
std::expected<Array, Error> split_n(const CallContext& ctx, std::string_view s, std::string_view sep, std::int64_t n,
                                    bool reverse) {
  // Zero and negative counts become 1, which skips the loop for a non-empty separator and returns
  // the whole text as one piece.
  const std::size_t limit = n < 1 ? 1 : static_cast<std::size_t>(n);
  if (sep.empty()) {
    auto chars = split_by(ctx, s, sep);
    if (chars && reverse) std::reverse(chars->begin(), chars->end());
    return chars;
  }
  Pieces out(ctx);
  std::size_t end = s.size();  // reverse: the unsplit part is s[0, end)
  std::size_t i = 0;           // forward: the unsplit part is s[i, ...)
  // From the end, the first match in the reversed text is the last one.
  const std::string reversed = reverse ? std::string(s.rbegin(), s.rend()) : std::string();
  const std::string reversed_sep = reverse ? std::string(sep.rbegin(), sep.rend()) : std::string();
  // Leaves room for the piece added after the loop: with a limit of 3, at most two separators are
  // used.
  while (out.size() + 1 < limit) {
    if (reverse) {
      // Bytes already split off at the end of `s` are at the front of the reversed text, so the
      // search starts s.size() - end bytes in.
      const std::size_t mirrored = find_text(reversed, reversed_sep, s.size() - end);
      if (mirrored == std::string_view::npos) break;
      // Maps the match back to where the separator begins in `s`. Splitting "a,b,c" with limit 2
      // finds it at 1 in "c,b,a", so at = 5 - 1 - 1 = 3; the piece is "c" and the rest "a,b".
      const std::size_t at = s.size() - mirrored - sep.size();
      if (!out.add(std::string(s.substr(at + sep.size(), end - at - sep.size())))) break;
      end = at;
    } else {
      const std::size_t at = find_text(s, sep, i);
      if (at == std::string_view::npos) break;
      if (!out.add(std::string(s.substr(i, at - i)))) break;
      i = at + sep.size();
    }
  }
  // Runs after a refused add too, but result() still returns the error because the failure stays
  // recorded.
  out.add(std::string(reverse ? s.substr(0, end) : s.substr(i)));
  return std::move(out).result();
}

// The characters of `s`.
std::expected<Array, Error> chars_in(const CallContext& ctx, std::string_view s) {
  Pieces out(ctx);
  std::size_t i = 0;
  while (i < s.size() && out.add(decode_utf8(s, i))) {}
  return std::move(out).result();
}

// The characters from `start` (negative from the end), `count` of them.
std::expected<Array, Error> chars_of(const CallContext& ctx, std::string_view s, std::int64_t start,
                                     std::int64_t count) {
  return chars_in(ctx, sub_string(s, start, count));
}

// An open start (`..b`, `..`) is the first character.
std::int64_t range_start(const Range& r) { return r.start == INT64_MIN ? 0 : r.start; }

std::int64_t range_count(const Range& r) {
  // Computed in 128 bits because end - start, or the 1 for an inclusive end, can pass the 64-bit
  // range. 2..5 gives 3, 2..=5 gives 4, and a reversed range gives 0.
  const __int128 n = static_cast<__int128>(r.end) - range_start(r) + (r.inclusive ? 1 : 0);
  if (n <= 0) return 0;
  return n > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(n);
}

}  // namespace

void register_string_package(Engine& engine) {
  // Subtraction removes every occurrence.
  engine.register_fn("-", [](std::string s, std::string_view x) {
    replace_all(s, x, "");
    return s;
  });
  engine.register_fn("-", [](std::string s, char32_t c) {
    replace_all(s, char_text(c), "");
    return s;
  });
  for (const bool reverse : {false, true}) {
    const std::string name = reverse ? "split_rev" : "split";
    // `reverse` is captured by value because the lambda outlives the loop variable.
    engine.register_fn(name, [reverse](CallContext& ctx, std::string_view s, std::string_view sep, std::int64_t n) {
      return split_n(ctx, s, sep, n, reverse);
    });
    engine.register_fn(name, [reverse](CallContext& ctx, std::string_view s, char32_t c, std::int64_t n) {
      return split_n(ctx, s, char_text(c), n, reverse);
    });
  }
  engine.register_fn("split_rev", [](CallContext& ctx, std::string_view s, std::string_view sep) {
    // INT64_MAX sets no practical bound on the pieces, which leaves the array limit checked by
    // Pieces.
    return split_n(ctx, s, sep, INT64_MAX, true);
  });
  engine.register_fn("split_rev", [](CallContext& ctx, std::string_view s, char32_t c) {
    return split_n(ctx, s, char_text(c), INT64_MAX, true);
  });
  // split(n): the characters before position n and the rest.
  engine.register_fn("split", [](std::string_view s, std::int64_t at) {
    const auto len = static_cast<std::int64_t>(char_count(s));
    if (at < 0) at = std::max<std::int64_t>(0, at + len);
    // A position past the end is cut back to the length, so the second part is then empty. "hello"
    // split at -2 cuts at 3 and gives "hel" and "lo".
    const std::size_t cut = char_offset(s, static_cast<std::size_t>(std::min(at, len)));
    return Array{Dynamic(std::string(s.substr(0, cut))), Dynamic(std::string(s.substr(cut)))};
  });
  engine.register_fn("chars", [](CallContext& ctx, std::string_view s, std::int64_t start) {
    return chars_of(ctx, s, start, INT64_MAX);
  });
  engine.register_fn("chars", [](CallContext& ctx, std::string_view s, std::int64_t start, std::int64_t count) {
    return chars_of(ctx, s, start, count);
  });
  engine.register_fn("chars", [](CallContext& ctx, std::string_view s, Range r) {
    return chars_of(ctx, s, range_start(r), range_count(r));
  });
  engine.register_fn("crop", [](std::string& s, Range r) { s = sub_string(s, range_start(r), range_count(r)); });
  engine.register_fn("pop", [](std::string& s, std::int64_t n) {
    const auto len = static_cast<std::int64_t>(char_count(s));
    // A negative count removes nothing and a large one takes the whole string.
    n = std::clamp<std::int64_t>(n, 0, len);
    const std::size_t cut = char_offset(s, static_cast<std::size_t>(len - n));
    // The tail has to be copied before the resize drops it.
    std::string tail = s.substr(cut);
    s.resize(cut);
    return tail;
  });
  engine.register_fn("set", [](std::string& s, std::int64_t i, char32_t c) {
    const auto len = static_cast<std::int64_t>(char_count(s));
    if (i < 0) i += len;
    // Still negative after adding the length means before the first character; such an index, or
    // one past the end, leaves the string unchanged.
    if (i < 0 || i >= len) return;
    const std::size_t from = char_offset(s, static_cast<std::size_t>(i));
    // The old character spans [from, to) and the new one may take a different number of bytes, so
    // this is a replace and not an assignment to one byte.
    const std::size_t to = char_offset(s, static_cast<std::size_t>(i) + 1);
    s.replace(from, to - from, char_text(c));
  });
  engine.register_fn("pad", [](CallContext& ctx, std::string& s, std::int64_t len, std::string_view fill) -> std::expected<void, Error> {
    // The limit is in bytes, while `len` and `count` are in characters.
    const std::size_t max = ctx.engine().limits().string_ceiling();
    auto count = static_cast<std::int64_t>(char_count(s));
    if (fill.empty() || len <= count) return {};
    const std::size_t fill_chars = char_count(fill);
    // Whole copies of the fill, the last one cut to reach exactly `len` characters.
    std::string out = s;
    // Padding "ab" to 7 with "xyz" takes 3 characters and then 2, giving "abxyzxy".
    while (count < len) {
      const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(fill_chars), len - count);
      out += fill.substr(0, char_offset(fill, static_cast<std::size_t>(take)));
      count += take;
      // Checked after each copy, so `out` passes the limit by at most one fill. The work is done
      // on a copy, so a failure leaves `s` as it was.
      if (out.size() > max) return std::unexpected(make_error(ErrorKind::DataTooLarge, Position{}, "Length of string"));
    }
    s = std::move(out);
    return {};
  });
  engine.register_fn("len", [](std::string_view s) { return static_cast<std::int64_t>(char_count(s)); });
  engine.register_fn("bytes", [](std::string_view s) { return static_cast<std::int64_t>(s.size()); });
  engine.register_fn("is_empty", [](std::string_view s) { return s.empty(); });
  engine.register_fn("to_upper", [](std::string_view s) { return base::unicode_upper(s); });
  engine.register_fn("to_lower", [](std::string_view s) { return base::unicode_lower(s); });
  engine.register_fn("make_upper", [](std::string& s) { s = base::unicode_upper(s); });
  engine.register_fn("make_lower", [](std::string& s) { s = base::unicode_lower(s); });
  engine.register_fn("trim", [](std::string& s) { s = trimmed(s); });
  engine.register_fn("contains", [](std::string_view s, std::string_view x) { return find_text(s, x) != std::string_view::npos; });
  // A plain byte search is enough: in well-formed UTF-8 one character's bytes cannot match inside
  // another's.
  engine.register_fn("contains", [](std::string_view s, char32_t c) { return s.find(char_text(c)) != std::string_view::npos; });
  engine.register_fn("starts_with", [](std::string_view s, std::string_view x) { return s.starts_with(x); });
  engine.register_fn("ends_with", [](std::string_view s, std::string_view x) { return s.ends_with(x); });
  engine.register_fn("index_of", [](std::string_view s, std::string_view x) { return index_of(s, x, 0); });
  engine.register_fn("index_of", [](std::string_view s, char32_t c) { return index_of(s, char_text(c), 0); });
  engine.register_fn("index_of", [](std::string_view s, std::string_view x, std::int64_t start) { return index_of(s, x, start); });
  engine.register_fn("index_of", [](std::string_view s, char32_t c, std::int64_t start) { return index_of(s, char_text(c), start); });
  engine.register_fn("sub_string", [](std::string_view s, std::int64_t start, std::int64_t count) { return sub_string(s, start, count); });
  engine.register_fn("sub_string", [](std::string_view s, std::int64_t start) {
    // The full length is never less than what follows `start`, and sub_string clips it.
    return sub_string(s, start, static_cast<std::int64_t>(char_count(s)));
  });
  engine.register_fn("sub_string", [](std::string_view s, Range r) {
    return sub_string(s, range_start(r), range_count(r));
  });
  engine.register_fn("crop", [](std::string& s, std::int64_t start, std::int64_t count) { s = sub_string(s, start, count); });
  engine.register_fn("crop", [](std::string& s, std::int64_t start) {
    s = sub_string(s, start, static_cast<std::int64_t>(char_count(s)));
  });
  engine.register_fn("truncate", [](std::string& s, std::int64_t count) {
    if (count < 0) count = 0;
    // char_offset stops at s.size(), so a count beyond the length keeps the whole string and
    // resize cannot grow it.
    s.resize(char_offset(s, static_cast<std::size_t>(count)));
  });
  engine.register_fn("clear", [](std::string& s) { s.clear(); });
  engine.register_fn("pop", [](std::string& s) -> Dynamic {
    if (s.empty()) return Dynamic();
    std::size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    std::size_t i = last;
    const char32_t c = decode_utf8(s, i);
    s.resize(last);
    return Dynamic(c);
  });
  engine.register_fn("append", [](CallContext& ctx, std::string& s, const Dynamic& v) {
    // A string is added as it is; other values are added in their display form.
    s += v.is(Type::String) ? v.as_string() : ctx.engine().to_display(v);
  });
  engine.register_fn("remove", [](std::string& s, std::string_view x) { replace_all(s, x, ""); });
  engine.register_fn("remove", [](std::string& s, char32_t c) { replace_all(s, char_text(c), ""); });
  engine.register_fn("replace", [](CallContext& ctx, std::string& s, std::string_view a, std::string_view b) {
    return replace_within_limit(ctx, s, a, b);
  });
  engine.register_fn("replace", [](CallContext& ctx, std::string& s, char32_t a, char32_t b) {
    return replace_within_limit(ctx, s, char_text(a), char_text(b));
  });
  engine.register_fn("replace", [](CallContext& ctx, std::string& s, std::string_view a, char32_t b) {
    return replace_within_limit(ctx, s, a, char_text(b));
  });
  engine.register_fn("replace", [](CallContext& ctx, std::string& s, char32_t a, std::string_view b) {
    return replace_within_limit(ctx, s, char_text(a), b);
  });
  engine.register_fn("get", [](std::string_view s, std::int64_t i) -> Dynamic {
    const auto len = static_cast<std::int64_t>(char_count(s));
    if (i < 0) i += len;
    if (i < 0 || i >= len) return Dynamic();
    // decode_utf8 takes its offset by reference and advances it, so `at` cannot be const.
    std::size_t at = char_offset(s, static_cast<std::size_t>(i));
    return Dynamic(decode_utf8(s, at));
  });
  engine.register_fn("chars", [](CallContext& ctx, std::string_view s) { return chars_in(ctx, s); });
  engine.register_fn("split", [](CallContext& ctx, std::string_view s, std::string_view sep) { return split_by(ctx, s, sep); });
  engine.register_fn("split", [](CallContext& ctx, std::string_view s, char32_t c) { return split_by(ctx, s, char_text(c)); });
  // Splits at runs of blanks and yields no empty pieces: " a  b " gives "a" and "b".
  engine.register_fn("split", [](CallContext& ctx, std::string_view s) {
    Pieces out(ctx);
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
      const std::size_t start = i;
      while (i < s.size() && !is_space(static_cast<unsigned char>(s[i]))) ++i;
      // After trailing blanks `i` equals `start`, and the test keeps that empty piece out.
      if (i > start && !out.add(std::string(s.substr(start, i - start)))) break;
    }
    return std::move(out).result();
  });
  engine.register_fn("pad", [](CallContext& ctx, std::string& s, std::int64_t len, char32_t c) -> std::expected<void, Error> {
    const std::size_t max = ctx.engine().limits().string_ceiling();
    auto count = static_cast<std::int64_t>(char_count(s));
    const std::string fill = char_text(c);
    // Tested before the multiplication below, so that a huge `len` is refused on its character
    // count alone.
    if (len > count && static_cast<std::uint64_t>(len - count) > max) {
      return std::unexpected(make_error(ErrorKind::DataTooLarge, Position{}, "Length of string"));
    }
    // Each fill character adds one to four bytes. Knowing the final size beforehand lets the loop
    // append to `s` directly, with nothing to undo on failure.
    if (len > count && static_cast<std::uint64_t>(len - count) * fill.size() + s.size() > max) {
      return std::unexpected(make_error(ErrorKind::DataTooLarge, Position{}, "Length of string"));
    }
    for (; count < len; ++count) s += fill;
    return {};
  });
  engine.register_fn("reverse", [](std::string& s) {
    // Reversed as code points, since reversing the bytes would break characters longer than one
    // byte.
    std::u32string chars = to_chars32(s);
    std::reverse(chars.begin(), chars.end());
    s = from_chars32(chars);
  });

  // Chars
  engine.register_fn("to_upper", [](char32_t c) { return map_char(c, base::unicode_upper); });
  engine.register_fn("to_lower", [](char32_t c) { return map_char(c, base::unicode_lower); });
  engine.register_fn("to_int", [](char32_t c) { return static_cast<std::int64_t>(c); });
  engine.register_fn("to_char", [](std::int64_t x) -> std::expected<char32_t, Error> {
    // Accepts 0 to 0x10FFFF except the surrogates 0xD800 to 0xDFFF, which are not Unicode scalar
    // values: 65 gives 'A' and 0xD800 an error.
    if (x < 0 || x > 0x10FFFF || (x >= 0xD800 && x <= 0xDFFF)) {
      Error e;
      e.kind = ErrorKind::Arithmetic;
      e.name = "Integer is not a valid Unicode code point: " + std::to_string(x);
      return std::unexpected(std::move(e));
    }
    return static_cast<char32_t>(x);
  });
  // ASCII digits only; digits of other scripts give false.
  engine.register_fn("is_digit", [](char32_t c) { return c >= U'0' && c <= U'9'; });
  engine.register_fn("is_whitespace", [](char32_t c) { return base::is_white_space(c); });
}

}  // namespace orvane::script::rhai
