// Script values: the dynamically typed value that every expression of a script
// evaluates to, and the containers built from it.
//
// Strings, arrays, maps, BLOBs, function pointers and host values are shared
// copy-on-write: copying a value is a reference-count increment, and the first
// write through a copy that is not the only owner clones the payload. Reference
// counts are atomic (std::shared_ptr), so values reachable from a compiled
// program (literals) may be copied by many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::script::rhai {

class Dynamic;
using Array = std::vector<Dynamic>;
using Map = std::map<std::string, Dynamic, std::less<>>;  // bytewise key order
using Blob = std::vector<std::uint8_t>;

// A value of a host type registered with Engine::register_type.
class CustomValue {
 public:
  virtual ~CustomValue() = default;
  virtual std::shared_ptr<CustomValue> clone() const = 0;
  virtual const void* type_key() const = 0;
  virtual void* address() = 0;
};

template <class T>
const void* type_key_of() {
  static const char key = 0;
  return &key;
}

template <class T>
class CustomBox final : public CustomValue {
 public:
  explicit CustomBox(T value) : value_(std::move(value)) {}
  std::shared_ptr<CustomValue> clone() const override { return std::make_shared<CustomBox>(value_); }
  const void* type_key() const override { return type_key_of<T>(); }
  void* address() override { return &value_; }

 private:
  T value_;
};

// Copy-on-write handle; never null once constructed from a value.
template <class T>
class Cow {
 public:
  Cow() = default;
  explicit Cow(std::shared_ptr<T> p) : p_(std::move(p)) {}
  const T& get() const { return *p_; }
  T& mut() {
    if (p_.use_count() != 1) p_ = duplicate(*p_);
    return *p_;
  }
  const std::shared_ptr<T>& ptr() const { return p_; }

 private:
  static std::shared_ptr<T> duplicate(const T& v) {
    if constexpr (std::is_same_v<T, CustomValue>) {
      return v.clone();
    } else {
      return std::make_shared<T>(v);
    }
  }
  std::shared_ptr<T> p_;
};

// What the size limits count in an array's or a map's items, nested parts
// included: items, map entries, string bytes.
struct NestedSizes {
  std::size_t array = 0;
  std::size_t map = 0;
  std::size_t string = 0;
};

// The copy-on-write handle of an array or a map, whose payload also keeps the
// sizes the evaluator last counted in it, so that a check of a value whose
// parts did not change does not walk those parts again. Every mutable access
// forgets them. The evaluator remembers them only in a payload that it reaches
// through sole owners all the way from its own variable (see sole_owner), so a
// payload that another thread can reach (a literal of a compiled program, a
// part of the render's props) never changes.
//
// Sizes that include what captured variables hold carry the count of writes
// to captured variables they were made at (`captured_at`, never 0): a captured
// variable changes without the containers that reach it being touched, so such
// sizes hold only while that count has not moved. Sizes without captured
// variables carry 0 and hold until the next mutable access.
template <class T>
class CountedCow {
 public:
  CountedCow() = default;
  explicit CountedCow(T value) : p_(std::make_shared<Box>(std::move(value))) {}
  const T& get() const { return p_->value; }
  T& mut() {
    if (p_.use_count() != 1) p_ = std::make_shared<Box>(p_->value);
    p_->sizes.reset();
    return p_->value;
  }
  const std::optional<NestedSizes>& sizes() const { return p_->sizes; }
  std::uint64_t captured_at() const { return p_->captured_at; }
  bool sole_owner() const { return p_.use_count() == 1; }
  void remember(const NestedSizes& sizes, std::uint64_t captured_at) const {
    if (!sole_owner()) return;
    p_->sizes = sizes;
    p_->captured_at = captured_at;
  }

 private:
  struct Box {
    explicit Box(T v) : value(std::move(v)) {}
    T value;
    std::optional<NestedSizes> sizes;
    std::uint64_t captured_at = 0;
  };
  std::shared_ptr<Box> p_;
};

struct FnPtr {
  std::string name;
  std::vector<Dynamic> curry;
};

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool inclusive = false;
};

// range(from, to, step): host values that `for` walks one number at a time, so
// a long stepped range costs no memory.
struct StepRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t step = 1;  // never 0
};
struct FloatStepRange {
  double from = 0.0;
  double to = 0.0;
  double step = 1.0;  // never 0 or NaN
};

struct Timestamp {
  std::chrono::steady_clock::time_point at;
};

struct SharedCell;

// Index order of Dynamic's storage.
enum class Type : std::uint8_t {
  Unit,
  Bool,
  Int,
  Float,
  Char,
  String,
  Array,
  Map,
  Blob,
  FnPtr,
  Range,
  Timestamp,
  Custom,
  Shared,
};

struct Unit {};

class Dynamic {
 public:
  Dynamic() = default;
  Dynamic(Unit) {}
  Dynamic(bool v) : v_(v) {}
  Dynamic(std::int64_t v) : v_(v) {}
  Dynamic(double v) : v_(v) {}
  Dynamic(char32_t v) : v_(v) {}
  Dynamic(std::string v);
  Dynamic(std::string_view v) : Dynamic(std::string(v)) {}
  Dynamic(const char* v) : Dynamic(std::string(v)) {}
  Dynamic(Array v);
  Dynamic(Map v);
  Dynamic(Blob v);
  Dynamic(FnPtr v);
  Dynamic(Range v) : v_(v) {}
  Dynamic(Timestamp v) : v_(v) {}
  Dynamic(std::shared_ptr<CustomValue> v) : v_(Cow<CustomValue>(std::move(v))) {}
  static Dynamic shared(Dynamic inner);
  template <class T>
  static Dynamic custom(T value) {
    return Dynamic(std::shared_ptr<CustomValue>(std::make_shared<CustomBox<T>>(std::move(value))));
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is(Type t) const { return type() == t; }
  bool is_unit() const { return is(Type::Unit); }
  bool is_shared() const { return is(Type::Shared); }

  // The value itself, or the value a shared cell holds.
  const Dynamic& flat() const;
  Dynamic& flat_mut();
  // A plain copy: a shared cell is replaced by a copy of what it holds.
  Dynamic flatten_clone() const { return flat(); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  char32_t as_char() const { return std::get<char32_t>(v_); }
  const std::string& as_string() const { return std::get<Cow<std::string>>(v_).get(); }
  std::string& string_mut() { return std::get<Cow<std::string>>(v_).mut(); }
  const Array& as_array() const { return std::get<CountedCow<Array>>(v_).get(); }
  Array& array_mut() { return std::get<CountedCow<Array>>(v_).mut(); }
  const Map& as_map() const { return std::get<CountedCow<Map>>(v_).get(); }
  Map& map_mut() { return std::get<CountedCow<Map>>(v_).mut(); }
  // The sizes last counted in an array's or map's items (see CountedCow);
  // nothing for other values. `captured_at` is 0 for sizes without captured
  // variables, else the count of captured-variable writes they hold at.
  std::optional<NestedSizes> counted_sizes(std::uint64_t& captured_at) const {
    if (is(Type::Array)) {
      captured_at = std::get<CountedCow<Array>>(v_).captured_at();
      return std::get<CountedCow<Array>>(v_).sizes();
    }
    if (is(Type::Map)) {
      captured_at = std::get<CountedCow<Map>>(v_).captured_at();
      return std::get<CountedCow<Map>>(v_).sizes();
    }
    return std::nullopt;
  }
  // Whether this array's or map's handle is the only one of its items.
  bool sole_owner() const {
    if (is(Type::Array)) return std::get<CountedCow<Array>>(v_).sole_owner();
    if (is(Type::Map)) return std::get<CountedCow<Map>>(v_).sole_owner();
    return false;
  }
  // Whether no other value shares this string's, BLOB's, array's or map's
  // payload, so that changing it in place copies nothing.
  bool sole_payload() const {
    if (is(Type::String)) return std::get<Cow<std::string>>(v_).ptr().use_count() == 1;
    if (is(Type::Blob)) return std::get<Cow<Blob>>(v_).ptr().use_count() == 1;
    return sole_owner();
  }
  void remember_sizes(const NestedSizes& sizes, std::uint64_t captured_at) const {
    if (is(Type::Array)) std::get<CountedCow<Array>>(v_).remember(sizes, captured_at);
    if (is(Type::Map)) std::get<CountedCow<Map>>(v_).remember(sizes, captured_at);
  }
  const Blob& as_blob() const { return std::get<Cow<Blob>>(v_).get(); }
  Blob& blob_mut() { return std::get<Cow<Blob>>(v_).mut(); }
  const FnPtr& as_fn_ptr() const { return std::get<Cow<FnPtr>>(v_).get(); }
  FnPtr& fn_ptr_mut() { return std::get<Cow<FnPtr>>(v_).mut(); }
  const Range& as_range() const { return std::get<Range>(v_); }
  const Timestamp& as_timestamp() const { return std::get<Timestamp>(v_); }
  const CustomValue& as_custom() const { return std::get<Cow<CustomValue>>(v_).get(); }
  CustomValue& custom_mut() { return std::get<Cow<CustomValue>>(v_).mut(); }
  const std::shared_ptr<SharedCell>& as_shared() const { return std::get<std::shared_ptr<SharedCell>>(v_); }

  // The host value of type T, or nullptr when this is not one.
  template <class T>
  const T* try_custom() const {
    const Dynamic& f = flat();
    if (!f.is(Type::Custom) || f.as_custom().type_key() != type_key_of<T>()) return nullptr;
    return static_cast<const T*>(const_cast<CustomValue&>(f.as_custom()).address());
  }
  template <class T>
  T* try_custom_mut() {
    Dynamic& f = flat_mut();
    if (!f.is(Type::Custom) || f.as_custom().type_key() != type_key_of<T>()) return nullptr;
    return static_cast<T*>(f.custom_mut().address());
  }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, char32_t, Cow<std::string>, CountedCow<Array>,
               CountedCow<Map>, Cow<Blob>, Cow<FnPtr>, Range, Timestamp, Cow<CustomValue>,
               std::shared_ptr<SharedCell>>
      v_;
};

// A variable captured by a closure: one value seen by every holder. It
// belongs to the run that made it (which empties it when the run ends): the
// size walk marks it without a lock.
struct SharedCell {
  Dynamic value;
  // The size walk that last counted this variable (walks are numbered so that
  // no two share a number), and the step of that walk at which it did.
  std::uint64_t walk = 0;
  std::uint64_t walk_step = 0;
};

// Gives the registered names of host types (implemented by the engine).
class TypeNamer {
 public:
  virtual ~TypeNamer() = default;
  virtual std::string_view custom_type_name(const void* type_key) const = 0;
};

// Built-in type names as `type_of` reports them ("i64", "string", "Fn", ...);
// host types are named by the engine, which knows their registered names.
std::string_view builtin_type_name(Type type);

// The text `print` and `to_string` give; host values are written by the engine.
std::string to_display(const Dynamic& value, const TypeNamer* namer = nullptr);
// The text `debug` and `to_debug` give: strings and chars quoted and escaped.
std::string to_debug(const Dynamic& value, const TypeNamer* namer = nullptr);
// type_of: built-in names, host types by their registered name.
std::string type_name(const Dynamic& value, const TypeNamer* namer = nullptr);
// A float the way scripts print it: "1.0", "0.30000000000000004", "1e14".
std::string float_text(double value);

// What comparing one pair of array items or map entries adds to `read`: an
// item costs as much work as four bytes.
inline constexpr std::uint64_t kItemRead = 4;

// Structural equality for built-in types; host values compare by identity.
// The bytes of strings, BLOBs and map keys the comparison reads are added to
// `read`: those up to and including the first that differs, none for two of
// different lengths (their lengths differ first); and kItemRead for each pair
// of items or entries compared, at any depth.
bool values_equal(const Dynamic& a, const Dynamic& b, std::uint64_t& read);
inline bool values_equal(const Dynamic& a, const Dynamic& b) {
  std::uint64_t read = 0;
  return values_equal(a, b, read);
}

// Bytewise order of two strings or BLOBs (negative, zero, positive; a prefix
// first, as std::string::compare orders them), adding to `read` the bytes
// read: up to and including the first that differs, else the shorter's length.
int compare_bytes(std::string_view a, std::string_view b, std::uint64_t& read);

}  // namespace orvane::script::rhai
