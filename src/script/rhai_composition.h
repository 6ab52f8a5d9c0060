// A scene script as a frame source: loading and compiling a script once per
// render into a RhaiComposition, and the frame renderer that runs it for each
// frame.
//
// Loading (on the render driver's thread) reads the file as UTF-8, builds one
// sandboxed engine (imports refused, fixed limits, the scene API registered)
// and compiles the script; nothing of the script runs at load. Each frame run
// evaluates the compiled program's top-level statements in a fresh scope, then
// calls the script's `render(context, props)` and takes the nodes of the Scene
// it returns. Frame runs share the engine and the program read-only and run on
// any number of threads at once; no script state passes between frames. A frame
// renderer holds shares of the engine and the program, so it may outlive the
// composition that built it.
//
// Failures: a read or compile failure is a Prepare error ("failed to read Rhai
// script {path}: {reason}", "Rhai compile error: {text}"); any error of a frame
// run is a Render error "Rhai error: {text}" for that frame. Cancellation: with
// a cancel flag, every run stops at its next operation (and `sleep` wakes) once
// the flag is set, failing with "Rhai error: Script terminated".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "composition/composition.h"
#include "script/rhai/engine.h"
#include "script/rhai/text_reading.h"
#include "script/scene_api.h"

namespace orvane::script {

// The engine limits every scene script runs under; each frame run counts on
// its own.
inline constexpr std::size_t kScriptCallLevels = 32;
inline constexpr std::size_t kScriptExprDepth = 64;
inline constexpr std::size_t kScriptFunctionExprDepth = 32;
inline constexpr std::uint64_t kScriptOperations = 100000;
inline constexpr std::size_t kScriptVariables = 256;
inline constexpr std::size_t kScriptFunctions = 128;
inline constexpr std::size_t kScriptStringBytes = 1048576;
inline constexpr std::size_t kScriptArrayItems = 4096;
inline constexpr std::size_t kScriptMapProperties = 1024;
// The largest script file read: compiling reads text at a cost against the
// operation limit (rhai/text_reading.h), so no longer text can compile.
inline constexpr std::uint64_t kMaxScriptFileBytes = rhai::longest_compiled_text(kScriptOperations);

class RhaiComposition final : public composition::Composition {
 public:
  RhaiComposition(std::shared_ptr<const rhai::Engine> engine, std::string id, rhai::Program program);

  std::string_view id() const override { return id_; }
  // The schedule is dropped unread: scripts never see time events. Fails only
  // with Prepare "failed to convert JSON props to Rhai: {}".
  std::expected<std::unique_ptr<composition::FrameRenderer>, composition::CompositionError> build_with_events(
      const nlohmann::json& props, const model::VideoConfig& config,
      model::TimeEventSchedule events) const override;

 private:
  std::shared_ptr<const rhai::Engine> engine_;  // never null
  std::string id_;
  rhai::Program program_;
};

// An engine set up as the scripts' sandbox: the standard set-up, imports
// refused, the limits above, the scene API registered, and, with a flag, a
// progress handler that stops runs once the flag is set.
[[nodiscard]] std::unique_ptr<rhai::Engine> make_script_engine(CancelFlag cancel = nullptr);

// Reads and compiles the script at `path` (the driver has checked that it
// exists). Only a regular file of at most kMaxScriptFileBytes is read, its
// size looked at before a byte is read: else "failed to read Rhai script
// {path}: not a regular file", or "...: file of {n} bytes exceeds the limit
// of 25600000 bytes, the longest script text that can compile".
[[nodiscard]] std::expected<std::unique_ptr<RhaiComposition>, composition::CompositionError>
load_rhai_composition(const std::string& path, CancelFlag cancel = nullptr);

// Compiles script text into a composition with the given id.
[[nodiscard]] std::expected<std::unique_ptr<RhaiComposition>, composition::CompositionError>
compile_rhai_composition(std::string_view text, std::string id, CancelFlag cancel = nullptr);

// The composition id of a script path: the file stem of its last component
// ("intro.final.rhai" -> "intro.final", ".rhai" -> ".rhai", "intro." ->
// "intro", "dir/intro/" -> "intro"), or "RhaiComposition" when the path is
// empty, ends in a root, "." or "..", or the stem is not valid UTF-8.
[[nodiscard]] std::string script_id(std::string_view path);

// The context map of one frame: frame, time, width, height, fps, duration,
// progress (computed in 32-bit floats).
[[nodiscard]] rhai::Map frame_context(std::uint32_t frame, const model::VideoConfig& config);

}  // namespace orvane::script
