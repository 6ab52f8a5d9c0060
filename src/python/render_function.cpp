// render_native: the Python entry to the render pipeline. Converts the
// arguments, parses codec, backend and hardware acceleration, writes the props
// to a private temporary file, builds the RenderConfig and runs the render
// driver on a thread of its own while this thread, with the interpreter lock
// released, serves the render's Python side (render_progress_bridge.h).
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "base/owned_names.h"
#include "base/temporary_file.h"
#include "base/process.h"
#include "composition/registry.h"
#include "python/binding.h"
#include "python/functions.h"
#include "python/render_progress_bridge.h"
#include "render/frame_pipeline.h"
#include "render/render_config.h"
#include "render/render_driver.h"
#include "render/render_options.h"

namespace orvane::python {
namespace {

// Shared by the helpers below, which put it into their error messages; they therefore serve this
// one function only.
constexpr const char* kName = "render_native";

// Matches exact lower-case text, so the caller lower-cases first. Some container names and
// extensions serve as aliases: "mp4" selects H264 and "mov" selects ProRes. An unknown name gives
// nullopt, and the caller raises the error.
std::optional<render::OutputCodec> parse_codec(const std::string& t) {
  using C = render::OutputCodec;
  if (t == "h264" || t == "mp4") return C::H264;
  if (t == "h265" || t == "hevc") return C::H265;
  if (t == "vp9" || t == "webm") return C::Vp9;
  if (t == "av1") return C::Av1;
  if (t == "prores" || t == "mov") return C::ProRes;
  if (t == "gif") return C::Gif;
  if (t == "png") return C::Png;
  if (t == "jpeg" || t == "jpg") return C::Jpeg;
  if (t == "webp") return C::Webp;
  return std::nullopt;
}

std::optional<render::RenderBackend> parse_backend(const std::string& t) {
  using B = render::RenderBackend;
  if (t == "native" || t == "cpu") return B::Native;
  if (t == "browser" || t == "web" || t == "chromium") return B::Browser;
  if (t == "gpu") return B::Gpu;
  return std::nullopt;
}

// "cpu" is a name here as well as in parse_backend, with another meaning: there it selects the
// native backend, here it turns hardware encoding off.
std::optional<render::HwAccel> parse_hw_accel(const std::string& t) {
  using H = render::HwAccel;
  if (t == "auto") return H::Auto;
  if (t == "disabled" || t == "sw" || t == "cpu" || t == "none") return H::Disabled;
  if (t == "videotoolbox" || t == "vt" || t == "apple") return H::VideoToolbox;
  if (t == "nvenc" || t == "nvidia") return H::Nvenc;
  return std::nullopt;
}

// An int in 0..4294967295: TypeError for other types, OverflowError outside.
std::optional<std::uint32_t> u32_argument(const char* param, PyObject* object) {
  // bool is a subclass of int in Python, so True passes as 1. A float such as 30.0 is refused even
  // though it is whole.
  if (!PyLong_Check(object)) {
    raise_argument_type(kName, param, "an int");
    return std::nullopt;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(object);
  // A negative number or one beyond 64 bits makes the conversion itself raise; one between 32 and
  // 64 bits converts and is caught by the comparison. Clearing the first kind of error gives -1
  // and 4294967296 the same message.
  if (PyErr_Occurred() || value > 0xFFFFFFFFull) {
    PyErr_Clear();
    raise(PyExc_OverflowError, std::string(kName) + "() argument '" + param +
                                   "' must be an integer from 0 to 4294967295");
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// For parameters whose default is None, passing None explicitly means the same as leaving them
// out.
bool is_absent(PyObject* slot) { return slot == nullptr || slot == Py_None; }

// str or None (absent).
bool optional_str(const char* param, PyObject* slot, std::optional<std::string>& out) {
  if (is_absent(slot)) return true;
  auto text = str_argument(kName, param, slot);
  if (!text) return false;
  out = std::string(*text);
  return true;
}

// Unlike optional_str, only an omitted argument keeps the default already in out; None is handed
// to str_argument like any other value.
bool str_with_default(const char* param, PyObject* slot, std::string& out) {
  if (slot == nullptr) return true;
  auto text = str_argument(kName, param, slot);
  if (!text) return false;
  out = std::string(*text);
  return true;
}

// None is not a way to ask for the default here: it reaches u32_argument and raises TypeError.
bool u32_with_default(const char* param, PyObject* slot, std::uint32_t& out) {
  if (slot == nullptr) return true;
  auto value = u32_argument(param, slot);
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

PyObject* render_native_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  // The slots follow the order of the name list below, and the code afterwards uses bare indexes.
  // A new parameter needs a larger array, and one put in the middle shifts the indexes after it.
  PyObject* s[18];
  if (!bind_arguments(kName,
                      {"output", "composition", "script", "props_json", "width", "height", "fps",
                       "duration", "backend", "codec", "frame_start", "frame_end", "crf", "preset",
                       "hw_accel", "sandbox_roots", "permissive", "progress_callback"},
                      1, args, nargs, kwnames, s))
    return nullptr;

  // Conversions in parameter order; the first failure raises.
  render::RenderConfig config;
  std::optional<std::string> props_json;
  std::string backend = "native", codec = "h264", hw_accel = "auto";
  auto output = str_argument(kName, "output", s[0]);
  if (!output) return nullptr;
  config.output = std::string(*output);
  if (!optional_str("composition", s[1], config.composition)) return nullptr;
  if (!optional_str("script", s[2], config.script)) return nullptr;
  if (!optional_str("props_json", s[3], props_json)) return nullptr;
  if (!u32_with_default("width", s[4], config.width)) return nullptr;
  if (!u32_with_default("height", s[5], config.height)) return nullptr;
  if (s[6]) {
    auto fps = float_argument(kName, "fps", s[6]);
    if (!fps) return nullptr;
    config.fps = *fps;
  }
  if (!u32_with_default("duration", s[7], config.duration)) return nullptr;
  if (!str_with_default("backend", s[8], backend)) return nullptr;
  if (!str_with_default("codec", s[9], codec)) return nullptr;
  if (!u32_with_default("frame_start", s[10], config.frame_start)) return nullptr;
  // Left unset when absent, so the render can tell "no end given" from an explicit 0.
  if (!is_absent(s[11])) {
    auto end = u32_argument("frame_end", s[11]);
    if (!end) return nullptr;
    config.frame_end = *end;
  }
  if (!u32_with_default("crf", s[12], config.crf)) return nullptr;
  if (!str_with_default("preset", s[13], config.preset)) return nullptr;
  if (!str_with_default("hw_accel", s[14], hw_accel)) return nullptr;
  if (!is_absent(s[15])) {
    // The roots come back as views, and owners holds the Python objects behind them. It has to
    // live until the loop has copied each root into config.
    std::vector<PyRef> owners;
    auto roots = str_list_argument(kName, "sandbox_roots", s[15], owners);
    if (!roots) return nullptr;
    for (std::string_view root : *roots) config.sandbox_roots.emplace_back(root);
  }
  if (s[16]) {
    auto permissive = bool_argument(kName, "permissive", s[16]);
    if (!permissive) return nullptr;
    config.permissive = *permissive;
  }
  // A borrowed reference: the caller's arguments stay alive until this function returns, and the
  // render is finished by then.
  PyObject* callback = is_absent(s[17]) ? nullptr : s[17];

  // Names, lower-cased (ASCII letters only), codec first.
  const std::string codec_text = base::ascii_lower(codec);
  auto parsed_codec = parse_codec(codec_text);
  if (!parsed_codec)
    return raise(PyExc_ValueError,
                 "Unsupported codec '" + codec_text +
                     "'. Supported: h264, h265, vp9, av1, prores, gif, png, jpeg, webp");
  const std::string backend_text = base::ascii_lower(backend);
  auto parsed_backend = parse_backend(backend_text);
  if (!parsed_backend)
    return raise(PyExc_ValueError,
                 "Unsupported backend '" + backend_text + "'. Supported: native, gpu, browser");
  const std::string hw_text = base::ascii_lower(hw_accel);
  auto parsed_hw = parse_hw_accel(hw_text);
  if (!parsed_hw)
    return raise(PyExc_ValueError, "Unsupported hw_accel '" + hw_text +
                                       "'. Supported: auto, disabled, videotoolbox, nvenc");
  config.codec = *parsed_codec;
  config.backend = *parsed_backend;
  config.hw_accel = *parsed_hw;

  // Before the props file is made, and gone after it is removed.
  const RenderInFlight in_flight;
  // The props file: private to this render (created exclusively, mode 0600,
  // a unique name per render) and removed when `props_file` goes away.
  base::TemporaryFile props_file;
  // Without props no file is made and props_path keeps its initial state. An empty string counts
  // as given and still produces a file.
  if (props_json) {
    auto file = base::TemporaryFile::create(
        base::system_temp_dir(), base::owned_prefix(base::kPropsFilePrefix), ".json");
    if (!file) return raise(PyExc_RuntimeError, "Failed to write props: " + file.error());
    if (const base::WriteResult written = base::write_all(file->fd(), std::as_bytes(std::span(*props_json)));
        !written.written())
      return raise(PyExc_RuntimeError, "Failed to write props: " + base::write_error_text(written));
    // The descriptor is closed once the content is written, as the render gets the file by path.
    // Ownership then moves to props_file, which outlives this block; left in the local, the file
    // would be gone before the render starts.
    file->close();
    config.props_path = file->path();
    props_file = std::move(*file);
  }

  // Collects what went wrong on the Python side during the render. It is declared before the call
  // that fills it and read afterwards under its mutex.
  ProgressErrorSlot slot;
  render::RenderCallbacks callbacks;
  auto banner = std::make_shared<const render::ProgressObserver>(render::render_progress_banner());
  callbacks.on_encode =
      std::make_shared<const render::EncodeObserver>(render::encode_progress_banner());
  // On a thread of its own, while this thread runs signal handlers (Ctrl-C)
  // and the callable.
  const std::expected<void, render::RenderFailure> outcome = run_render_serving_python(
      callback, slot, std::move(callbacks), std::move(banner),
      [&config](render::RenderCallbacks c) -> std::expected<void, render::RenderFailure> {
        // config is captured by reference, so the render must be over before this function
        // returns. An allocation failure while building the registry becomes an ordinary
        // RenderFailure instead of an exception leaving the lambda.
        try {
          const composition::CompositionRegistry registry = composition::builtin_compositions();
          return render::run_render(model::TimeEventSchedule{}, std::move(c), config, registry);
        } catch (const std::bad_alloc&) {
          // The driver reports its own; this is the registry's.
          return std::unexpected(render::RenderFailure{std::string(render::kOutOfMemoryText)});
        }
      });
  // Assigning an empty object removes the props file now, before the outcome is examined, so that
  // each of the returns below leaves it gone.
  props_file = base::TemporaryFile{};

  {
    std::lock_guard lock(slot.mutex);
    // The order of these tests decides which error the caller sees. An interrupt comes first, so
    // that Ctrl-C surfaces as its own exception. The slot is read before outcome, since a render
    // stopped from the Python side may also report a failure of its own.
    if (slot.interrupt) {
      PendingException& e = *slot.interrupt;
      // PyErr_Restore takes over the three references, hence release() and not get(); otherwise
      // they would be dropped twice.
      PyErr_Restore(e.type.release(), e.value.release(), e.traceback.release());
      return nullptr;
    }
    if (slot.forked) return raise(PyExc_RuntimeError, kForkedRenderText);
    if (slot.text) return raise(PyExc_RuntimeError, "Render progress callback failed: " + *slot.text);
  }
  // A signal that came after the last frame (while FFmpeg finished, or what
  // made FFmpeg fail, as Ctrl-C in a terminal reaches FFmpeg too).
  if (PyErr_CheckSignals() != 0) return nullptr;
  if (!outcome) return raise(PyExc_RuntimeError, "Render failed: " + outcome.error().text);
  return none();
}

}  // namespace orvane::python
