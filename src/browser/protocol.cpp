#include "browser/protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "base/debug_text.h"
#include "base/number_text.h"
#include "base/strict_json.h"
#include "base/unreachable.h"
#include "browser/json_text.h"

namespace orvane::browser {

using base::JsonKind;
using base::JsonMember;
using base::JsonValue;

// ============================================================================
// Writing the render line and the settings text
// ============================================================================

namespace {

// A record's members are described once, in the order of the render line;
// the settings text takes them in ascending byte order of their keys. Each
// value is written by its type, so records nested in lists follow the order of
// the record around them.
template <std::size_t N>
constexpr std::array<std::size_t, N> declared_order() {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  return order;
}

template <auto& Members>
constexpr auto kDeclared = declared_order<Members.size()>();

template <auto& Members>
constexpr auto kByKey = [] {
  auto order = declared_order<Members.size()>();
  std::ranges::sort(order, [](std::size_t a, std::size_t b) { return Members[a].key < Members[b].key; });
  return order;
}();

// `"key":value` for each member that `take` accepts, separated by commas.
template <auto& Members, typename Record, typename Take>
void append_members(std::string& out, const Record& record, MemberOrder order, Take take) {
  bool first = true;
  for (const std::size_t i : order == MemberOrder::ByKey ? kByKey<Members> : kDeclared<Members>) {
    const auto& member = Members[i];
    if (!take(member)) continue;
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, member.key);
    out.push_back(':');
    member.write(out, record, order);
  }
}

void append_value(std::string& out, std::uint32_t value, MemberOrder) { out += std::to_string(value); }
void append_value(std::string& out, std::uint8_t value, MemberOrder) { out += std::to_string(value); }
void append_value(std::string& out, double value, MemberOrder) { out += base::json_float(value); }
void append_value(std::string& out, bool value, MemberOrder) { out += value ? "true" : "false"; }
void append_value(std::string& out, const std::string& value, MemberOrder) { append_json_string(out, value); }
void append_value(std::string& out, const nlohmann::json& value, MemberOrder) { append_json_value(out, value); }
void append_value(std::string& out, const WebTimelineClip& clip, MemberOrder order);
void append_value(std::string& out, const WebTimeEvent& event, MemberOrder order);

template <typename T>
void append_value(std::string& out, const std::optional<T>& value, MemberOrder order) {
  if (value) {
    append_value(out, *value, order);
  } else {
    out += "null";
  }
}

template <typename T>
void append_value(std::string& out, const std::vector<T>& values, MemberOrder order) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_value(out, values[i], order);
  }
  out.push_back(']');
}

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

template <typename Record>
struct WrittenMember {
  std::string_view key;
  void (*write)(std::string& out, const Record& record, MemberOrder order);
};

template <auto Member, typename Record = typename MemberOf<decltype(Member)>::Record>
constexpr WrittenMember<Record> written(std::string_view key) {
  return {key, [](std::string& out, const Record& record, MemberOrder order) {
            append_value(out, record.*Member, order);
          }};
}

constexpr std::array kClipMembers{
    written<&WebTimelineClip::id>("id"), written<&WebTimelineClip::composition>("composition"),
    written<&WebTimelineClip::start>("start"), written<&WebTimelineClip::duration>("duration"),
    written<&WebTimelineClip::props>("props")};

constexpr std::array kTimeEventMembers{written<&WebTimeEvent::id>("id"),
                                       written<&WebTimeEvent::frame>("frame")};

constexpr auto kEveryMember = [](const auto&) { return true; };

template <auto& Members, typename Record>
void append_object(std::string& out, const Record& record, MemberOrder order) {
  out.push_back('{');
  append_members<Members>(out, record, order, kEveryMember);
  out.push_back('}');
}

void append_value(std::string& out, const WebTimelineClip& clip, MemberOrder order) {
  append_object<kClipMembers>(out, clip, order);
}
void append_value(std::string& out, const WebTimeEvent& event, MemberOrder order) {
  append_object<kTimeEventMembers>(out, event, order);
}

template <auto Member>
constexpr RequestMember request_member(std::string_view key, KeyRole role) {
  return {key, role, written<Member>(key).write};
}

constexpr std::array kRequestMembers{
    request_member<&WebFrameRequest::composition>("composition", KeyRole::FrameKey),
    request_member<&WebFrameRequest::frame>("frame", KeyRole::FrameKey),
    request_member<&WebFrameRequest::fps>("fps", KeyRole::Settings),
    request_member<&WebFrameRequest::width>("width", KeyRole::FrameKey),
    request_member<&WebFrameRequest::height>("height", KeyRole::FrameKey),
    request_member<&WebFrameRequest::props>("props", KeyRole::Settings),
    request_member<&WebFrameRequest::assets>("assets", KeyRole::Settings),
    request_member<&WebFrameRequest::timeline>("timeline", KeyRole::Settings),
    request_member<&WebFrameRequest::time_events>("time_events", KeyRole::Settings),
    request_member<&WebFrameRequest::image_format>("image_format", KeyRole::Settings),
    request_member<&WebFrameRequest::jpeg_quality>("jpeg_quality", KeyRole::Settings),
    request_member<&WebFrameRequest::transparent>("transparent", KeyRole::Settings),
    request_member<&WebFrameRequest::transport>("transport", KeyRole::Settings),
};

}  // namespace

std::span<const RequestMember> request_members() { return kRequestMembers; }

std::string serialize_frame_request(const WebFrameRequest& request) {
  std::string out = "{\"type\":\"render\",";
  append_members<kRequestMembers>(out, request, MemberOrder::Declared, kEveryMember);
  out.push_back('}');
  return out;
}

std::string settings_text(const WebFrameRequest& request) {
  std::string out = "{";
  append_members<kRequestMembers>(out, request, MemberOrder::ByKey, [](const RequestMember& member) {
    return member.role == KeyRole::Settings;
  });
  out.push_back('}');
  return out;
}

// ============================================================================
// Reading: conversions of single values
// ============================================================================

namespace {

// Arrays and objects of one line nest at most this deep, the message object
// counting as the first level.
constexpr std::size_t kMaxNesting = 127;

using Status = std::expected<void, std::string>;

std::string integer_text(const JsonValue& value) {
  if (auto u = value.uint64()) return std::to_string(*u);
  return std::to_string(value.int64().value_or(0));
}

// How a value that has the wrong type is named: "integer `5`", "string \"x\"".
std::string unexpected_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return value.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Integer: return "integer `" + integer_text(value) + "`";
    case JsonKind::Float: return "floating point `" + base::debug(*value.number()) + "`";
    case JsonKind::String: return "string " + base::debug_quoted(value.string());
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  base::unreachable();
}

std::string invalid_type(const JsonValue& value, std::string_view expected) {
  return "invalid type: " + unexpected_text(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const JsonValue& value, std::string_view expected) {
  return "invalid value: " + unexpected_text(value) + ", expected " + std::string(expected);
}

std::string at(std::string text, base::JsonPosition position) {
  return text + " at " + base::describe(position);
}

template <typename Unsigned>
std::expected<Unsigned, std::string> read_unsigned(const JsonValue& value, std::string_view name) {
  if (value.kind() != JsonKind::Integer) return std::unexpected(invalid_type(value, name));
  const auto number = value.uint64();
  if (!number || *number > std::numeric_limits<Unsigned>::max())
    return std::unexpected(invalid_value(value, name));
  return static_cast<Unsigned>(*number);
}

std::expected<std::uint32_t, std::string> read_u32(const JsonValue& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

std::expected<std::int64_t, std::string> read_i64(const JsonValue& value) {
  if (value.kind() != JsonKind::Integer) return std::unexpected(invalid_type(value, "i64"));
  const auto number = value.int64();
  if (!number) return std::unexpected(invalid_value(value, "i64"));
  return *number;
}

std::expected<double, std::string> read_f64(const JsonValue& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return *value.number();
}

std::expected<std::string, std::string> read_string(const JsonValue& value) {
  if (value.kind() != JsonKind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.string();
}

std::expected<bool, std::string> read_bool(const JsonValue& value) {
  if (value.kind() != JsonKind::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean();
}

// Any value, as the general JSON value type (which keeps members sorted and,
// for a repeated key, the last value).
nlohmann::json to_json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return nullptr;
    case JsonKind::Boolean: return value.boolean();
    case JsonKind::Integer:
      if (auto u = value.uint64()) return *u;
      return *value.int64();
    case JsonKind::Float: return *value.number();
    case JsonKind::String: return value.string();
    case JsonKind::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (const JsonValue& element : value.elements()) array.push_back(to_json(element));
      return array;
    }
    case JsonKind::Object: {
      nlohmann::json object = nlohmann::json::object();
      for (const JsonMember& member : value.members()) object[member.key] = to_json(member.value);
      return object;
    }
  }
  base::unreachable();
}

template <typename Read>
auto read_optional(const JsonValue& value, Read read)
    -> std::expected<std::optional<typename decltype(read(value))::value_type>, std::string> {
  if (value.is_null()) return std::nullopt;
  auto inner = read(value);
  if (!inner) return std::unexpected(inner.error());
  return std::move(*inner);
}

template <typename Read>
auto read_list(const JsonValue& value, Read read)
    -> std::expected<std::vector<typename decltype(read(value))::value_type>, std::string> {
  if (value.kind() != JsonKind::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<typename decltype(read(value))::value_type> list;
  list.reserve(value.elements().size());
  for (const JsonValue& element : value.elements()) {
    auto item = read(element);
    if (!item) return std::unexpected(item.error());
    list.push_back(std::move(*item));
  }
  return list;
}

// Stores a successful conversion into `field`.
template <typename Field, typename Result>
Status store(Field& field, Result&& result) {
  if (!result) return std::unexpected(result.error());
  field = std::move(*result);
  return {};
}

// ============================================================================
// Reading: records
// ============================================================================

template <typename Record>
struct FieldSpec {
  std::string_view name;
  bool required;
  Status (*read)(Record&, const JsonValue&);
};

// Maps `members` onto a Record in member order: a field named twice is a
// duplicate, members with other names are ignored (the tag too, when
// `tag_key` names it), and then the first required field not given, in
// declaration order, is missing.
template <typename Record, std::size_t N>
std::expected<Record, std::string> map_record(std::span<const JsonMember> members,
                                              const std::array<FieldSpec<Record>, N>& fields) {
  Record record{};
  std::array<bool, N> seen{};
  for (const JsonMember& member : members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != member.key) continue;
      if (seen[i]) return std::unexpected("duplicate field `" + std::string(fields[i].name) + "`");
      seen[i] = true;
      if (Status read = fields[i].read(record, member.value); !read)
        return std::unexpected(read.error());
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i])
      return std::unexpected("missing field `" + std::string(fields[i].name) + "`");
  }
  return record;
}

template <typename Record, std::size_t N>
std::expected<Record, std::string> read_record(const JsonValue& value, std::string_view name,
                                               const std::array<FieldSpec<Record>, N>& fields) {
  if (value.kind() != JsonKind::Object)
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
  return map_record(value.members(), fields);
}

const std::array<FieldSpec<WebTimelineClip>, 5> kClipFields = {{
    {"id", true, [](WebTimelineClip& r, const JsonValue& v) { return store(r.id, read_string(v)); }},
    {"composition", true,
     [](WebTimelineClip& r, const JsonValue& v) { return store(r.composition, read_string(v)); }},
    {"start", true, [](WebTimelineClip& r, const JsonValue& v) { return store(r.start, read_u32(v)); }},
    {"duration", true,
     [](WebTimelineClip& r, const JsonValue& v) { return store(r.duration, read_u32(v)); }},
    {"props", false,
     [](WebTimelineClip& r, const JsonValue& v) -> Status {
       r.props = to_json(v);
       return {};
     }},
}};

const std::array<FieldSpec<WebTimeEvent>, 2> kTimeEventFields = {{
    {"id", true, [](WebTimeEvent& r, const JsonValue& v) { return store(r.id, read_string(v)); }},
    {"frame", true, [](WebTimeEvent& r, const JsonValue& v) { return store(r.frame, read_u32(v)); }},
}};

std::expected<WebTimelineClip, std::string> read_clip(const JsonValue& v) {
  return read_record(v, "WebTimelineClip", kClipFields);
}
std::expected<WebTimeEvent, std::string> read_time_event(const JsonValue& v) {
  return read_record(v, "WebTimeEvent", kTimeEventFields);
}

const std::array<FieldSpec<WebVideoFrame>, 6> kVideoFrameFields = {{
    {"width", true, [](WebVideoFrame& r, const JsonValue& v) { return store(r.width, read_u32(v)); }},
    {"height", true, [](WebVideoFrame& r, const JsonValue& v) { return store(r.height, read_u32(v)); }},
    {"timestamp_us", true,
     [](WebVideoFrame& r, const JsonValue& v) { return store(r.timestamp_us, read_i64(v)); }},
    {"rgba_base64", false,
     [](WebVideoFrame& r, const JsonValue& v) { return store(r.rgba_base64, read_string(v)); }},
    {"file_path", false,
     [](WebVideoFrame& r, const JsonValue& v) {
       return store(r.file_path, read_optional(v, read_string));
     }},
    {"transport", false,
     [](WebVideoFrame& r, const JsonValue& v) {
       return store(r.transport, read_optional(v, read_string));
     }},
}};

std::expected<WebVideoFrame, std::string> read_video_frame(const JsonValue& v) {
  return read_record(v, "WebVideoFrame", kVideoFrameFields);
}

const std::array<FieldSpec<ReadyMessage>, 2> kReadyFields = {{
    {"protocol", true, [](ReadyMessage& r, const JsonValue& v) { return store(r.protocol, read_u32(v)); }},
    {"compositions", false,
     [](ReadyMessage& r, const JsonValue& v) {
       return store(r.compositions, read_list(v, read_string));
     }},
}};

const std::array<FieldSpec<WebFrameRequest>, 13> kRequestFields = {{
    {"composition", false,
     [](WebFrameRequest& r, const JsonValue& v) {
       return store(r.composition, read_optional(v, read_string));
     }},
    {"frame", true, [](WebFrameRequest& r, const JsonValue& v) { return store(r.frame, read_u32(v)); }},
    {"fps", true, [](WebFrameRequest& r, const JsonValue& v) { return store(r.fps, read_f64(v)); }},
    {"width", true, [](WebFrameRequest& r, const JsonValue& v) { return store(r.width, read_u32(v)); }},
    {"height", true, [](WebFrameRequest& r, const JsonValue& v) { return store(r.height, read_u32(v)); }},
    {"props", false,
     [](WebFrameRequest& r, const JsonValue& v) -> Status {
       r.props = to_json(v);
       return {};
     }},
    {"assets", false,
     [](WebFrameRequest& r, const JsonValue& v) { return store(r.assets, read_list(v, read_string)); }},
    {"timeline", false,
     [](WebFrameRequest& r, const JsonValue& v) { return store(r.timeline, read_list(v, read_clip)); }},
    {"time_events", false,
     [](WebFrameRequest& r, const JsonValue& v) {
       return store(r.time_events, read_list(v, read_time_event));
     }},
    {"image_format", false,
     [](WebFrameRequest& r, const JsonValue& v) {
       return store(r.image_format, read_optional(v, read_string));
     }},
    {"jpeg_quality", false,
     [](WebFrameRequest& r, const JsonValue& v) {
       return store(r.jpeg_quality, read_optional(v, [](const JsonValue& q) {
                      return read_unsigned<std::uint8_t>(q, "u8");
                    }));
     }},
    {"transparent", false,
     [](WebFrameRequest& r, const JsonValue& v) { return store(r.transparent, read_bool(v)); }},
    {"transport", false,
     [](WebFrameRequest& r, const JsonValue& v) {
       return store(r.transport, read_optional(v, read_string));
     }},
}};

const std::array<FieldSpec<WebFrameResponse>, 8> kResponseFields = {{
    {"frame", true, [](WebFrameResponse& r, const JsonValue& v) { return store(r.frame, read_u32(v)); }},
    {"width", true, [](WebFrameResponse& r, const JsonValue& v) { return store(r.width, read_u32(v)); }},
    {"height", true,
     [](WebFrameResponse& r, const JsonValue& v) { return store(r.height, read_u32(v)); }},
    {"png_base64", false,
     [](WebFrameResponse& r, const JsonValue& v) {
       return store(r.png_base64, read_optional(v, read_string));
     }},
    {"jpeg_base64", false,
     [](WebFrameResponse& r, const JsonValue& v) {
       return store(r.jpeg_base64, read_optional(v, read_string));
     }},
    {"rgba_base64", false,
     [](WebFrameResponse& r, const JsonValue& v) {
       return store(r.rgba_base64, read_optional(v, read_string));
     }},
    {"file_path", false,
     [](WebFrameResponse& r, const JsonValue& v) {
       return store(r.file_path, read_optional(v, read_string));
     }},
    {"video_frame", false,
     [](WebFrameResponse& r, const JsonValue& v) {
       return store(r.video_frame, read_optional(v, read_video_frame));
     }},
}};

const std::array<FieldSpec<ErrorMessage>, 2> kErrorFields = {{
    {"frame", false,
     [](ErrorMessage& r, const JsonValue& v) { return store(r.frame, read_optional(v, read_u32)); }},
    {"message", true,
     [](ErrorMessage& r, const JsonValue& v) { return store(r.message, read_string(v)); }},
}};

// ============================================================================
// Reading: the message
// ============================================================================

constexpr std::array<std::string_view, 5> kTags = {"ready", "render", "frame", "error", "shutdown"};

// The byte offset of a position in `text`.
std::size_t offset_of(std::string_view text, base::JsonPosition position) {
  std::size_t offset = 0;
  for (std::size_t line = 1; line < position.line; ++line) {
    const std::size_t feed = text.find('\n', offset);
    if (feed == std::string_view::npos) return text.size();
    offset = feed + 1;
  }
  return std::min(text.size(), offset + (position.column > 0 ? position.column - 1 : 0));
}

// The tag's index in kTags; the scan-time errors of the tag.
std::expected<std::size_t, std::string> find_tag(const JsonValue& object) {
  std::optional<std::size_t> tag;
  for (const JsonMember& member : object.members()) {
    if (member.key != "type") continue;
    if (tag) return std::unexpected(at("duplicate field `type`", member.key_position));
    const JsonValue& value = member.value;
    if (value.kind() != JsonKind::String)
      return std::unexpected(at(invalid_type(value, "variant identifier"), value.position()));
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (value.string() == kTags[i]) tag = i;
    }
    if (!tag) {
      std::string text = "unknown variant `" + value.string() + "`, expected one of ";
      for (std::size_t i = 0; i < kTags.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(kTags[i]) + "`";
      }
      return std::unexpected(at(std::move(text), value.position()));
    }
  }
  if (!tag) return std::unexpected(at("missing field `type`", object.position()));
  return *tag;
}

template <typename Record, std::size_t N>
std::expected<WebWorkerMessage, std::string> map_message(
    const JsonValue& object, const std::array<FieldSpec<Record>, N>& fields) {
  auto record = map_record(object.members(), fields);
  if (!record) return std::unexpected(record.error());
  return WebWorkerMessage{std::move(*record)};
}

std::expected<WebWorkerMessage, std::string> map_tagged(const JsonValue& object, std::size_t tag) {
  switch (tag) {
    case 0: return map_message(object, kReadyFields);
    case 1: return map_message(object, kRequestFields);
    case 2: return map_message(object, kResponseFields);
    case 3: return map_message(object, kErrorFields);
    case 4: return WebWorkerMessage{ShutdownMessage{}};
    default: break;
  }
  base::unreachable();
}

}  // namespace

std::expected<WebWorkerMessage, std::string> parse_worker_message(std::string_view line) {
  auto value = base::read_json(line, kMaxNesting);
  std::optional<base::JsonError> trailing;
  if (!value && value.error().kind == base::JsonErrorKind::TrailingCharacters) {
    // The value itself is complete; its mapping errors come first.
    trailing = value.error();
    value = base::read_json(line.substr(0, offset_of(line, trailing->position)), kMaxNesting);
  }
  if (!value) return std::unexpected(base::message(value.error()));
  if (value->kind() != JsonKind::Object)
    return std::unexpected(
        at(invalid_type(*value, "internally tagged enum WebWorkerMessage"), value->position()));
  auto tag = find_tag(*value);
  if (!tag) return std::unexpected(tag.error());
  auto message = map_tagged(*value, *tag);
  if (!message) return std::unexpected(message.error());
  if (trailing) return std::unexpected(base::message(*trailing));
  return message;
}

namespace {

template <typename Read>
auto parse_list(std::string_view text, Read read)
    -> std::optional<std::vector<typename decltype(read(std::declval<const JsonValue&>()))::value_type>> {
  auto value = base::read_json(text, kMaxNesting);
  if (!value) return std::nullopt;
  auto list = read_list(*value, read);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

std::optional<std::vector<WebTimelineClip>> parse_timeline_list(std::string_view text) {
  return parse_list(text, read_clip);
}

std::optional<std::vector<WebTimeEvent>> parse_time_event_list(std::string_view text) {
  return parse_list(text, read_time_event);
}

// ============================================================================
// Debug form
// ============================================================================

namespace {

class DebugWriter {
 public:
  std::string out;

  void text(std::string_view value) { out += base::debug_quoted(value); }
  void optional_text(const std::optional<std::string>& value) {
    if (!value) {
      out += "None";
      return;
    }
    out += "Some(";
    text(*value);
    out += ")";
  }
  void texts(const std::vector<std::string>& values) {
    out += "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ", ";
      text(values[i]);
    }
    out += "]";
  }
  void json(const nlohmann::json& value) { append_json_value(out, value); }
  // " name: " or ", name: ".
  void field(std::string_view name, bool first = false) {
    out += first ? " " : ", ";
    out += name;
    out += ": ";
  }

  void clip(const WebTimelineClip& c) {
    out += "WebTimelineClip {";
    field("id", true);
    text(c.id);
    field("composition");
    text(c.composition);
    field("start");
    out += std::to_string(c.start);
    field("duration");
    out += std::to_string(c.duration);
    field("props");
    json(c.props);
    out += " }";
  }

  void video_frame(const WebVideoFrame& v) {
    out += "WebVideoFrame {";
    field("width", true);
    out += std::to_string(v.width);
    field("height");
    out += std::to_string(v.height);
    field("timestamp_us");
    out += std::to_string(v.timestamp_us);
    field("rgba_base64");
    text(v.rgba_base64);
    field("file_path");
    optional_text(v.file_path);
    field("transport");
    optional_text(v.transport);
    out += " }";
  }

  void operator()(const ReadyMessage& m) {
    out += "Ready {";
    field("protocol", true);
    out += std::to_string(m.protocol);
    field("compositions");
    texts(m.compositions);
    out += " }";
  }

  void operator()(const WebFrameRequest& r) {
    out += "Render(WebFrameRequest {";
    field("composition", true);
    optional_text(r.composition);
    field("frame");
    out += std::to_string(r.frame);
    field("fps");
    out += base::debug(r.fps);
    field("width");
    out += std::to_string(r.width);
    field("height");
    out += std::to_string(r.height);
    field("props");
    json(r.props);
    field("assets");
    texts(r.assets);
    field("timeline");
    out += "[";
    for (std::size_t i = 0; i < r.timeline.size(); ++i) {
      if (i > 0) out += ", ";
      clip(r.timeline[i]);
    }
    out += "]";
    field("time_events");
    out += "[";
    for (std::size_t i = 0; i < r.time_events.size(); ++i) {
      if (i > 0) out += ", ";
      out += "WebTimeEvent {";
      field("id", true);
      text(r.time_events[i].id);
      field("frame");
      out += std::to_string(r.time_events[i].frame) + " }";
    }
    out += "]";
    field("image_format");
    optional_text(r.image_format);
    field("jpeg_quality");
    out += r.jpeg_quality ? "Some(" + std::to_string(*r.jpeg_quality) + ")" : "None";
    field("transparent");
    out += r.transparent ? "true" : "false";
    field("transport");
    optional_text(r.transport);
    out += " })";
  }

  void operator()(const WebFrameResponse& r) {
    out += "Frame(WebFrameResponse {";
    field("frame", true);
    out += std::to_string(r.frame);
    field("width");
    out += std::to_string(r.width);
    field("height");
    out += std::to_string(r.height);
    field("png_base64");
    optional_text(r.png_base64);
    field("jpeg_base64");
    optional_text(r.jpeg_base64);
    field("rgba_base64");
    optional_text(r.rgba_base64);
    field("file_path");
    optional_text(r.file_path);
    field("video_frame");
    if (r.video_frame) {
      out += "Some(";
      video_frame(*r.video_frame);
      out += ")";
    } else {
      out += "None";
    }
    out += " })";
  }

  void operator()(const ErrorMessage& m) {
    out += "Error {";
    field("frame", true);
    out += m.frame ? "Some(" + std::to_string(*m.frame) + ")" : "None";
    field("message");
    text(m.message);
    out += " }";
  }

  void operator()(const ShutdownMessage&) { out += "Shutdown"; }
};

}  // namespace

std::string debug_form(const WebWorkerMessage& message) {
  DebugWriter writer;
  std::visit(writer, message);
  return std::move(writer.out);
}

}  // namespace orvane::browser
