#include "script/scene_api.h"

#include "layout/rhai_layout.h"
#include "script/scene_builder.h"

namespace orvane::script {

void register_rhai_api(rhai::Engine& engine) {
  engine.register_type<SceneBuilder>("Scene");
  register_shape_functions(engine);
  // Later Scene groups go here: text, media, Mermaid/SVG, charts, 3D,
  // particles, shader.
  engine.register_type<layout::RhaiLayout>("RhaiLayout");
  register_layout_functions(engine);
  register_animation_functions(engine);
  register_helper_functions(engine);
}

}  // namespace orvane::script
