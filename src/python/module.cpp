// The module entry point and its function table.
//
// Importing the module only builds the module object and adds the functions;
// no registry, font, cache, runtime or child process is created and no
// environment variable is read at import.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {
namespace {

// The exception being handled, which escaped a body, becomes RuntimeError with
// its text: a C++ exception never unwinds the interpreter. The one exception to
// that is a forced unwind (abi::__forced_unwind): the interpreter, as it exits,
// ends a thread other than its main one when that thread takes its lock back,
// by unwinding the thread's stack to its start. It goes on untouched; a catch
// that swallows it ends the process ("FATAL: exception not rethrown").
PyObject* raise_internal_fault() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    return raise(PyExc_RuntimeError, *e.what() != '\0' ? e.what() : "internal error");
  } catch (...) {
    return raise(PyExc_RuntimeError, "internal error");
  }
}

// Not noexcept: a forced unwind passes through (a noexcept frame would end the
// process instead).
template <PyObject* (*Body)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* fastcall_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  try {
    return Body(module, args, nargs, kwnames);
  } catch (...) {
    return raise_internal_fault();
  }
}

template <PyObject* (*Body)(PyObject*, PyObject*)>
PyObject* noargs_entry(PyObject* module, PyObject* unused) {
  try {
    return Body(module, unused);
  } catch (...) {
    return raise_internal_fault();
  }
}

template <auto Body>
PyCFunction fast(void) {
  // The cast through void (*)(void) is how CPython expects fast-call entries in
  // a PyMethodDef, and keeps -Wcast-function-type quiet.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&fastcall_entry<Body>));
}

#define ORVANE_FAST(name, doc) \
  PyMethodDef { #name, fast<&name##_body>(), METH_FASTCALL | METH_KEYWORDS, doc }
#define ORVANE_NOARGS(name, doc) \
  PyMethodDef { #name, &noargs_entry<&name##_body>, METH_NOARGS, doc }

// In the order in which the functions are added to the module.
std::span<PyMethodDef> function_table() {
  static PyMethodDef table[] = {
      ORVANE_NOARGS(get_version,
                    "get_version()\n--\n\nReturn the current Orvane engine version."),
      ORVANE_NOARGS(list_compositions,
                    "list_compositions()\n--\n\nReturn the list of registered built-in "
                    "composition IDs."),
      ORVANE_FAST(render_native,
                  "render_native(output, composition=None, script=None, props_json=None, "
                  "width=1920, height=1080, fps=30.0, duration=180, backend=\"native\", "
                  "codec=\"h264\", frame_start=0, frame_end=None, crf=18, preset=\"fast\", "
                  "hw_accel=\"auto\", sandbox_roots=None, permissive=False, "
                  "progress_callback=None)\n--\n\n"
                  "Render a video composition or Rhai script to an output file.\n\n"
                  "Releases the Python GIL during rendering for high-performance concurrency."),
      ORVANE_FAST(random, "random(seed)\n--\n\nDeterministic pseudo-random number generator."),
      ORVANE_FAST(interpolate,
                  "interpolate(input, input_range, output_range, extrapolate_left=\"extend\", "
                  "extrapolate_right=\"extend\")\n--\n\n"
                  "Map an input value from an input range to an output range."),
      ORVANE_FAST(interpolate_colors,
                  "interpolate_colors(arg1, arg2, arg3)\n--\n\n"
                  "Interpolate colors, supporting both:\n"
                  "1. Multi-range: interpolate_colors(input, input_range, output_range)\n"
                  "2. 2-color shorthand: interpolate_colors(from, to, progress)"),
      ORVANE_FAST(spring,
                  "spring(frame, fps=30.0, damping=10.0, mass=1.0, stiffness=100.0, "
                  "overshoot_clamping=False)\n--\n\nPhysics-based spring oscillation curve."),
      ORVANE_FAST(static_file,
                  "static_file(path)\n--\n\nResolve a static asset file relative to project "
                  "public or asset directories."),
      ORVANE_FAST(get_video_metadata,
                  "get_video_metadata(path)\n--\n\nProbe video metadata including resolution, "
                  "fps, duration, and aspect ratio."),
      ORVANE_FAST(parse_whisper,
                  "parse_whisper(json_str)\n--\n\nParse OpenAI / Faster-Whisper JSON into a "
                  "list of word tokens."),
      ORVANE_FAST(parse_srt,
                  "parse_srt(srt_str)\n--\n\nParse SRT subtitle file content into a list of "
                  "word tokens."),
      ORVANE_FAST(parse_vtt,
                  "parse_vtt(vtt_str)\n--\n\nParse WebVTT subtitle file content into a list of "
                  "word tokens."),
      ORVANE_FAST(calculate_ducking,
                  "calculate_ducking(intervals, total_duration, base_volume=0.8, "
                  "duck_volume=0.15, attack_sec=0.25, release_sec=0.40, "
                  "hold_threshold_sec=0.35)\n--\n\n"
                  "Calculate background music auto-ducking volume keyframes from speech "
                  "intervals."),
      ORVANE_FAST(get_audio_spectrum,
                  "get_audio_spectrum(src, time_secs, n_bars=32)\n--\n\n"
                  "Compute frequency spectrum band magnitudes for an audio file at a given "
                  "timestamp."),
      ORVANE_FAST(get_bounding_box,
                  "get_bounding_box(path)\n--\n\nCompute the axis-aligned bounding box of an "
                  "SVG path."),
      ORVANE_FAST(rotate_path,
                  "rotate_path(path, angle_rad, cx=0.0, cy=0.0)\n--\n\n"
                  "Rotate an SVG path by `angle_rad` around `(cx, cy)`."),
      ORVANE_FAST(reverse_path,
                  "reverse_path(path)\n--\n\nReverse the drawing direction of an SVG path."),
      ORVANE_FAST(get_tangent_at_length,
                  "get_tangent_at_length(path, length)\n--\n\n"
                  "Get the normalized 2D tangent vector (dx, dy) at arc length along an SVG "
                  "path."),
      ORVANE_FAST(make_ellipse,
                  "make_ellipse(rx, ry)\n--\n\n"
                  "Generate SVG path string for an ellipse of radii `rx` and `ry`."),
      ORVANE_FAST(get_safe_area_insets,
                  "get_safe_area_insets(platform, width=1080.0, height=1920.0)\n--\n\n"
                  "Get safe area insets for TikTok, Instagram Reels, or YouTube Shorts."),
      ORVANE_FAST(fit_text,
                  "fit_text(text, max_width, max_height, min_font_size=12.0, "
                  "max_font_size=120.0)\n--\n\n"
                  "Calculate optimal font size to fit text within `max_width` and "
                  "`max_height`."),
      ORVANE_FAST(typewriter_text,
                  "typewriter_text(text, progress, show_cursor=True, cursor_char=\"|\")\n--\n\n"
                  "Typewriter text reveal effect."),
      ORVANE_FAST(scramble_text,
                  "scramble_text(target_text, progress, seed=42)\n--\n\n"
                  "Cyberpunk / matrix scrambled text decoding effect."),
  };
  return table;
}

// Adds one function to the module and appends its name to __all__.
int add_function(PyObject* module, PyObject* module_name, PyMethodDef* def) {
  PyRef function = PyRef::steal(PyCMethod_New(def, module, module_name, nullptr));
  if (!function) return -1;
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return -1;
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  if (PyList_Append(all.get(), name.get()) < 0) return -1;
  return PyObject_SetAttr(module, name.get(), function.get());
}

int module_exec(PyObject* module) {
  try {
    if (!PyModule_Check(module)) {
      raise(PyExc_TypeError, "module_exec expected a module object");
      return -1;
    }
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& def : function_table()) {
      if (add_function(module, module_name.get(), &def) < 0) return -1;
    }
    return 0;
  } catch (...) {
    raise_internal_fault();
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_orvane",
    "Python module initialization.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace orvane::python

PyMODINIT_FUNC PyInit__orvane(void) { return PyModuleDef_Init(&orvane::python::module_def); }
