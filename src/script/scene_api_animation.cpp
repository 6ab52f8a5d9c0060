// Free functions for animation maths: interpolate, interpolate_colors, random
// (string, integer and float seeds) and spring (two and five floats). Pure;
// none raises a script error: bad input gives a fixed fallback value.
#include <cstdint>
#include <string>
#include <string_view>

#include "animation/color_interpolation.h"
#include "animation/interpolation.h"
#include "animation/seeded_random.h"
#include "animation/spring.h"
#include "script/scene_api.h"

namespace orvane::script {

namespace {

// The spring's progress from 0 to 1 at the frame; 1.0 for every input the
// spring refuses (fps or physics not above 0, a non-finite or huge frame, ...).
double spring_at(double frame, double fps, double damping, double mass, double stiffness) {
  const animation::SpringConfig config{.damping = damping, .mass = mass, .stiffness = stiffness,
                                       .overshoot_clamping = false};
  return animation::spring_value(config, animation::SpringOptions{}, frame, fps).value_or(1.0);
}

}  // namespace

void register_animation_functions(rhai::Engine& engine) {
  engine.register_fn("interpolate", animation::interpolate_clamped);
  engine.register_fn("interpolate_colors", [](std::string_view from, std::string_view to, double t) {
    return animation::interpolate_color(from, to, t);
  });
  engine.register_fn("random", [](std::string_view seed) { return animation::random_from_text(seed); });
  engine.register_fn("random",
                     [](std::int64_t seed) { return animation::random_from_number(static_cast<double>(seed)); });
  engine.register_fn("random", [](double seed) { return animation::random_from_number(seed); });
  engine.register_fn("spring", [](double frame, double fps) { return spring_at(frame, fps, 10.0, 1.0, 100.0); });
  engine.register_fn("spring", spring_at);
}

}  // namespace orvane::script
