// The scene API: the script types and functions that a scene script can call
// besides the language itself, installed into one engine by register_rhai_api.
//
// register_rhai_api calls one registration function per group of functions,
// each defined in its own file of this directory (scene_api_<group>.cpp). A new
// group is one new file defining its register_*_functions(engine) and one call
// added to register_rhai_api in scene_api.cpp; its bodies use the checks of
// script_args.h and append through SceneBuilder (scene_builder.h). Groups
// register only functions whose bodies exist.
//
// Where later groups plug in (in scene_api.cpp, in this order): text and text
// boxes, media nodes, layouts (which also register RhaiLayout's methods),
// Mermaid and SVG, charts, 3D models and meshes, particles, the shader node.
//
// Registration runs once per engine, on the thread that loads the script,
// before anything is compiled; afterwards the engine is only read. Every body
// is a stateless callable: it touches its receiver, its arguments and its own
// temporaries, and may run on any number of frame threads at once.
#pragma once

#include <atomic>
#include <memory>

#include "script/rhai/engine.h"

namespace orvane::script {

// Set by the render when it is cancelled; read by running scripts and the
// chart code they start. May be null.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Registers the script types Scene (SceneBuilder) and RhaiLayout and every
// scene-API group into the engine's global namespace. Cannot fail.
void register_rhai_api(rhai::Engine& engine, CancelFlag cancel = nullptr);

// The groups, each in its own file.
// scene_api_shapes.cpp: scene, rect, round_rect, rect_stroke, circle,
// circle_stroke, linear_gradient, path, group.
void register_shape_functions(rhai::Engine& engine);
// scene_api_animation.cpp: interpolate, interpolate_colors, random, spring.
void register_animation_functions(rhai::Engine& engine);
// scene_api_helpers.cpp: static_file, lfo, lag, clamp, typewriter_text,
// scramble_text, make_ellipse, safe_area_insets, fit_text, path_bounding_box,
// rotate_path, reverse_path.
void register_helper_functions(rhai::Engine& engine);
// scene_api_charts.cpp: svg, svg_at, mermaid (two forms), d3_eval, d3_pie,
// d3_bar, d3_line. Chart code started by d3_eval stops once `cancel` is set.
void register_chart_functions(rhai::Engine& engine, CancelFlag cancel);
// scene_api_layouts.cpp: flex_row, flex_col, grid, add, add_layout and the
// RhaiLayout methods rect, round_rect, circle, text, text_bold.
void register_layout_functions(rhai::Engine& engine);
// scene_api_3d.cpp: cube_3d, sphere_3d, torus_3d, mesh_3d, gltf (two forms).
void register_3d_functions(rhai::Engine& engine);
// scene_api_text.cpp: text, text_bold, text_font, text_box. A text box being
// laid out stops, ending the run as a stopped script does, once `cancel` is set.
void register_text_functions(rhai::Engine& engine, CancelFlag cancel);
// scene_api_media.cpp: image, video, audio, audio_ducked, emoji, lottie,
// audio_visualizer.
void register_media_functions(rhai::Engine& engine);
// scene_api_particles.cpp: confetti, confetti_cannon.
void register_particle_functions(rhai::Engine& engine);
// scene_api_shader.cpp: shader.
void register_shader_functions(rhai::Engine& engine);

}  // namespace orvane::script
