#include "script/scene_api.h"

#include <utility>

#include "layout/rhai_layout.h"
#include "script/scene_builder.h"

namespace orvane::script {

void register_rhai_api(rhai::Engine& engine, CancelFlag cancel) {
  engine.register_type<SceneBuilder>("Scene");
  register_shape_functions(engine);
  register_text_functions(engine, cancel);
  register_media_functions(engine);
  register_chart_functions(engine, std::move(cancel));  // Mermaid, SVG and charts
  register_3d_functions(engine);
  register_particle_functions(engine);
  register_shader_functions(engine);
  engine.register_type<layout::RhaiLayout>("RhaiLayout");
  register_layout_functions(engine);
  register_animation_functions(engine);
  register_helper_functions(engine);
}

}  // namespace orvane::script
