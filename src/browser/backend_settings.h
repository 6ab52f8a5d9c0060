// The browser backend's settings from the environment. Nothing here fails:
// every missing or unusable value falls back to its default (the one required
// variable, ORVANE_BROWSER_WORKER, is the render driver's to check).
//
// Numbers ("number" below) are decimal digits with one optional leading "+"
// and nothing else, within 64 bits. A value that is not UTF-8 counts as unset
// wherever a text is expected; the worker program, script and asset list are
// taken as bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/protocol.h"

namespace orvane::browser {

// Looks up one environment variable: its raw bytes, or nullopt when unset.
// Tests pass a table; process_environment() reads the real environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

inline constexpr std::string_view kDefaultWorkerUrl = "http://127.0.0.1:1420";
inline constexpr std::string_view kDefaultCompositionName = "BrowserComposition";
inline constexpr std::uint64_t kDefaultFrameCacheBytes = 536870912;
inline constexpr std::uint64_t kDefaultFrameTimeoutMs = 30000;
inline constexpr std::uint64_t kDefaultTransportRetries = 1;

// ---- Helpers of the render driver ----

// The number rule above; nullopt for no text or an invalid one. 0 is a value.
[[nodiscard]] std::optional<std::uint64_t> parse_env_u64(std::optional<std::string_view> text);
// True when the value, trimmed of Unicode white space, is "base64" in any
// ASCII case.
[[nodiscard]] bool transport_is_base64(std::optional<std::string_view> value);
// The name, or "BrowserComposition".
[[nodiscard]] std::string default_browser_composition(std::optional<std::string> name);
// The bytes, or "node".
[[nodiscard]] std::string default_node_program(std::optional<std::string> program);
// The count itself (0 included); without one, the available processors
// capped at 4, or 1 when the system cannot tell.
[[nodiscard]] std::size_t default_browser_concurrency(std::optional<std::uint64_t> count);
// The value when it is UTF-8 text, else kDefaultWorkerUrl.
[[nodiscard]] std::string default_worker_url(std::optional<std::string> value);

// The value of `name` when it is set and UTF-8 text.
[[nodiscard]] std::optional<std::string> env_text(const EnvLookup& env, std::string_view name);

// ---- Settings read by the backend itself ----

// ORVANE_BROWSER_FRAME_TIMEOUT_MS: a number of milliseconds; 0 or invalid
// gives kDefaultFrameTimeoutMs. Read afresh for every worker slot.
[[nodiscard]] std::uint64_t read_frame_timeout_ms(const EnvLookup& env);

// The render settings, read as follows:
// - ORVANE_BROWSER_ASSETS (assets): the bytes split at every ":" (empty pieces
//   kept), invalid UTF-8 replaced by U+FFFD. Unset: no assets.
// - ORVANE_BROWSER_TIMELINE / ORVANE_BROWSER_TIME_EVENTS (timeline,
//   time_events): JSON lists of the protocol's records; anything invalid gives
//   an empty list.
// - ORVANE_BROWSER_IMAGE_FORMAT (image_format): exactly "png" or "jpeg".
// - ORVANE_BROWSER_JPEG_QUALITY (jpeg_quality): a number from 1 to 100.
// - ORVANE_BROWSER_TRANSPARENT (transparent): "1", "true" or "yes" after
//   trimming and ASCII lower-casing.
// - ORVANE_BROWSER_TRANSPORT (transport): exactly "file" or "rgba_file".
// and the backend's own retry count.
struct BackendSettings : RenderSettings {
  // ORVANE_BROWSER_TRANSPORT_RETRIES, else ORVANE_BROWSER_FRAME_RETRIES (the
  // first one set is used alone): a trimmed number; invalid gives 1.
  std::uint64_t transport_retries = kDefaultTransportRetries;

  [[nodiscard]] const RenderSettings& render() const { return *this; }
};

[[nodiscard]] BackendSettings read_backend_settings(const EnvLookup& env);

}  // namespace orvane::browser
