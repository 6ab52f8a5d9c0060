// The Scene method shader: one procedural-pattern node placed from an options
// map. Nothing is validated; every value is stored as read.
#include <array>
#include <expected>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

constexpr float kDefaultWidth = 1920.0f;
constexpr float kDefaultHeight = 1080.0f;

// The short key wins over the long one ("w" over "width", "p0" over "param0"),
// and an element of "params" that is a float wins over both.
Result build_shader_node(SceneBuilder& scene, std::string_view src, const rhai::Map& options) {
  model::Shader node;
  node.src = std::string(src);
  node.x = option_number(options, "x", 0.0f);
  node.y = option_number(options, "y", 0.0f);
  node.width = option_number(options, "w", option_number(options, "width", kDefaultWidth));
  node.height = option_number(options, "h", option_number(options, "height", kDefaultHeight));
  node.time = option_number(options, "time", 0.0f);
  node.opacity = option_number(options, "opacity", 1.0f);
  for (std::size_t i = 0; i < node.params.size(); ++i) {
    const std::string index = std::to_string(i);
    node.params[i] = option_number(options, "p" + index, option_number(options, "param" + index, 1.0f));
  }
  if (auto found = options.find("params"); found != options.end()) {
    const rhai::Dynamic params = found->second.flatten_clone();
    if (params.is(rhai::Type::Array)) {
      const rhai::Array& elements = params.as_array();
      for (std::size_t i = 0; i < node.params.size() && i < elements.size(); ++i) {
        const rhai::Dynamic& element = elements[i].flat();
        if (element.is(rhai::Type::Float)) node.params[i] = static_cast<float>(element.as_float());
      }
    }
  }
  return scene.append(std::move(node));
}

Result shader(SceneBuilder& scene, std::string_view src) { return build_shader_node(scene, src, rhai::Map{}); }

Result shader_with_options(SceneBuilder& scene, std::string_view src, rhai::Map options) {
  return build_shader_node(scene, src, options);
}

}  // namespace

void register_shader_functions(rhai::Engine& engine) {
  engine.register_fn("shader", shader);
  engine.register_fn("shader", shader_with_options);
}

}  // namespace orvane::script
