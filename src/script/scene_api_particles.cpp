// Scene methods for confetti: confetti (with the origin in the options or as
// two arguments) and confetti_cannon (the origin and direction by side). All
// end in simulate_particles, which computes every particle in closed form at
// the moment given by the options "frame" and "fps": nothing is kept between
// calls or frames, and the same arguments always give the same nodes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/case_mapping.h"
#include "base/number_text.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

// Two nodes per particle; far beyond any burst a frame shows, and refused
// before anything is allocated.
constexpr std::size_t kMaxParticles = 50'000;
constexpr float kDegree = 0.017453292f;
// The burst lasts 120 frames of its own clock.
constexpr std::size_t kLastFrame = 120;
constexpr float kBurstFrames = 120.0f;

enum class Shape : std::uint8_t { Rectangle, Circle, Star };

// The nth value of the SplitMix64 sequence started at `seed`, as a uniform
// number in [0, 1) from its top 24 bits.
float uniform(std::uint64_t seed, std::uint64_t n) {
  std::uint64_t z = seed + n * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<float>(z >> 40) * 0x1p-24f;
}

std::vector<model::Color> colors_option(const rhai::Map& options) {
  std::vector<model::Color> colors;
  if (auto found = options.find("colors"); found != options.end() && found->second.flat().is(rhai::Type::Array)) {
    for (const rhai::Dynamic& element : found->second.flat().as_array()) {
      const rhai::Dynamic& value = element.flat();
      if (!value.is(rhai::Type::String)) continue;
      if (auto color = parse_css_color_arg(value.as_string())) colors.push_back(*color);
    }
  }
  if (colors.empty()) {
    colors = {{0xEC, 0x48, 0x99}, {0x3B, 0x82, 0xF6}, {0x10, 0xB9, 0x81}, {0xF5, 0x9E, 0x0B},
              {0x8B, 0x5C, 0xF6}, {0x06, 0xB6, 0xD4}, {0xFF, 0xFF, 0xFF}};
  }
  return colors;
}

std::vector<Shape> shapes_option(const rhai::Map& options) {
  std::vector<Shape> shapes;
  if (auto found = options.find("shapes"); found != options.end() && found->second.flat().is(rhai::Type::Array)) {
    for (const rhai::Dynamic& element : found->second.flat().as_array()) {
      const rhai::Dynamic& value = element.flat();
      if (!value.is(rhai::Type::String)) continue;
      const std::string name = base::unicode_lower(value.as_string());
      if (name == "rect" || name == "rectangle") shapes.push_back(Shape::Rectangle);
      else if (name == "circle") shapes.push_back(Shape::Circle);
      else if (name == "star") shapes.push_back(Shape::Star);
    }
  }
  if (shapes.empty()) shapes = {Shape::Rectangle, Shape::Circle};
  return shapes;
}

// A four-pointed star of outer radius r around the origin.
std::string star_path(float r) {
  const float a = r * 0.4f * 0.5f;
  const float b = r * 0.4f * -0.5f;
  auto n = [](float v) { return base::fixed(v, 1); };
  return "M 0 " + n(-r) + " L " + n(a) + " " + n(b) + " L " + n(r) + " 0 L " + n(a) + " " + n(a) + " L 0 " + n(r) +
         " L " + n(b) + " " + n(a) + " L " + n(-r) + " 0 L " + n(b) + " " + n(b) + " Z";
}

Result simulate_particles(SceneBuilder& scene, const rhai::Dynamic& origin_x, const rhai::Dynamic& origin_y,
                          const rhai::Map& options) {
  auto x = finite_number_arg(origin_x, "x");
  if (!x) return failure(x);
  auto y = finite_number_arg(origin_y, "y");
  if (!y) return failure(y);

  const std::size_t count = option_int(options, "count", 150);
  const float spread = option_number(options, "spread", 70.0f);
  const float angle = option_number(options, "angle", 270.0f);
  const float velocity = option_number(options, "velocity", 600.0f);
  const float gravity = option_number(options, "gravity", 750.0f);
  const std::size_t frame = option_int(options, "frame", 0);
  const float fps = option_number(options, "fps", 30.0f);
  const auto seed = static_cast<std::uint64_t>(option_int(options, "seed", 42));
  if (count > kMaxParticles) {
    return std::unexpected(script_runtime_error("confetti count must be at most " + std::to_string(kMaxParticles)));
  }
  const std::vector<model::Color> colors = colors_option(options);
  const std::vector<Shape> shapes = shapes_option(options);

  if (count == 0 || frame > kLastFrame) return {};
  const float t = static_cast<float>(frame) / std::max(fps, 1.0f);
  const float progress = std::clamp(t / (kBurstFrames / fps), 0.0f, 1.0f);
  const float opacity = 1.0f - progress;
  if (opacity <= 0.01f) return {};

  // The distance covered, per unit of launch speed, by a speed that decays
  // by 0.965 every thirtieth of a second.
  const float distance = (1.0f - std::pow(0.965f, 30.0f * t)) / 0.035000026f * 0.033333335f;
  const float half = spread * 0.5f * kDegree;
  const float axis = angle * kDegree;
  const float fall = gravity * 0.5f * t * t;
  const float spin = 120.0f * t;

  model::NodeList nodes;
  nodes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto u = [&](std::uint64_t k) { return uniform(seed, 8 * static_cast<std::uint64_t>(i) + k); };
    const float z = (2.0f * u(4) - 1.0f) * 100.0f * t;
    const float speed = velocity + (2.0f * u(3) - 1.0f) * 200.0f;
    const float theta = (2.0f * u(2) - 1.0f) * half + axis;
    const float w = std::max(std::abs(std::cos((4.0f + 8.0f * u(5)) * t)) * 12.0f, 2.0f);
    const float rotation = u(9) * 360.0f + spin;
    const model::Color color = colors[i % colors.size()];
    const float s = std::min(2.0f, std::max(0.5f, 500.0f / std::max(z + 500.0f, 10.0f)));
    model::SceneNode shape;
    switch (shapes[i % shapes.size()]) {
      case Shape::Rectangle: {
        const float h = std::max(std::abs(std::cos((4.0f + 8.0f * u(7)) * t)) * 7.0f, 2.0f);
        shape = model::Rect{.x = -w * s / 2.0f, .y = -h * s / 2.0f, .width = w * s, .height = h * s,
                            .fill = color, .stroke_width = 0.0f, .corner_radius = 1.0f};
        break;
      }
      case Shape::Circle:
        shape = model::Circle{.cx = 0.0f, .cy = 0.0f, .radius = std::max(w * 0.5f * s, 1.5f), .fill = color};
        break;
      case Shape::Star:
        shape = model::Path{.d = star_path(w * 0.6f * s), .stroke_width = 0.0f, .opacity = opacity, .fill = color};
        break;
    }
    model::Group group{.children = {},
                       .translate_x = *x + std::cos(theta) * speed * distance,
                       .translate_y = *y + std::sin(theta) * speed * distance + fall,
                       .rotation = rotation,
                       .opacity = opacity};
    group.children.push_back(std::move(shape));
    nodes.emplace_back(std::move(group));
  }
  return scene.append_all(std::move(nodes));
}

Result confetti(SceneBuilder& scene, const rhai::Map& options) {
  return simulate_particles(scene, rhai::Dynamic(static_cast<double>(option_number(options, "x", 960.0f))),
                            rhai::Dynamic(static_cast<double>(option_number(options, "y", 540.0f))), options);
}

Result confetti_at(SceneBuilder& scene, const rhai::Dynamic& x, const rhai::Dynamic& y, const rhai::Map& options) {
  return simulate_particles(scene, x, y, options);
}

// The sides are placed on a 1920 by 1080 grid whatever the output size.
Result confetti_cannon(SceneBuilder& scene, std::string_view side, const rhai::Map& options) {
  const std::string name = base::unicode_lower(side);
  double x = 960.0, y = 540.0, angle = 270.0;
  if (name == "top") {
    y = 0.0;
    angle = 90.0;
  } else if (name == "left" || name == "bottom_left") {
    x = 0.0;
    y = 1080.0;
    angle = 315.0;
  } else if (name == "right" || name == "bottom_right") {
    x = 1920.0;
    y = 1080.0;
    angle = 225.0;
  }
  if (options.contains("angle")) return simulate_particles(scene, rhai::Dynamic(x), rhai::Dynamic(y), options);
  rhai::Map aimed = options;
  aimed.emplace("angle", rhai::Dynamic(angle));
  return simulate_particles(scene, rhai::Dynamic(x), rhai::Dynamic(y), aimed);
}

}  // namespace

void register_particle_functions(rhai::Engine& engine) {
  engine.register_fn("confetti", confetti);
  engine.register_fn("confetti", confetti_at);
  engine.register_fn("confetti_cannon", confetti_cannon);
}

}  // namespace orvane::script
