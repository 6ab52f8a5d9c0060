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
// The functions each group registers are read from the registrations
// themselves (scene_api_functions below), not listed by hand; the user's
// reference is docs/scene-api.md, which a test holds to that list.
//
// Registration runs once per engine, on the thread that loads the script,
// before anything is compiled; afterwards the engine is only read. Every body
// is a stateless callable: it touches its receiver, its arguments and its own
// temporaries, and may run on any number of frame threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "script/rhai/engine.h"

namespace orvane::script {

// Set by the render when it is cancelled; read by running scripts and the
// chart code they start. May be null.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Registers the script types Scene (SceneBuilder) and RhaiLayout (LayoutBuilder) and every
// scene-API group into the engine's global namespace. Cannot fail.
void register_rhai_api(rhai::Engine& engine, CancelFlag cancel = nullptr);

// One overload of a scene-API function as scripts call it: its name and its
// parameter types, the receiver (Scene or RhaiLayout) first for a method.
struct SceneApiFunction {
  std::string name;
  std::vector<rhai::ParamType> params;
};

// Every overload register_rhai_api adds to the standard library's: the one
// list of the scene API, read from the registrations of a fresh engine. Sorted
// by name; the overloads of a name in the order they are tried.
[[nodiscard]] std::vector<SceneApiFunction> scene_api_functions();

// The groups, each in its own file (scene_api_<group>.cpp).
void register_shape_functions(rhai::Engine& engine);       // shapes, paths, gradients, groups
void register_animation_functions(rhai::Engine& engine);   // animation maths
void register_helper_functions(rhai::Engine& engine);      // path, text and maths helpers
// Chart code started by d3_eval stops once `cancel` is set.
void register_chart_functions(rhai::Engine& engine, CancelFlag cancel);  // SVG, Mermaid, charts
void register_layout_functions(rhai::Engine& engine);      // flex and grid layouts, RhaiLayout's methods
// mesh_3d and gltf stop, ending the run as a stopped script does, once `cancel` is set.
void register_3d_functions(rhai::Engine& engine, CancelFlag cancel);  // solids, meshes, glTF models
// A text box being laid out stops, ending the run as a stopped script does,
// once `cancel` is set.
void register_text_functions(rhai::Engine& engine, CancelFlag cancel);
void register_media_functions(rhai::Engine& engine);       // images, video, audio, emoji, Lottie
void register_particle_functions(rhai::Engine& engine);    // confetti
void register_shader_functions(rhai::Engine& engine);      // procedural patterns

}  // namespace orvane::script
