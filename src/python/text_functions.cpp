// The module's text helpers: fit_text (a closed-form font-size estimate that reads no
// font), scramble_text and typewriter_text (the animation library's reveal effects).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "animation/font_size_estimate.h"
#include "animation/text_effects.h"
#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {

// Only the number of code points in `text` reaches the estimate, never the characters themselves,
// so two strings of equal length get the same size for the same bounds.
PyObject* fit_text_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "fit_text";
  PyObject* slots[5];
  // The first three names are required; a trailing optional argument the caller left out is a null
  // slot.
  if (!bind_arguments(kName, {"text", "max_width", "max_height", "min_font_size", "max_font_size"}, 3, args,
                      nargs, kwnames, slots)) {
    return nullptr;
  }
  if (!PyUnicode_Check(slots[0])) return raise_argument_type(kName, "text", "a str");
  const Py_ssize_t characters = PyUnicode_GetLength(slots[0]);
  // A negative length means that Python has already set an exception, so null is returned without
  // raising another.
  if (characters < 0) return nullptr;
  // In slot order after `text`: the two zeros are placeholders for the required bounds, while 12
  // and 120 are the font sizes used when the caller omits them.
  double floats[] = {0.0, 0.0, 12.0, 120.0};
  if (!optional_float_arguments(kName, {{"max_width", slots[1], &floats[0]},
                                        {"max_height", slots[2], &floats[1]},
                                        {"min_font_size", slots[3], &floats[2]},
                                        {"max_font_size", slots[4], &floats[3]}})) {
    return nullptr;
  }
  const auto size =
      animation::estimate_font_size(static_cast<std::size_t>(characters), static_cast<float>(floats[0]),
                                    static_cast<float>(floats[1]), static_cast<float>(floats[2]),
                                    static_cast<float>(floats[3]));
  // An empty result means the size limits were refused, which becomes a ValueError here.
  if (!size) {
    return raise(PyExc_ValueError, "fit_text requires min_font_size <= max_font_size, both numbers");
  }
  // release() passes the new reference on to the interpreter, which then owns it.
  return new_float(static_cast<double>(*size)).release();
}

// Arguments are converted in order and the first bad one ends the call, so a wrong `target_text`
// is reported before a wrong `progress`. An omitted `seed` is 42.
PyObject* scramble_text_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "scramble_text";
  PyObject* slots[3];
  if (!bind_arguments(kName, {"target_text", "progress", "seed"}, 2, args, nargs, kwnames, slots)) return nullptr;
  const auto text = str_argument(kName, "target_text", slots[0]);
  if (!text) return nullptr;
  const auto progress = float_argument(kName, "progress", slots[1]);
  if (!progress) return nullptr;
  const auto seed = optional_unsigned_argument(kName, "seed", slots[2], 42);
  if (!seed) return nullptr;
  return new_str(animation::scramble_text(*text, *progress, *seed)).release();
}

PyObject* typewriter_text_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "typewriter_text";
  PyObject* slots[4];
  if (!bind_arguments(kName, {"text", "progress", "show_cursor", "cursor_char"}, 2, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  const auto text = str_argument(kName, "text", slots[0]);
  if (!text) return nullptr;
  const auto progress = float_argument(kName, "progress", slots[1]);
  if (!progress) return nullptr;
  bool show_cursor = true;
  if (slots[2] != nullptr) {
    // Only True and False pass; 1 or None is refused. As both are singletons, the identity test
    // below is enough and runs no Python code.
    if (!PyBool_Check(slots[2])) return raise_argument_type(kName, "show_cursor", "a bool");
    show_cursor = slots[2] == Py_True;
  }
  char32_t cursor = U'|';
  if (slots[3] != nullptr) {
    if (!PyUnicode_Check(slots[3])) return raise_argument_type(kName, "cursor_char", "a str");
    // Only the first code point is used: "ab" gives 'a', and an empty string keeps the '|'
    // default.
    if (PyUnicode_GetLength(slots[3]) > 0) {
      const Py_UCS4 first = PyUnicode_ReadChar(slots[3], 0);
      // PyUnicode_ReadChar signals failure with -1 cast to Py_UCS4, so the pending exception is
      // checked as well.
      if (first == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return nullptr;
      cursor = static_cast<char32_t>(first);
    }
  }
  return new_str(animation::typewriter_text(*text, *progress, show_cursor, cursor)).release();
}

}  // namespace orvane::python
