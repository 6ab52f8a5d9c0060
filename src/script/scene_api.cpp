/*
 * Installs the scene API into an engine group by group, and derives the list of that API by
 * comparing a fully registered engine with a bare one. Both engines are local, so listing leaves
 * the caller's engine untouched.
 */
#include "script/scene_api.h"

#include <algorithm>
#include <utility>

#include "script/layout_builder.h"
#include "script/scene_builder.h"

namespace orvane::script {

void register_rhai_api(rhai::Engine& engine, CancelFlag cancel) {
  engine.register_type<SceneBuilder>("Scene");
  register_shape_functions(engine);
  register_text_functions(engine, cancel);
  register_media_functions(engine);
  register_3d_functions(engine, cancel);
  // The last group to take the flag, so it is moved; a later use of `cancel` would find it null.
  register_chart_functions(engine, std::move(cancel));  // Mermaid, SVG and charts
  register_particle_functions(engine);
  register_shader_functions(engine);
  engine.register_type<LayoutBuilder>("RhaiLayout");
  register_layout_functions(engine);
  register_animation_functions(engine);
  register_helper_functions(engine);
}

namespace {

bool same_params(const std::vector<rhai::ParamType>& a, const std::vector<rhai::ParamType>& b) {
  // With both ends given, lists of different lengths compare unequal instead of being read past
  // the end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const rhai::ParamType& x, const rhai::ParamType& y) {
    return x.any == y.any && x.type == y.type && x.custom_key == y.custom_key;
  });
}

}  // namespace

std::vector<SceneApiFunction> scene_api_functions() {
  const rhai::Engine language;  // the standard library alone
  rhai::Engine engine;
  register_rhai_api(engine);
  std::vector<SceneApiFunction> functions;
  for (const std::string_view name : engine.host_names()) {
    const rhai::HostGroup* standard = language.find_host(name);
    for (const rhai::NativeFn& overload : engine.find_host(name)->overloads) {
      // Compared per overload, not per name: if the language has f(Int) and a group adds f(Float),
      // only f(Float) is listed.
      const bool from_language =
          standard && std::ranges::any_of(standard->overloads, [&](const rhai::NativeFn& f) {
            return same_params(f.params, overload.params);
          });
      if (!from_language) functions.push_back({std::string(name), overload.params});
    }
  }
  return functions;
}

}  // namespace orvane::script
