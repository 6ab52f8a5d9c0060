/*
 * Reads and writes JSON messages from tables of fields. For a render request one table entry holds
 * the key, the reader and the writer, so the parser, the render line and the settings text cannot
 * disagree on a key. Writing walks a table in declared or byte order and calls the append_value
 * overload of each member's type, down through nested lists. Reading goes from text to a JSON
 * value, then to the tag, then to the record the tag selects. The tables are compile-time
 * constants, and no state is kept between calls.
 */
#include "browser/protocol.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "base/debug_text.h"
#include "base/json_record.h"
#include "base/number_text.h"
#include "base/strict_json.h"
#include "browser/json_text.h"

namespace orvane::browser {

using base::FieldNeed;
using base::JsonKind;
using base::JsonMember;
using base::JsonValue;
using base::RecordStatus;

// ============================================================================
// Values, written and read
// ============================================================================

namespace {

// Each value of a closed set with its text.
template <typename Enum>
using NamedValues = std::array<std::pair<Enum, std::string_view>, 2>;
// NamedValues holds exactly two entries. A third enumerator needs a larger array and its own entry
// here, or text_in finds no text for it and value_in never returns it.
constexpr NamedValues<ImageFormat> kImageFormats{{{ImageFormat::Png, "png"}, {ImageFormat::Jpeg, "jpeg"}}};
constexpr NamedValues<FrameTransport> kTransports{
    {{FrameTransport::File, "file"}, {FrameTransport::RgbaFile, "rgba_file"}}};

// The value must be in the table: running past the loop is undefined behaviour, not an error
// return. An enum cast from an unchecked number must therefore not come here.
template <typename Enum>
std::string_view text_in(const NamedValues<Enum>& values, Enum value) {
  for (const auto& [named, text] : values)
    if (named == value) return text;
  std::unreachable();
}

// The comparison is exact and case-sensitive, so "png" is found while "PNG" and the empty text
// give nullopt.
template <typename Enum>
std::optional<Enum> value_in(const NamedValues<Enum>& values, std::string_view text) {
  for (const auto& [named, name] : values)
    if (name == text) return named;
  return std::nullopt;
}

}  // namespace

std::string_view text_of(ImageFormat format) { return text_in(kImageFormats, format); }
std::string_view text_of(FrameTransport transport) { return text_in(kTransports, transport); }
std::optional<ImageFormat> image_format_named(std::string_view text) { return value_in(kImageFormats, text); }
std::optional<FrameTransport> transport_named(std::string_view text) { return value_in(kTransports, text); }

namespace {

// Arrays and objects of one line nest at most this deep, the message object
// counting as the first level.
constexpr std::size_t kMaxNesting = 127;

void append_value(std::string& out, std::uint32_t value, MemberOrder) { out += std::to_string(value); }
// std::to_string promotes the byte to int, so a quality of 80 is written as the digits 80 and not
// as a character.
void append_value(std::string& out, std::uint8_t value, MemberOrder) { out += std::to_string(value); }
void append_value(std::string& out, double value, MemberOrder) { out += base::json_float(value); }
void append_value(std::string& out, bool value, MemberOrder) { out += value ? "true" : "false"; }
void append_value(std::string& out, const std::string& value, MemberOrder) { append_json_string(out, value); }
void append_value(std::string& out, const nlohmann::json& value, MemberOrder) { append_json_value(out, value); }
void append_value(std::string& out, ImageFormat value, MemberOrder) { append_json_string(out, text_of(value)); }
void append_value(std::string& out, FrameTransport value, MemberOrder) { append_json_string(out, text_of(value)); }
// Declared ahead of the list template below, whose call for each element must find them. The
// bodies come much later because they need the member tables, and those tables in turn point at
// these writers.
void append_value(std::string& out, const WebTimelineClip& clip, MemberOrder order);
void append_value(std::string& out, const WebTimeEvent& event, MemberOrder order);

// An empty optional is still written, as null, so the key appears on the line whether or not the
// value is set.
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

// Any value, as the general JSON value type (which keeps members sorted and,
// for a repeated key, the last value).
nlohmann::json to_json(const JsonValue& value) {
  // Recurses once per level of arrays and objects; the values read in this file are limited to
  // kMaxNesting levels, which bounds the recursion too.
  switch (value.kind()) {
    case JsonKind::Null: return nullptr;
    case JsonKind::Boolean: return value.boolean();
    case JsonKind::Integer:
      // Unsigned is tried first, so an integer above the signed 64-bit maximum, such as
      // 18446744073709551615, keeps its exact value. The signed read after it is dereferenced
      // unchecked and relies on an Integer value fitting one of the two types.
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
  std::unreachable();
}

// The shared value readers, props as any JSON value. No worker sends a
// record as an array of its fields, so records are read from objects only.
struct ProtocolReaders : base::JsonReaders<ProtocolReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = false;

  // Takes a value of any kind, null included, and cannot fail.
  static RecordStatus read(const JsonValue& value, nlohmann::json& out) {
    out = to_json(value);
    return {};
  }
  static RecordStatus read(const JsonValue& value, ImageFormat& out) {
    return read_named(value, out, image_format_named, "`png` or `jpeg`");
  }
  static RecordStatus read(const JsonValue& value, FrameTransport& out) {
    return read_named(value, out, transport_named, "`file` or `rgba_file`");
  }

 private:
  template <typename Enum>
  static RecordStatus read_named(const JsonValue& value, Enum& out,
                                 std::optional<Enum> (*named)(std::string_view), std::string_view expected) {
    // Reading the text through the shared string reader first gives a number or a list the
    // ordinary type error; only a real string with an unknown name gets the "invalid value" error.
    // The output is assigned last, so it is unchanged on failure.
    std::string text;
    if (auto ok = read(value, text); !ok) return ok;
    const std::optional<Enum> found = named(text);
    if (!found) return std::unexpected(base::invalid_value(value, expected));
    out = *found;
    return {};
  }
};

// ============================================================================
// Records, described once: read, and (those the backend writes) written
// ============================================================================

// A field of a record the backend writes: how it is read, how it is written
// and, for the render request, where the frame-cache key holds it.
template <typename Record>
struct Member {
  base::RecordField<Record> field;
  void (*write)(std::string& out, const Record& record, MemberOrder order);
  // Decides whether the member goes into the settings text. member() defaults it to Settings, so a
  // new request field changes that text unless it is marked FrameKey.
  KeyRole role;
};

// Record is deduced from the member pointer, which for an inherited field yields the base class.
// Such fields must name the derived record explicitly, as the RenderSettings ones do with
// WebFrameRequest, or their entries would not fit in one array with the rest. The lambda captures
// nothing, since Field is a template argument, and so converts to the plain function pointer in
// Member.
template <auto Field, typename Record = typename base::MemberOf<decltype(Field)>::Record>
constexpr Member<Record> member(std::string_view key, FieldNeed need = FieldNeed::Optional,
                                KeyRole role = KeyRole::Settings) {
  return {base::record_field<ProtocolReaders, Field, Record>(key, need),
          [](std::string& out, const Record& record, MemberOrder order) {
            append_value(out, record.*Field, order);
          },
          role};
}

// Copies only the reading half of each entry, so the parser expects the same keys that the writers
// emit.
template <typename Record, std::size_t N>
constexpr auto shape_from(std::string_view name, const std::array<Member<Record>, N>& members) {
  base::RecordShape<Record, N> shape{name, {}};
  for (std::size_t i = 0; i < N; ++i) shape.fields[i] = members[i].field;
  return shape;
}

// For records that are only read: there is no writer and no key role.
template <auto Field>
constexpr auto field(std::string_view key, FieldNeed need = FieldNeed::Optional) {
  return base::record_field<ProtocolReaders, Field>(key, need);
}

// The order of the entries is the order on the render line, so moving one changes the written
// text. The settings text sorts by key and is not affected.
constexpr std::array kClipMembers{
    member<&WebTimelineClip::id>("id", FieldNeed::Required),
    member<&WebTimelineClip::composition>("composition", FieldNeed::Required),
    member<&WebTimelineClip::start>("start", FieldNeed::Required),
    member<&WebTimelineClip::duration>("duration", FieldNeed::Required),
    member<&WebTimelineClip::props>("props")};

constexpr std::array kTimeEventMembers{member<&WebTimeEvent::id>("id", FieldNeed::Required),
                                       member<&WebTimeEvent::frame>("frame", FieldNeed::Required)};

// Composition, frame, width and height are the FrameKey members. The frame rate has no role given
// and is therefore a Settings member, although it is required like the frame number and the size.
constexpr std::array kRequestMembers{
    member<&WebFrameRequest::composition>("composition", FieldNeed::Optional, KeyRole::FrameKey),
    member<&WebFrameRequest::frame>("frame", FieldNeed::Required, KeyRole::FrameKey),
    member<&WebFrameRequest::fps>("fps", FieldNeed::Required),
    member<&WebFrameRequest::width>("width", FieldNeed::Required, KeyRole::FrameKey),
    member<&WebFrameRequest::height>("height", FieldNeed::Required, KeyRole::FrameKey),
    member<&WebFrameRequest::props>("props"),
    member<&RenderSettings::assets, WebFrameRequest>("assets"),
    member<&RenderSettings::timeline, WebFrameRequest>("timeline"),
    member<&RenderSettings::time_events, WebFrameRequest>("time_events"),
    member<&RenderSettings::image_format, WebFrameRequest>("image_format"),
    member<&RenderSettings::jpeg_quality, WebFrameRequest>("jpeg_quality"),
    member<&RenderSettings::transparent, WebFrameRequest>("transparent"),
    member<&RenderSettings::transport, WebFrameRequest>("transport"),
};

}  // namespace

// Found beside the records by the shared reader.
constexpr auto kClip = shape_from("WebTimelineClip", kClipMembers);
// This must stay outside the unnamed namespace: argument-dependent lookup from another namespace
// searches the record's own namespace but not an unnamed one nested in it. The argument only
// selects the overload; its value is not used.
static constexpr const auto& shape_of(const WebTimelineClip&) { return kClip; }

constexpr auto kTimeEvent = shape_from("WebTimeEvent", kTimeEventMembers);
static constexpr const auto& shape_of(const WebTimeEvent&) { return kTimeEvent; }

constexpr auto kRequest = shape_from("WebFrameRequest", kRequestMembers);
static constexpr const auto& shape_of(const WebFrameRequest&) { return kRequest; }

constexpr auto kVideoFrame = base::record_shape<WebVideoFrame>(
    "WebVideoFrame", field<&WebVideoFrame::width>("width", FieldNeed::Required),
    field<&WebVideoFrame::height>("height", FieldNeed::Required),
    field<&WebVideoFrame::timestamp_us>("timestamp_us", FieldNeed::Required),
    field<&WebVideoFrame::rgba_base64>("rgba_base64"), field<&WebVideoFrame::file_path>("file_path"),
    field<&WebVideoFrame::transport>("transport"));
static constexpr const auto& shape_of(const WebVideoFrame&) { return kVideoFrame; }

// A frame answer with no payload at all still parses, as does one with several; choosing among
// them or refusing the answer is left to the caller.
constexpr auto kResponse = base::record_shape<WebFrameResponse>(
    "WebFrameResponse", field<&WebFrameResponse::frame>("frame", FieldNeed::Required),
    field<&WebFrameResponse::width>("width", FieldNeed::Required),
    field<&WebFrameResponse::height>("height", FieldNeed::Required),
    field<&WebFrameResponse::png_base64>("png_base64"), field<&WebFrameResponse::jpeg_base64>("jpeg_base64"),
    field<&WebFrameResponse::rgba_base64>("rgba_base64"), field<&WebFrameResponse::file_path>("file_path"),
    field<&WebFrameResponse::video_frame>("video_frame"));
static constexpr const auto& shape_of(const WebFrameResponse&) { return kResponse; }

constexpr auto kReady = base::record_shape<ReadyMessage>(
    "Ready", field<&ReadyMessage::protocol>("protocol", FieldNeed::Required),
    field<&ReadyMessage::compositions>("compositions"));
static constexpr const auto& shape_of(const ReadyMessage&) { return kReady; }

// An error line need not belong to a frame; without a number, frame stays nullopt.
constexpr auto kError = base::record_shape<ErrorMessage>(
    "Error", field<&ErrorMessage::frame>("frame"), field<&ErrorMessage::message>("message", FieldNeed::Required));
static constexpr const auto& shape_of(const ErrorMessage&) { return kError; }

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
  // The identity permutation: it serves as the declared order itself and as the starting point for
  // the sort by key.
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  return order;
}

template <auto& Members>
constexpr auto kDeclared = declared_order<Members.size()>();

// Sorts indexes at compile time and leaves the table as it is. The clip keys id, composition,
// start, duration, props have the indexes 0 to 4, so the result is 1, 3, 0, 4, 2: composition,
// duration, id, props, start. Keys compare byte by byte, which puts time_events before timeline
// because the underscore is below the letter l.
template <auto& Members>
constexpr auto kByKey = [] {
  auto order = declared_order<Members.size()>();
  std::ranges::sort(order, [](std::size_t a, std::size_t b) { return Members[a].field.key < Members[b].field.key; });
  return order;
}();

// `"key":value` for each member that `take` accepts, separated by commas.
template <auto& Members, typename Record, typename Take>
void append_members(std::string& out, const Record& record, MemberOrder order, Take take) {
  // The comma goes in front of each accepted member but the first. Putting it behind would leave a
  // stray one in the settings text, where the last key in byte order, width, is rejected by the
  // filter.
  bool first = true;
  for (const std::size_t i : order == MemberOrder::ByKey ? kByKey<Members> : kDeclared<Members>) {
    const auto& described = Members[i];
    if (!take(described)) continue;
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, described.field.key);
    out.push_back(':');
    // The order is handed on, so clips and events nested in the settings text are sorted by key as
    // well.
    described.write(out, record, order);
  }
}

constexpr auto kEveryMember = [](const auto&) { return true; };

// Nested records are written whole. Roles apply only to the request's own members, so the frame of
// a time event stays in the settings text while the frame of the request does not.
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

// Repackages the request table as the public RequestMember type, so users of the header need
// neither the reader types nor the Member template. Key, role and writer are copied from the same
// entries and cannot drift from them.
constexpr auto kRequestDescription = [] {
  std::array<RequestMember, kRequestMembers.size()> described{};
  for (std::size_t i = 0; i < described.size(); ++i)
    described[i] = {kRequestMembers[i].field.key, kRequestMembers[i].role, kRequestMembers[i].write};
  return described;
}();

}  // namespace

// The span views a constant with static storage duration, so it stays valid for the whole run.
std::span<const RequestMember> request_members() { return kRequestDescription; }

std::string serialize_frame_request(const WebFrameRequest& request) {
  // The tag is written by hand because it is not a member of the record. The trailing comma is
  // sound only because at least one member always follows, as kEveryMember rejects none.
  std::string out = "{\"type\":\"render\",";
  append_members<kRequestMembers>(out, request, MemberOrder::Declared, kEveryMember);
  out.push_back('}');
  return out;
}

// Carries no tag and leaves out the name, frame number and size, so the requests for frames 8 and
// 9 of one render give the same text when their other fields are equal.
std::string settings_text(const WebFrameRequest& request) {
  std::string out = "{";
  append_members<kRequestMembers>(out, request, MemberOrder::ByKey, [](const Member<WebFrameRequest>& m) {
    return m.role == KeyRole::Settings;
  });
  out.push_back('}');
  return out;
}

// ============================================================================
// Reading the message
// ============================================================================

namespace {

// The position in this list is the tag number that map_tagged switches on, so both must change
// together. The list also gives the order of names in the "unknown variant" error.
constexpr std::array<std::string_view, 5> kTags = {"ready", "render", "frame", "error", "shutdown"};

std::string at(std::string text, base::JsonPosition position) {
  return base::with_position({std::move(text), position});
}

// The byte offset of a position in `text`.
std::size_t offset_of(std::string_view text, base::JsonPosition position) {
  std::size_t offset = 0;
  for (std::size_t line = 1; line < position.line; ++line) {
    const std::size_t feed = text.find('\n', offset);
    if (feed == std::string_view::npos) return text.size();
    offset = feed + 1;
  }
  // Column 0 counts as the start of the line, which avoids wrapping below zero, and the result is
  // capped at the text's size so that it can be used as a length.
  return std::min(text.size(), offset + (position.column > 0 ? position.column - 1 : 0));
}

// The tag's index in kTags; the scan-time errors of the tag.
std::expected<std::size_t, std::string> find_tag(const JsonValue& object) {
  // The scan goes on after a match so that a second "type" is noticed. The first problem in member
  // order is the one reported: an unknown tag followed by another tag gives "unknown variant", not
  // "duplicate field".
  std::optional<std::size_t> tag;
  for (const JsonMember& member : object.members()) {
    if (member.key != "type") continue;
    // Checked before the kind of the value, so a repeated "type" is a duplicate even when its
    // second value is a number.
    if (tag) return std::unexpected(at("duplicate field `type`", member.key_position));
    const JsonValue& value = member.value;
    if (value.kind() != JsonKind::String)
      return std::unexpected(base::with_position(base::invalid_type(value, "variant identifier")));
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (value.string() == kTags[i]) tag = i;
    }
    // A tag from an earlier member has already led to a return above, so an empty tag here can
    // only mean that this text matched no name.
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

// The members of the message object onto its record (the tag names no field,
// so it is ignored there). Mapping errors carry no position.
template <typename Record>
std::expected<WebWorkerMessage, std::string> map_message(const JsonValue& object) {
  // Starts from the defaults of the record, which remain for optional members the line leaves out:
  // transparent stays false and jpeg_quality stays nullopt.
  Record record{};
  if (auto ok = base::map_members(object, shape_of(record), record); !ok)
    return std::unexpected(std::move(ok.error().message));
  return WebWorkerMessage{std::move(record)};
}

std::expected<WebWorkerMessage, std::string> map_tagged(const JsonValue& object, std::size_t tag) {
  switch (tag) {
    case 0: return map_message<ReadyMessage>(object);
    case 1: return map_message<WebFrameRequest>(object);
    case 2: return map_message<WebFrameResponse>(object);
    case 3: return map_message<ErrorMessage>(object);
    // There is nothing to map, so other members of a shutdown object are not looked at.
    case 4: return WebWorkerMessage{ShutdownMessage{}};
    default: break;
  }
  // Cannot be reached with an index from find_tag, which is below 5. A sixth tag needs a case of
  // its own above.
  std::unreachable();
}

}  // namespace

// The order of the steps decides which error is reported when a line has several: syntax first,
// then a value that is not an object, then the tag, then the members, and trailing characters
// last.
std::expected<WebWorkerMessage, std::string> parse_worker_message(std::string_view line) {
  auto value = base::read_json(line, kMaxNesting);
  std::optional<base::JsonError> trailing;
  if (!value && value.error().kind == base::JsonErrorKind::TrailingCharacters) {
    // The value itself is complete; its mapping errors come first.
    trailing = value.error();
    value = base::read_json(line.substr(0, offset_of(line, trailing->position)), kMaxNesting);
  }
  // Covers the other errors of the first read as well as a failure of the second.
  if (!value) return std::unexpected(base::message(value.error()));
  if (value->kind() != JsonKind::Object)
    return std::unexpected(
        base::with_position(base::invalid_type(*value, "internally tagged enum WebWorkerMessage")));
  auto tag = find_tag(*value);
  if (!tag) return std::unexpected(tag.error());
  auto message = map_tagged(*value, *tag);
  if (!message) return std::unexpected(message.error());
  // Even a message that mapped completely is dropped when characters follow it.
  if (trailing) return std::unexpected(base::message(*trailing));
  return message;
}

namespace {

template <typename Record>
std::optional<std::vector<Record>> parse_list(std::string_view text) {
  // Trailing characters make this read fail, and unlike a worker message the text gets no second
  // read.
  auto value = base::read_json(text, kMaxNesting);
  if (!value) return std::nullopt;
  std::vector<Record> list;
  // One element that does not map refuses the whole list; the elements already read are not
  // returned. An empty JSON list gives an empty vector, which is not the same as nullopt.
  if (!ProtocolReaders::read(*value, list)) return std::nullopt;
  return list;
}

}  // namespace

std::optional<std::vector<WebTimelineClip>> parse_timeline_list(std::string_view text) {
  return parse_list<WebTimelineClip>(text);
}

std::optional<std::vector<WebTimeEvent>> parse_time_event_list(std::string_view text) {
  return parse_list<WebTimeEvent>(text);
}

// ============================================================================
// Debug form
// ============================================================================

namespace {

// A visitor for std::visit: the call operator for the held message type appends to out, and the
// helpers append to the same string, so the order of calls is the order of the text. Each call
// adds to what is there, so a writer serves for one message.
class DebugWriter {
 public:
  std::string out;

  void text(std::string_view value) { out += base::debug_quoted(value); }
  // Turns an optional enum into an optional text, so that optional_text can write both cases in
  // the same way as for strings.
  template <typename Enum>
  static std::optional<std::string> named_text(const std::optional<Enum>& value) {
    if (!value) return std::nullopt;
    return std::string(text_of(*value));
  }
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
  // Props appear as compact JSON, not in the Some and None notation used around them.
  void json(const nlohmann::json& value) { append_json_value(out, value); }
  // " name: " or ", name: ".
  void field(std::string_view name, bool first = false) {
    // The first field follows the opening brace with a space only. Each record passes true for
    // exactly that field and writes its own closing brace.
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
    // A plain string, not an optional, so an absent payload shows as an empty quoted text where
    // the payloads of the answer itself show None.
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
    // Render and Frame wrap a named record in parentheses, so their closing text is a brace and a
    // parenthesis; Ready and Error hold their fields directly and close with the brace alone.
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
    optional_text(named_text(r.image_format));
    field("jpeg_quality");
    // The byte is promoted to int here too, giving Some(80) for a quality of 80.
    out += r.jpeg_quality ? "Some(" + std::to_string(*r.jpeg_quality) + ")" : "None";
    field("transparent");
    out += r.transparent ? "true" : "false";
    field("transport");
    optional_text(named_text(r.transport));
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
    // The payloads are listed in the order of the struct, which is not the order in which they
    // count when a frame is decoded: video_frame comes last here but ranks before rgba_base64 and
    // file_path there.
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
  // The writer is passed as an lvalue, so the visit fills this object and not a copy.
  std::visit(writer, message);
  // A member of a local object is not moved implicitly on return; without std::move the text,
  // which can hold whole payloads, would be copied.
  return std::move(writer.out);
}

}  // namespace orvane::browser
