// Running scene-API calls in the scene scripts' engine from tests.
#pragma once

#include <expected>
#include <string>

#include "model/scene_node.h"
#include "script/rhai/engine.h"
#include "script/rhai_composition.h"
#include "script/scene_builder.h"

namespace orvane::script::testing {

// One engine for a whole test binary: set up like a render's, never changed.
inline const rhai::Engine& engine() {
  static const std::unique_ptr<rhai::Engine> shared = make_script_engine();
  return *shared;
}

// What a failed call reports: a runtime error's own text (the message the
// script sees), any other error's full text.
inline std::string failure_text(const rhai::Error& error) {
  if (error.kind == rhai::ErrorKind::Runtime && error.value.flat().is(rhai::Type::String)) {
    return error.value.flat().as_string();
  }
  return error.to_string();
}

// Runs statements after `let s = scene();` and returns the nodes of s.
inline std::expected<model::NodeList, std::string> scene_of(const std::string& statements) {
  auto result = engine().eval("let s = scene();\n" + statements + ";\ns");
  if (!result) return std::unexpected(failure_text(result.error()));
  const SceneBuilder* scene = result->flat().try_custom<SceneBuilder>();
  if (!scene) return std::unexpected("not a Scene: " + engine().type_name(*result));
  return scene->nodes();
}

// "ok, N node(s)" after the statements, or the failure text: the first
// failing check of a call.
inline std::string first_failure(const std::string& statements) {
  auto nodes = scene_of(statements);
  if (nodes) return "ok, " + std::to_string(nodes->size()) + " node(s)";
  return nodes.error();
}

// to_debug of an expression's value, or the failure text.
inline std::string value_of(const std::string& expression) {
  auto result = engine().eval(expression);
  if (!result) return failure_text(result.error());
  return engine().to_debug(*result);
}

}  // namespace orvane::script::testing
