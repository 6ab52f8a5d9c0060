// The bodies of the module's functions, one per function of the module table.
//
// Each body receives the module and the raw fast-call arguments and returns a new
// reference, or nullptr with a Python exception set. Bodies live in the file of
// their area (animation_functions.cpp, path_functions.cpp, ...).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define ORVANE_FUNCTION_BODY(name)                                                     \
  PyObject* name##_body(PyObject* module, PyObject* const* args, Py_ssize_t nargs, \
                        PyObject* kwnames)

#define ORVANE_NOARGS_BODY(name) \
  PyObject* name##_body(PyObject* module, PyObject* unused)

namespace orvane::python {

ORVANE_NOARGS_BODY(get_version);
ORVANE_NOARGS_BODY(list_compositions);
ORVANE_FUNCTION_BODY(render_native);
ORVANE_FUNCTION_BODY(random);
ORVANE_FUNCTION_BODY(interpolate);
ORVANE_FUNCTION_BODY(interpolate_colors);
ORVANE_FUNCTION_BODY(spring);
ORVANE_FUNCTION_BODY(static_file);
ORVANE_FUNCTION_BODY(get_video_metadata);
ORVANE_FUNCTION_BODY(parse_whisper);
ORVANE_FUNCTION_BODY(parse_srt);
ORVANE_FUNCTION_BODY(parse_vtt);
ORVANE_FUNCTION_BODY(calculate_ducking);
ORVANE_FUNCTION_BODY(get_audio_spectrum);
ORVANE_FUNCTION_BODY(get_bounding_box);
ORVANE_FUNCTION_BODY(rotate_path);
ORVANE_FUNCTION_BODY(reverse_path);
ORVANE_FUNCTION_BODY(get_tangent_at_length);
ORVANE_FUNCTION_BODY(make_ellipse);
ORVANE_FUNCTION_BODY(get_safe_area_insets);
ORVANE_FUNCTION_BODY(fit_text);
ORVANE_FUNCTION_BODY(typewriter_text);
ORVANE_FUNCTION_BODY(scramble_text);

}  // namespace orvane::python

#undef ORVANE_FUNCTION_BODY
#undef ORVANE_NOARGS_BODY
