// The module's animation maths: interpolate, interpolate_colors, spring and
// random. Each body converts its arguments, calls the animation library and
// turns its failures into ValueError with the library's message.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/color_interpolation.h"
#include "animation/interpolation.h"
#include "animation/seeded_random.h"
#include "animation/spring.h"
#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {
namespace {

// release() hands the new reference to the interpreter. If the object could not be made, the
// result is nullptr with the exception already set, as a body must return it.
PyObject* float_result(double value) { return new_float(value).release(); }
PyObject* str_result(std::string_view text) { return new_str(text).release(); }

constexpr const char* kColorFormsMessage =
    "interpolate_colors requires either (input: float, input_range: list[float], output_range: "
    "list[str]) or (from_color: str, to_color: str, progress: float)";

}  // namespace

// All arguments are converted before the library sees any of them, so a wrong type raises
// TypeError before a mode text or the numbers can be rejected with ValueError.
PyObject* interpolate_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  constexpr const char* kName = "interpolate";
  PyObject* slots[5];
  if (!bind_arguments(kName,
                      {"input", "input_range", "output_range", "extrapolate_left",
                       "extrapolate_right"},
                      3, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  const auto input = float_argument(kName, "input", slots[0]);
  if (!input) return nullptr;
  const auto input_range = float_list_argument(kName, "input_range", slots[1]);
  if (!input_range) return nullptr;
  const auto output_range = float_list_argument(kName, "output_range", slots[2]);
  if (!output_range) return nullptr;
  // An omitted side goes through the same parser as a given text. The views assigned below point
  // into the str arguments, which stay alive for the whole call.
  std::string_view left_text = "extend";
  std::string_view right_text = "extend";
  if (slots[3] != nullptr) {
    const auto text = str_argument(kName, "extrapolate_left", slots[3]);
    if (!text) return nullptr;
    left_text = *text;
  }
  if (slots[4] != nullptr) {
    const auto text = str_argument(kName, "extrapolate_right", slots[4]);
    if (!text) return nullptr;
    right_text = *text;
  }

  const auto left = animation::parse_extrapolate(left_text);
  if (!left) return raise(PyExc_ValueError, left.error().message());
  const auto right = animation::parse_extrapolate(right_text);
  if (!right) return raise(PyExc_ValueError, right.error().message());
  const auto result = animation::interpolate(*input, *input_range, *output_range, *left, *right);
  if (!result) return raise(PyExc_ValueError, result.error().message());
  return float_result(*result);
}

// Tries two signatures on the same three slots and lets the conversions decide. (0.5, [0, 1],
// ["red", "blue"]) passes the first block; ("red", "blue", 0.5) fails there at its first float
// conversion and passes the second. If neither fits, the TypeErrors met on the way give way to one
// ValueError.
PyObject* interpolate_colors_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  constexpr const char* kName = "interpolate_colors";
  PyObject* slots[3];
  if (!bind_arguments(kName, {"arg1", "arg2", "arg3"}, 3, args, nargs, kwnames, slots)) {
    return nullptr;
  }

  // The multi-range form: (input, input_range, output_range).
  if (const auto input = float_argument(kName, "arg1", slots[0])) {
    if (const auto input_range = float_list_argument(kName, "arg2", slots[1])) {
      // Keeps each colour str alive while the library reads the views in colours, so it must
      // outlive that call.
      std::vector<PyRef> owners;
      if (const auto colours = str_list_argument(kName, "arg3", slots[2], owners)) {
        return str_result(animation::interpolate_color_ranges(*input, *input_range, *colours));
      }
    }
  }
  // The failed attempt left a TypeError pending. It has to go before the second form is tried,
  // because CPython does not accept a result returned with an exception set.
  PyErr_Clear();

  // The two-colour form: (from, to, progress).
  if (const auto from = str_argument(kName, "arg1", slots[0])) {
    if (const auto to = str_argument(kName, "arg2", slots[1])) {
      if (const auto progress = float_argument(kName, "arg3", slots[2])) {
        return str_result(animation::interpolate_color(*from, *to, *progress));
      }
    }
  }
  PyErr_Clear();
  return raise(PyExc_ValueError, kColorFormsMessage);
}

PyObject* spring_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "spring";
  PyObject* slots[6];
  if (!bind_arguments(kName,
                      {"frame", "fps", "damping", "mass", "stiffness", "overshoot_clamping"}, 1,
                      args, nargs, kwnames, slots)) {
    return nullptr;
  }
  const auto frame = float_argument(kName, "frame", slots[0]);
  if (!frame) return nullptr;
  // The remaining floats in parameter order, with their defaults.
  const char* const kFloatParams[] = {"fps", "damping", "mass", "stiffness"};
  // Entry i belongs to kFloatParams[i] and slot i + 1, so the three orders must stay in step.
  // spring(5, mass=2) fills slot 3, which sets floats[2] and leaves {30, 10, 2, 100}.
  double floats[] = {30.0, 10.0, 1.0, 100.0};
  for (std::size_t i = 0; i < 4; ++i) {
    if (slots[i + 1] == nullptr) continue;
    const auto value = float_argument(kName, kFloatParams[i], slots[i + 1]);
    if (!value) return nullptr;
    floats[i] = *value;
  }
  bool overshoot_clamping = false;
  if (slots[5] != nullptr) {
    const auto flag = bool_argument(kName, "overshoot_clamping", slots[5]);
    if (!flag) return nullptr;
    overshoot_clamping = *flag;
  }

  // Damping, mass and stiffness go into the config; floats[0], the fps, is passed to spring_value
  // separately.
  const animation::SpringConfig config{floats[1], floats[2], floats[3], overshoot_clamping};
  // No duration, from 0 to 1, threshold 0.005, no delay, forwards: the natural
  // duration is never measured on this path.
  const animation::SpringOptions options;
  const auto value = animation::spring_value(config, options, *frame, floats[0]);
  if (!value) {
    return raise(PyExc_ValueError,
                 "Spring error: " + std::string(animation::message(value.error())));
  }
  return float_result(*value);
}

// With a single parameter, the address of seed serves as the slot array. A str is tested first and
// never parsed as a number, so "1" and 1 go to different library functions.
PyObject* random_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* seed = nullptr;
  if (!bind_arguments("random", {"seed"}, 1, args, nargs, kwnames, &seed)) return nullptr;
  if (PyUnicode_Check(seed)) {
    // A str that cannot be read as text (lone surrogates) is neither seed kind.
    if (const auto text = utf8(seed)) return float_result(animation::random_from_text(*text));
    PyErr_Clear();
    return raise(PyExc_ValueError, "random() seed must be a string or number");
  }
  // -1.0 is both a valid seed and the error marker of the conversion; only a pending exception
  // tells them apart.
  const double number = PyFloat_AsDouble(seed);
  if (!(number == -1.0 && PyErr_Occurred())) {
    return float_result(animation::random_from_number(number));
  }
  // Without this clear, an integer result of -1 would be mistaken for a failure because of the
  // exception left by the float attempt.
  PyErr_Clear();
  const long long integer = PyLong_AsLongLong(seed);
  if (!(integer == -1 && PyErr_Occurred())) {
    return float_result(animation::random_from_number(static_cast<double>(integer)));
  }
  PyErr_Clear();
  return raise(PyExc_ValueError, "random() seed must be a string or number");
}

}  // namespace orvane::python
