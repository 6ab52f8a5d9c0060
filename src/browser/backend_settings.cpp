#include "browser/backend_settings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/ascii_text.h"
#include "base/decimal_text.h"
#include "base/parallelism.h"
#include "base/utf8_text.h"
#include "model/white_space.h"

namespace orvane::browser {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::uint64_t> parse_env_u64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return base::read_unsigned_decimal(*text);
}

namespace {

bool is_utf8(std::string_view text) { return !base::first_invalid_utf8(text).has_value(); }

}  // namespace

bool transport_is_base64(std::optional<std::string_view> value) {
  return value && base::ascii_lower(model::trim_white_space(*value)) == "base64";
}

std::string default_browser_composition(std::optional<std::string> name) {
  return name ? std::move(*name) : std::string(kDefaultCompositionName);
}

std::string default_node_program(std::optional<std::string> program) {
  return program ? std::move(*program) : std::string("node");
}

std::size_t default_browser_concurrency(std::optional<std::uint64_t> count) {
  if (count) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(*count, std::numeric_limits<std::size_t>::max()));
  }
  const std::optional<std::size_t> available = base::available_parallelism();
  return available ? std::min<std::size_t>(*available, 4) : 1;
}

std::string default_worker_url(std::optional<std::string> value) {
  if (value && is_utf8(*value)) return std::move(*value);
  return std::string(kDefaultWorkerUrl);
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && !is_utf8(*value)) return std::nullopt;
  return value;
}

std::uint64_t read_frame_timeout_ms(const EnvLookup& env) {
  const std::optional<std::uint64_t> ms = parse_env_u64(env_text(env, "ORVANE_BROWSER_FRAME_TIMEOUT_MS"));
  return ms && *ms > 0 ? *ms : kDefaultFrameTimeoutMs;
}

namespace {

std::vector<std::string> split_assets(std::string_view bytes) {
  std::vector<std::string> assets;
  for (;;) {
    const std::size_t colon = bytes.find(':');
    assets.push_back(base::lossy_text(bytes.substr(0, colon)));
    if (colon == std::string_view::npos) return assets;
    bytes.remove_prefix(colon + 1);
  }
}

std::uint64_t read_retries(const EnvLookup& env) {
  std::optional<std::string> text = env_text(env, "ORVANE_BROWSER_TRANSPORT_RETRIES");
  if (!text) text = env_text(env, "ORVANE_BROWSER_FRAME_RETRIES");
  if (!text) return kDefaultTransportRetries;
  return parse_env_u64(model::trim_white_space(*text)).value_or(kDefaultTransportRetries);
}

}  // namespace

BackendSettings read_backend_settings(const EnvLookup& env) {
  BackendSettings s;
  if (std::optional<std::string> assets = env("ORVANE_BROWSER_ASSETS")) s.assets = split_assets(*assets);
  if (auto text = env_text(env, "ORVANE_BROWSER_TIMELINE")) {
    s.timeline = parse_timeline_list(*text).value_or(std::vector<WebTimelineClip>{});
  }
  if (auto text = env_text(env, "ORVANE_BROWSER_TIME_EVENTS")) {
    s.time_events = parse_time_event_list(*text).value_or(std::vector<WebTimeEvent>{});
  }
  if (auto text = env_text(env, "ORVANE_BROWSER_IMAGE_FORMAT")) s.image_format = image_format_named(*text);
  if (auto quality = parse_env_u64(env_text(env, "ORVANE_BROWSER_JPEG_QUALITY"));
      quality && *quality >= 1 && *quality <= 100) {
    s.jpeg_quality = static_cast<std::uint8_t>(*quality);
  }
  if (auto text = env_text(env, "ORVANE_BROWSER_TRANSPARENT")) {
    const std::string flag = base::ascii_lower(model::trim_white_space(*text));
    s.transparent = flag == "1" || flag == "true" || flag == "yes";
  }
  if (auto text = env_text(env, "ORVANE_BROWSER_TRANSPORT")) s.transport = transport_named(*text);
  s.transport_retries = read_retries(env);
  return s;
}

}  // namespace orvane::browser
