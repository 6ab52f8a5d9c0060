// The line protocol between the browser backend and its worker processes: one
// compact JSON object per line, tagged by "type". The backend writes render
// and shutdown lines to a worker's standard input; the worker answers with a
// ready line first, then one frame or error line per render line.
//
// serialize_frame_request() writes the render line (members in a fixed order,
// no whitespace, every optional member present as null); settings_text() writes
// the part of the same request that keys the frame cache, from the same
// description of its fields. parse_worker_message()
// reads any of the five kinds strictly: duplicate members, wrong number kinds,
// numbers out of range and missing required fields are errors; members with
// other names are ignored. Both are pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::browser {

// The only protocol version there is.
inline constexpr std::uint32_t kProtocolVersion = 1;

// Written once to each worker when the backend is torn down, in one write.
inline constexpr std::string_view kShutdownLine = "{\"type\":\"shutdown\"}\n";

struct WebTimelineClip {
  std::string id;
  std::string composition;
  std::uint32_t start = 0;
  std::uint32_t duration = 0;
  nlohmann::json props;  // null when absent
};

struct WebTimeEvent {
  std::string id;
  std::uint32_t frame = 0;
};

// The two closed sets among the settings, written on the render line as the
// texts their names give.
enum class ImageFormat : std::uint8_t { Png, Jpeg };
enum class FrameTransport : std::uint8_t { File, RgbaFile };

// "png", "jpeg"; "file", "rgba_file".
[[nodiscard]] std::string_view text_of(ImageFormat format);
[[nodiscard]] std::string_view text_of(FrameTransport transport);
// The value whose text is exactly `text`, else nullopt.
[[nodiscard]] std::optional<ImageFormat> image_format_named(std::string_view text);
[[nodiscard]] std::optional<FrameTransport> transport_named(std::string_view text);

// The settings of a render that every render line carries unchanged: the
// backend reads them once (backend_settings.h) and copies them into each
// request as one value, so a setting it reads always reaches the worker.
struct RenderSettings {
  std::vector<std::string> assets;
  std::vector<WebTimelineClip> timeline;
  std::vector<WebTimeEvent> time_events;
  std::optional<ImageFormat> image_format;
  std::optional<std::uint8_t> jpeg_quality;
  bool transparent = false;
  std::optional<FrameTransport> transport;
};

// The render line ("type": "render"): the frame's own members, then the
// render's settings; on the line in the order of request_members().
struct WebFrameRequest : RenderSettings {
  std::optional<std::string> composition;
  std::uint32_t frame = 0;
  double fps = 0.0;  // written as null when not finite
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  nlohmann::json props;
};

// A raw frame of a video source inside a frame answer.
struct WebVideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t timestamp_us = 0;
  std::string rgba_base64;  // empty when absent
  std::optional<std::string> file_path;
  std::optional<std::string> transport;  // read, not acted on
};

// The frame line ("type": "frame"). Which payload counts is the frame
// request's business; the reader only requires the three numbers.
struct WebFrameResponse {
  std::uint32_t frame = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> png_base64;
  std::optional<std::string> jpeg_base64;
  std::optional<std::string> rgba_base64;
  std::optional<std::string> file_path;
  std::optional<WebVideoFrame> video_frame;
};

struct ReadyMessage {
  std::uint32_t protocol = 0;
  std::vector<std::string> compositions;
};

struct ErrorMessage {
  std::optional<std::uint32_t> frame;
  std::string message;
};

struct ShutdownMessage {};

// Variants in the order of their tags: ready, render, frame, error, shutdown.
using WebWorkerMessage =
    std::variant<ReadyMessage, WebFrameRequest, WebFrameResponse, ErrorMessage, ShutdownMessage>;

// The fields of a render request, described once (the same description reads
// a render line back). The render line writes them all, in this order; the frame-cache key holds the FrameKey ones in the
// key itself (name, frame number, size) and the Settings ones as the settings
// text. A field described here therefore reaches both the line and the key.
enum class MemberOrder : std::uint8_t {
  Declared,  // the render line: the order of the description
  ByKey,     // the settings text: ascending byte order of the keys, at every depth
};
enum class KeyRole : std::uint8_t { FrameKey, Settings };
struct RequestMember {
  std::string_view key;
  KeyRole role;
  void (*write)(std::string& out, const WebFrameRequest& request, MemberOrder order);
};
[[nodiscard]] std::span<const RequestMember> request_members();

// The render line without its terminating line feed.
[[nodiscard]] std::string serialize_frame_request(const WebFrameRequest& request);

// The settings text of a request: the compact JSON object of its Settings
// fields (assets, fps, image_format, jpeg_quality, props, time_events,
// timeline, transparent, transport), keys sorted at every depth.
[[nodiscard]] std::string settings_text(const WebFrameRequest& request);

// One line (terminator removed) as a message, or the reader's message. Errors
// found while the text is scanned (syntax, nesting deeper than 127 levels, a
// line that is not an object, a missing, repeated or unknown "type", trailing
// characters) end with " at line {} column {}"; errors of mapping the members
// onto the record ("missing field `height`", "duplicate field `frame`",
// "invalid type: floating point `3.0`, expected u32", "invalid value: integer
// `-1`, expected u32") carry no position. Trailing characters are reported
// only when the message itself maps.
[[nodiscard]] std::expected<WebWorkerMessage, std::string> parse_worker_message(
    std::string_view line);

// A JSON list of timeline clips or time events with optional white space
// around it, read by the same rules; nullopt for anything else.
[[nodiscard]] std::optional<std::vector<WebTimelineClip>> parse_timeline_list(
    std::string_view text);
[[nodiscard]] std::optional<std::vector<WebTimeEvent>> parse_time_event_list(
    std::string_view text);

// The derived debug form that error messages quote:
// Frame(WebFrameResponse { frame: 8, width: 640, height: 360, png_base64: None, ... }),
// Ready { protocol: 1, compositions: [] }, Error { frame: Some(3), message: "..." },
// Shutdown. Payloads are shown in full.
[[nodiscard]] std::string debug_form(const WebWorkerMessage& message);

}  // namespace orvane::browser
