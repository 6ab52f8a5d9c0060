/*
 * Turns script text into per-frame node lists. Loading checks the text, sets up a limited engine
 * and compiles with it; the resulting composition keeps both and, at each build, converts the JSON
 * props once for a new renderer. For each frame the renderer opens its own session, scope and
 * scene budget, runs the top-level statements, calls render and takes the nodes from the returned
 * scene. Reading, compiling and converting fail with Prepare errors, while a failed run gives an
 * error carrying the frame number.
 */
#include "script/rhai_composition.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/regular_file.h"
#include "base/utf8_text.h"
#include "script/rhai/json.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"

namespace orvane::script {

namespace {

using composition::CompositionError;

// ---------------------------------------------------------------------------
// The frame renderer

class RhaiRenderer final : public composition::FrameRenderer {
 public:
  RhaiRenderer(rhai::Dynamic props, std::shared_ptr<const rhai::Engine> engine, rhai::Program program,
               const model::VideoConfig& config)
      : props_(std::move(props)), engine_(std::move(engine)), program_(std::move(program)), config_(config) {}

  std::expected<model::NodeList, CompositionError> render_frame(std::uint32_t frame) const override {
    auto nodes = run_frame(frame);
    if (!nodes) return std::unexpected(CompositionError::render(frame, "Rhai error: " + nodes.error().to_string()));
    return std::move(*nodes);
  }

  std::expected<std::optional<std::vector<model::AudioTrack>>, CompositionError> audio_tracks() const override {
    return std::nullopt;
  }

 private:
  std::expected<model::NodeList, rhai::Error> run_frame(std::uint32_t frame) const;

  rhai::Dynamic props_;  // read-only: each run works on its own copy
  std::shared_ptr<const rhai::Engine> engine_;  // never null
  rhai::Program program_;
  model::VideoConfig config_;
};

// One frame run: a fresh scope, and a session with the run's own scene budget
// as its host state; the top-level statements, then render(context, props)
// under the same operation count. The session is declared before the scope
// and the result so that it ends after them, once the nodes are taken:
// ending, it empties the variables the run's closures captured.
std::expected<model::NodeList, rhai::Error> RhaiRenderer::run_frame(std::uint32_t frame) const {
  const rhai::Engine& engine = *engine_;
  // Shared between the session, whose host state it is, and this function, which reads its status
  // at the end. A new one for each frame keeps frames from spending each other's allowance.
  const auto budget = std::make_shared<SceneBudget>();
  rhai::Session session(engine, program_);
  session.set_host_state(budget);
  rhai::Scope scope;
  // A run stopped by the cancel flag can also end like `exit` (when the stop
  // surfaces inside a callback of a host function), so the flag is asked again
  // after each step.
  const auto stopped = [&]() -> std::expected<void, rhai::Error> {
    if (engine.stop_requested()) return std::unexpected(rhai::make_error(rhai::ErrorKind::Terminated, {}));
    return {};
  };

  if (!program_.data().statements.empty()) {
    auto top = session.run(scope);
    // Asked before the result itself is looked at, so a stopped run reports Terminated whether the
    // step failed or seemed to succeed.
    if (auto s = stopped(); !s) return std::unexpected(std::move(s.error()));
    if (!top) return std::unexpected(std::move(top.error()));
    // Drops the top-level variables, so render starts with an empty scope.
    scope.rewind(0);
  }

  // The argument list takes a copy of props_, which for a map or array is only a new handle. As
  // props_ keeps its own, a script's write to the argument clones the container it touches, and
  // later frames see the props unchanged.
  auto result = session.call(scope, "render", {rhai::Dynamic(frame_context(frame, config_)), props_});
  if (auto s = stopped(); !s) return std::unexpected(std::move(s.error()));
  if (!result) {
    rhai::Error& error = result.error();
    // An error raised inside render reads as itself, without the line naming render.
    if (error.kind == rhai::ErrorKind::InFunctionCall && error.name == "render" && error.inner) {
      // Only this one layer is removed: an error from a helper that render called keeps the layer
      // naming the helper. inner belongs to error, hence the copy.
      return std::unexpected(rhai::Error(*error.inner));
    }
    return std::unexpected(std::move(error));
  }

  // Null for any result that is not a scene, such as the unit value. If something else still holds
  // the same scene, the mutable access clones it first. The pointer leads into result, which must
  // stay alive until the nodes are taken.
  SceneBuilder* scene = result->flat_mut().try_custom_mut<SceneBuilder>();
  if (!scene) {
    return std::unexpected(
        rhai::make_error(rhai::ErrorKind::MismatchOutputType, {}, engine.type_name(*result), "Scene"));
  }
  model::NodeList nodes = scene->take_nodes();
  // A run that went over the scene budget fails even if the script caught the error.
  if (auto within = budget->status(); !within) return std::unexpected(std::move(within.error()));
  return nodes;
}

// ---------------------------------------------------------------------------
// Loading

bool is_valid_utf8(std::string_view text) { return !base::first_invalid_utf8(text).has_value(); }

}  // namespace

RhaiComposition::RhaiComposition(std::shared_ptr<const rhai::Engine> engine, std::string id, rhai::Program program)
    : engine_(std::move(engine)), id_(std::move(id)), program_(std::move(program)) {}

// Can be called repeatedly: the engine is shared and the program copied, so the composition keeps
// its own. Converting the props here makes a failure show before any frame is run.
std::expected<std::unique_ptr<composition::FrameRenderer>, CompositionError> RhaiComposition::build_with_events(
    const nlohmann::json& props, const model::VideoConfig& config, model::TimeEventSchedule) const {
  auto converted = rhai::json_to_dynamic(props);
  if (!converted) {
    return std::unexpected(
        CompositionError::prepare("failed to convert JSON props to Rhai: " + converted.error().to_string()));
  }
  return std::make_unique<RhaiRenderer>(std::move(*converted), engine_, program_, config);
}

std::unique_ptr<rhai::Engine> make_script_engine(CancelFlag cancel) {
  auto engine = std::make_unique<rhai::Engine>();
  engine->set_module_resolver(std::make_shared<rhai::NoImportResolver>());
  rhai::Limits& limits = engine->limits();
  limits.max_call_levels = kScriptCallLevels;
  limits.max_expr_depth = kScriptExprDepth;
  limits.max_function_expr_depth = kScriptFunctionExprDepth;
  limits.max_operations = kScriptOperations;
  limits.max_variables = kScriptVariables;
  limits.max_functions = kScriptFunctions;
  limits.max_string_size = kScriptStringBytes;
  limits.max_array_size = kScriptArrayItems;
  limits.max_map_size = kScriptMapProperties;
  // Without a flag no progress handler is set here. The handler captures its own copy because the
  // original is moved away below; a relaxed load is enough, as the handler reads no other data on
  // the strength of the flag.
  if (cancel) {
    engine->on_progress([cancel] { return cancel->load(std::memory_order_relaxed); });
  }
  register_rhai_api(*engine, std::move(cancel));
  return engine;
}

std::expected<std::unique_ptr<RhaiComposition>, CompositionError> compile_rhai_composition(std::string_view text,
                                                                                           std::string id,
                                                                                           CancelFlag cancel) {
  auto engine = make_script_engine(std::move(cancel));
  // The limits must be in place by now, because compiling itself counts against the operation
  // limit.
  auto program = engine->compile(text);
  if (!program) return std::unexpected(CompositionError::prepare("Rhai compile error: " + program.error().to_string()));
  return std::make_unique<RhaiComposition>(std::move(engine), std::move(id), std::move(*program));
}

std::expected<std::unique_ptr<RhaiComposition>, CompositionError> load_rhai_composition(const std::string& path,
                                                                                        CancelFlag cancel) {
  auto text = base::read_regular_file<std::string>(path, kMaxScriptFileBytes);
  const auto read_failure = [&](const std::string& reason) {
    return std::unexpected(
        CompositionError::prepare("failed to read Rhai script " + base::lossy_text(path) + ": " + reason));
  };
  if (!text) {
    const bool too_long = text.error().kind == base::RegularFileError::Kind::TooLarge;
    return read_failure(base::describe(text.error()) + (too_long ? ", the longest script text that can compile" : ""));
  }
  if (!is_valid_utf8(*text)) return read_failure("stream did not contain valid UTF-8");
  return compile_rhai_composition(*text, script_id(path), std::move(cancel));
}

// Walks the components from left to right and keeps the last that counts. For "dir/intro.rhai/./"
// it keeps "intro.rhai", skips the "." and the empty end, and returns "intro".
std::string script_id(std::string_view path) {
  static constexpr std::string_view kNoStem = "RhaiComposition";
  // The last component that counts: empty components and "." after the first do not.
  std::string_view last;
  bool first = true;
  bool root_only = path.starts_with('/');
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (first || part != ".")) {
      last = part;
      root_only = false;
    }
    if (!part.empty() || start == 0) first = false;
    start = end + 1;
  }
  if (root_only || last.empty() || last == "." || last == "..") return std::string(kNoStem);
  const std::size_t dot = last.rfind('.');
  // The last dot cuts: in "intro.final.rhai" it is at index 11. A cut at index 0 would leave
  // nothing, so such a name stays whole.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::string(kNoStem);
  return std::string(stem);
}

rhai::Map frame_context(std::uint32_t frame, const model::VideoConfig& config) {
  // The floor keeps the division for time away from zero: zero, negative and NaN rates count as
  // 0.001. NaN needs its own test because it is not less than anything. The fps entry below still
  // gets the configured value.
  const double fps = std::isnan(config.fps) || config.fps < 0.001 ? 0.001 : config.fps;
  // Index of the last frame, at least 1 so that it can divide. The test for 0 is needed since 0 -
  // 1 would wrap to the largest unsigned value.
  const std::uint32_t d = std::max<std::uint32_t>(config.duration_in_frames == 0 ? 0 : config.duration_in_frames - 1, 1);
  // For 101 frames d is 100: frame 50 gives 0.5, and frames past the end stay at 1.
  const float progress = std::min(static_cast<float>(std::min(frame, d)) / static_cast<float>(d), 1.0f);
  rhai::Map context;
  // The cast picks the integer constructor of Dynamic; an unsigned 32-bit argument would be
  // ambiguous between the bool, integer, float and char ones.
  context.emplace("frame", static_cast<std::int64_t>(frame));
  context.emplace("time", static_cast<double>(frame) / fps);
  context.emplace("width", static_cast<std::int64_t>(config.width));
  context.emplace("height", static_cast<std::int64_t>(config.height));
  context.emplace("fps", config.fps);
  context.emplace("duration", static_cast<std::int64_t>(config.duration_in_frames));
  context.emplace("progress", static_cast<double>(progress));
  return context;
}

}  // namespace orvane::script
