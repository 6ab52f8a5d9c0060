// JSON to script values and back. One builder makes script values of JSON
// kinds from the events of a reading: the JSON parser's own events over text
// (parse_json), or a walk of a parsed document (json_to_dynamic).
#include "script/rhai/json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "script/rhai/engine.h"
#include "script/rhai/eval.h"
#include "script/rhai/text_reading.h"

namespace orvane::script::rhai {

namespace {

using json = nlohmann::json;

// The deepest nesting a converted value takes: a value inside more than 512
// arrays and objects fails.
constexpr std::size_t kMaxJsonDepth = 512;

// ---------------------------------------------------------------------------
// Reading JSON text under a run's limits

// The text parse_json reads, handed to the JSON parser a byte at a time. It
// ends early, so that the parser stops there: where the run's work runs out,
// and one byte past kMaxNumberBytes of a number (a number of a million digits
// took the parser 23 ms to read and quote in its error, a thousand times what
// the bytes were charged). Which bytes are a number's is followed as the text
// goes: outside strings, a run of digits, signs, points and exponent letters.
class MeteredText {
 public:
  explicit MeteredText(std::string_view text) : text_(text), end_(text.size()) {}

  bool at_end() const { return pos_ >= end_; }
  char current() const { return text_[pos_]; }
  void step() {
    const char c = text_[pos_++];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      if (++number_bytes_ > kMaxNumberBytes) {
        number_too_long_ = true;
        end_ = pos_;
      }
      return;
    }
    number_bytes_ = 0;
    in_string_ = c == '"';
  }

  std::size_t read() const { return pos_; }
  // The reading may go on for `bytes` more bytes at most.
  void allow(std::uint64_t bytes) {
    if (number_too_long_) return;
    const std::size_t left = text_.size() - pos_;
    budget_stop_ = bytes < left;
    end_ = pos_ + (budget_stop_ ? static_cast<std::size_t>(bytes) : left);
  }
  // Why the reading ended before the end of the text, if it did.
  bool number_too_long() const { return number_too_long_; }
  bool out_of_work() const { return budget_stop_ && pos_ >= end_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t end_;
  std::size_t number_bytes_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool number_too_long_ = false;
  bool budget_stop_ = false;
};

// The parser's input iterator over a MeteredText; a default one is the end.
class MeteredIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  MeteredIterator() = default;
  explicit MeteredIterator(MeteredText& text) : text_(&text) {}
  char operator*() const { return text_->current(); }
  MeteredIterator& operator++() {
    text_->step();
    return *this;
  }
  MeteredIterator operator++(int) {
    MeteredIterator before = *this;
    text_->step();
    return before;
  }
  // Only ever compared with the end.
  friend bool operator==(const MeteredIterator& a, const MeteredIterator& b) {
    const MeteredText* text = a.text_ ? a.text_ : b.text_;
    return text == nullptr || text->at_end();
  }

 private:
  MeteredText* text_ = nullptr;
};

// What a reading of JSON text costs the run that reads it: each value a
// parsed token, each byte kJsonByteWork, counted as each value starts.
class ReadingCharge {
 public:
  ReadingCharge(Evaluator& evaluator, MeteredText& text) : evaluator_(evaluator), text_(text) { allow_rest(); }

  // Charges a value and the bytes read since the last charge; false past the
  // operation limit.
  bool value() {
    count(kParsedTokenWork);
    if (evaluator_.past_operation_limit()) return false;
    allow_rest();
    return true;
  }
  // Charges the bytes read since the last charge.
  void finish() { count(0); }

 private:
  void count(std::uint64_t work) {
    evaluator_.count_work(work + read_work(kJsonByteWork, text_.read() - charged_, 0));
    charged_ = text_.read();
  }
  // Up to the byte that passes the limit: it is charged, and the run fails.
  void allow_rest() {
    const std::uint64_t bytes = readable_bytes(kJsonByteWork, evaluator_.work_left(), 0, UINT64_MAX);
    text_.allow(bytes == UINT64_MAX ? bytes : bytes + 1);
  }

  Evaluator& evaluator_;
  MeteredText& text_;
  std::size_t charged_ = 0;
};

// ---------------------------------------------------------------------------
// The conversion

// Builds one script value from the events of a JSON reading, in the JSON
// parser's event interface (each returns false to stop the reading): null ->
// (), booleans, integers that fit in 64 bits signed -> integers, larger
// unsigned integers and every other number -> floats, strings, arrays,
// objects -> maps (a repeated key keeps its last value). A value inside more
// than kMaxJsonDepth arrays and objects fails as it starts. With a charge,
// each value costs the run as it starts.
class ValueBuilder {
 public:
  explicit ValueBuilder(ReadingCharge* charge = nullptr) : charge_(charge) {}

  bool null() { return add(Dynamic()); }
  bool boolean(bool v) { return add(Dynamic(v)); }
  bool number_integer(json::number_integer_t v) { return add(Dynamic(std::int64_t{v})); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return add(Dynamic(static_cast<std::int64_t>(v)));
    return add(Dynamic(static_cast<double>(v)));
  }
  bool number_float(json::number_float_t v, const json::string_t&) { return add(Dynamic(v)); }
  bool string(json::string_t& v) { return add(Dynamic(std::move(v))); }
  bool binary(json::binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return open(true); }
  bool key(json::string_t& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The value made, or why the reading was stopped (nullopt: the reader's own reason).
  Dynamic take_result() { return std::move(result_); }
  std::optional<Error> take_failure() { return std::move(failure_); }

 private:
  struct Open {
    bool is_map = false;
    Array array;
    Map map;
    std::string key;
  };

  bool starts_value() {
    if (open_.size() > kMaxJsonDepth) {
      failure_ = runtime_error("JSON nesting is too deep");
      return false;
    }
    if (charge_ && !charge_->value()) {
      failure_ = make_error(ErrorKind::TooManyOperations, Position{});
      return false;
    }
    return true;
  }

  bool add(Dynamic v) {
    if (!starts_value()) return false;
    place(std::move(v));
    return true;
  }

  void place(Dynamic v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (open_.back().is_map) {
      open_.back().map.insert_or_assign(std::move(open_.back().key), std::move(v));
    } else {
      open_.back().array.push_back(std::move(v));
    }
  }

  bool open(bool is_map) {
    if (!starts_value()) return false;
    open_.emplace_back().is_map = is_map;
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    place(done.is_map ? Dynamic(std::move(done.map)) : Dynamic(std::move(done.array)));
    return true;
  }

  ReadingCharge* charge_;
  std::vector<Open> open_;
  Dynamic result_;
  std::optional<Error> failure_;
};

// A parsed document's values as the events of a reading, until the builder
// stops it. Recurses at most one level past the builder's depth limit.
bool walk(const json& j, ValueBuilder& builder) {
  switch (j.type()) {
    case json::value_t::null: return builder.null();
    case json::value_t::boolean: return builder.boolean(j.get<bool>());
    case json::value_t::number_integer: return builder.number_integer(j.get<std::int64_t>());
    case json::value_t::number_unsigned: return builder.number_unsigned(j.get<std::uint64_t>());
    case json::value_t::number_float: return builder.number_float(j.get<double>(), {});
    case json::value_t::string: {
      std::string text = j.get<std::string>();
      return builder.string(text);
    }
    case json::value_t::array:
      if (!builder.start_array(j.size())) return false;
      for (const json& item : j) {
        if (!walk(item, builder)) return false;
      }
      return builder.end_array();
    case json::value_t::object:
      if (!builder.start_object(j.size())) return false;
      for (const auto& [key, item] : j.items()) {
        std::string name = key;
        if (!builder.key(name) || !walk(item, builder)) return false;
      }
      return builder.end_object();
    case json::value_t::binary:
    case json::value_t::discarded: return builder.null();  // never in a document read from text
  }
  std::unreachable();
}

// ---------------------------------------------------------------------------
// Script values to JSON text

void append_json_string(std::string& out, std::string_view s) {
  // Invalid UTF-8 is written as U+FFFD rather than failing the whole text.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json(std::string& out, const Dynamic& value, const Engine& engine, std::size_t depth) {
  const Dynamic& v = value.flat();
  if (depth > kMaxJsonDepth) {
    out += "null";
    return;
  }
  switch (v.type()) {
    case Type::Unit: out += "null"; return;
    case Type::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Type::Int: out += std::to_string(v.as_int()); return;
    case Type::Float:
      if (!std::isfinite(v.as_float())) {
        out += "null";
      } else {
        out += float_text(v.as_float());
      }
      return;
    case Type::String: append_json_string(out, v.as_string()); return;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const Dynamic& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_json(out, item, engine, depth + 1);
      }
      out += ']';
      return;
    }
    case Type::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, item, engine, depth + 1);
      }
      out += '}';
      return;
    }
    case Type::FnPtr: {
      // A function pointer is its name; a curried one the name and its values.
      const FnPtr& fn = v.as_fn_ptr();
      if (fn.curry.empty()) {
        append_json_string(out, fn.name);
        return;
      }
      out += '[';
      append_json_string(out, fn.name);
      for (const Dynamic& item : fn.curry) {
        out += ',';
        append_json(out, item, engine, depth + 1);
      }
      out += ']';
      return;
    }
    default: append_json_string(out, engine.to_display(v)); return;
  }
}

}  // namespace

std::expected<Dynamic, Error> json_to_dynamic(const nlohmann::json& json) {
  ValueBuilder builder;
  if (walk(json, builder)) return builder.take_result();
  return std::unexpected(*builder.take_failure());
}

// Read straight into script values rather than parsed whole first: 90 reads
// of 1 MiB of "[" took 12 s within the limit when the document was made
// before its depth was seen.
std::expected<Dynamic, Error> read_json_text(std::string_view text, Evaluator& evaluator) {
  MeteredText metered(text);
  ReadingCharge charge(evaluator, metered);
  ValueBuilder builder(&charge);
  const bool read = json::sax_parse(MeteredIterator(metered), MeteredIterator(), &builder);
  charge.finish();
  // The reading ended early: whatever the parser made of the text cut short
  // is not the text's value.
  if (metered.number_too_long()) {
    return std::unexpected(runtime_error("Length of JSON number exceeds the maximum limit (" +
                                         std::to_string(kMaxNumberBytes) + ")"));
  }
  if (metered.out_of_work()) return std::unexpected(make_error(ErrorKind::TooManyOperations, Position{}));
  if (read) return builder.take_result();
  if (std::optional<Error> failure = builder.take_failure()) return std::unexpected(std::move(*failure));
  return std::unexpected(runtime_error("Invalid JSON"));
}

std::string dynamic_to_json(const Dynamic& value, const Engine& engine) {
  std::string out;
  append_json(out, value, engine, 0);
  return out;
}

}  // namespace orvane::script::rhai
