// Free helper functions: path tools (reverse_path, rotate_path,
// path_bounding_box, make_ellipse), text helpers (fit_text, scramble_text,
// typewriter_text), maths (clamp, lag, lfo), safe_area_insets and static_file.
// They return values and draw nothing; only clamp can fail.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>

#include "animation/font_size_estimate.h"
#include "animation/safe_area.h"
#include "animation/text_effects.h"
#include "media/static_file.h"
#include "paths/path_measure.h"
#include "paths/path_transform.h"
#include "paths/path_writer.h"
#include "script/rhai/text.h"
#include "script/scene_api.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

rhai::Map path_bounding_box(std::string_view d) {
  rhai::Map box;
  if (const auto found = paths::bounding_box(d)) {
    box.emplace("x", found->x);
    box.emplace("y", found->y);
    box.emplace("width", found->width);
    box.emplace("height", found->height);
  }
  return box;
}

double fit_text(std::string_view text, double max_width, double max_height) {
  // The bounds 10..120 are valid, so there is always an estimate.
  return *animation::estimate_font_size(rhai::char_count(text), static_cast<float>(max_width),
                                        static_cast<float>(max_height), 10.0f, 120.0f);
}

// A NaN value gives min. A bound that is NaN, or min above max, has no clamp of
// its own: min wins (std::clamp would be undefined there).
double clamp(double value, double min, double max) {
  if (std::isnan(value)) return min;
  if (std::isnan(min) || std::isnan(max) || min > max) return min;
  return std::min(max, std::max(min, value));
}

// max() that ignores a NaN second argument.
double max_ignoring_nan(double value, double floor) { return std::isnan(value) ? floor : std::max(value, floor); }

double lag(double from, double to, double t, double tau) {
  double k = 1.0 - std::exp(-max_ignoring_nan(t, 0.0) / max_ignoring_nan(tau, 0.0001));
  k = std::clamp(k, 0.0, 1.0);
  return from + (to - from) * k;
}

double lfo(double frame, double fps, double frequency, double amplitude) {
  const double time = frame / max_ignoring_nan(fps, 1.0);
  // Euclidean remainder by 1: always in [0, 1).
  double phase = std::fmod(time * frequency, 1.0);
  if (phase < 0.0) phase += 1.0;
  const double value = amplitude * std::sin((phase + phase) * std::numbers::pi);
  return value == 0.0 ? 0.0 : value;  // no negative zero
}

rhai::Map safe_area_insets(std::string_view platform, double width, double height) {
  const animation::SafeAreaInsets insets =
      animation::safe_area_insets(platform, static_cast<float>(width), static_cast<float>(height));
  rhai::Map map;
  map.emplace("top", static_cast<double>(insets.top));
  map.emplace("bottom", static_cast<double>(insets.bottom));
  map.emplace("left", static_cast<double>(insets.left));
  map.emplace("right", static_cast<double>(insets.right));
  return map;
}

}  // namespace

void register_helper_functions(rhai::Engine& engine) {
  engine.register_fn("static_file", [](std::string_view name) {
    return media::find_static_file(name).value_or(std::string(name));
  });
  engine.register_fn("lfo", lfo);
  engine.register_fn("lag", lag);
  engine.register_fn("clamp", clamp);
  engine.register_fn("typewriter_text", [](std::string_view text, double progress) {
    return animation::typewriter_text(text, progress, true, U'|');
  });
  engine.register_fn("scramble_text", [](std::string_view text, double progress, std::int64_t seed) {
    return animation::scramble_text(text, progress, static_cast<std::uint64_t>(seed));
  });
  engine.register_fn("make_ellipse", paths::ellipse_path_data);
  engine.register_fn("safe_area_insets", safe_area_insets);
  engine.register_fn("fit_text", fit_text);
  engine.register_fn("path_bounding_box", path_bounding_box);
  engine.register_fn("rotate_path", [](std::string_view d, double angle, double cx, double cy) {
    return paths::rotate_path_data(d, angle, cx, cy);
  });
  engine.register_fn("reverse_path", [](std::string_view d) { return paths::reverse_path_data(d); });
}

}  // namespace orvane::script
