#include "composition/builtin.h"

#include <algorithm>
#include <cmath>

#include "model/color_parse.h"
#include "model/white_space.h"

namespace orvane::composition {
namespace {

// The string value at props[key], or nullptr when props is not an object, the
// key is absent or its value is not a string.
const std::string* string_at(const nlohmann::json& props, std::string_view key) {
  if (!props.is_object()) return nullptr;
  const auto it = props.find(key);
  if (it == props.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string string_prop(const nlohmann::json& props, std::string_view key,
                        std::string_view fallback) {
  const std::string* value = string_at(props, key);
  if (value == nullptr || model::trim_white_space(*value).empty()) return std::string(fallback);
  return *value;
}

model::Color color_prop(const nlohmann::json& props, std::string_view key, model::Color fallback) {
  const std::string* value = string_at(props, key);
  if (value == nullptr) return fallback;
  return model::parse_hex_rgba(*value).value_or(fallback);
}

float frame_progress(std::uint32_t frame, std::uint32_t duration_in_frames) {
  const std::uint32_t last = duration_in_frames > 1 ? duration_in_frames - 1 : 1;
  const std::uint32_t f = std::min(frame, last);
  return std::min(static_cast<float>(f) / static_cast<float>(last), 1.0f);
}

FrameBasis frame_basis(const model::VideoConfig& config, std::uint32_t frame) {
  return FrameBasis{static_cast<float>(config.width), static_cast<float>(config.height),
                    frame_progress(frame, config.duration_in_frames)};
}

model::Color scale_alpha(model::Color color, float k) {
  const float scaled = static_cast<float>(color.a) * k;
  // NaN gives 0, as a saturating float-to-integer conversion does.
  color.a = std::isnan(scaled) ? 0 : static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
  return color;
}

}  // namespace orvane::composition
