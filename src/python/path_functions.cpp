// The module's SVG path tools: rotate_path, reverse_path, make_ellipse,
// get_bounding_box and get_tangent_at_length. The path library does the work;
// this file converts arguments and results. Path text that does not parse never
// raises: it comes back unchanged, or the answer is None.
#include <optional>
#include <string>
#include <string_view>

#include "paths/path_measure.h"
#include "paths/path_transform.h"
#include "paths/path_writer.h"
#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {
namespace {

// Binds the one parameter `path` of a function that takes nothing else.
std::optional<std::string_view> path_only(const char* function, PyObject* const* args,
                                          Py_ssize_t nargs, PyObject* kwnames) {
  // An empty optional means that a Python exception is already set, by the binding or by the
  // conversion, so callers just return nullptr.
  PyObject* slots[1];
  if (!bind_arguments(function, {"path"}, 1, args, nargs, kwnames, slots)) return std::nullopt;
  return str_argument(function, "path", slots[0]);
}

}  // namespace

PyObject* rotate_path_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "rotate_path";
  PyObject* slots[4];
  if (!bind_arguments(kName, {"path", "angle_rad", "cx", "cy"}, 2, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  const auto path = str_argument(kName, "path", slots[0]);
  if (!path) return nullptr;
  // The names line up with slots 1 to 3, since slot 0 is the path. The binding requires angle_rad,
  // so its 0.0 is only a placeholder, while cx and cy fall back to the origin.
  const char* const kFloatParams[] = {"angle_rad", "cx", "cy"};
  double floats[] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 3; ++i) {
    // An omitted parameter leaves a null slot and keeps its default. With rotate_path(p, 1.5,
    // cy=20), slots[2] is null and floats ends up as 1.5, 0, 20.
    if (slots[i + 1] == nullptr) continue;
    const auto value = float_argument(kName, kFloatParams[i], slots[i + 1]);
    if (!value) return nullptr;
    floats[i] = *value;
  }
  return new_str(paths::rotate_path_data(*path, floats[0], floats[1], floats[2])).release();
}

PyObject* reverse_path_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto path = path_only("reverse_path", args, nargs, kwnames);
  if (!path) return nullptr;
  // Text that cannot be parsed comes back as it was, so a caller cannot tell from an exception
  // that nothing was reversed.
  return new_str(paths::reverse_path_data(*path)).release();
}

PyObject* make_ellipse_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "make_ellipse";
  PyObject* slots[2];
  if (!bind_arguments(kName, {"rx", "ry"}, 2, args, nargs, kwnames, slots)) return nullptr;
  // Converted one after the other, so when both radii are bad the error names rx.
  const auto rx = float_argument(kName, "rx", slots[0]);
  if (!rx) return nullptr;
  const auto ry = float_argument(kName, "ry", slots[1]);
  if (!ry) return nullptr;
  return new_str(paths::ellipse_path_data(*rx, *ry)).release();
}

PyObject* get_bounding_box_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  const auto path = path_only("get_bounding_box", args, nargs, kwnames);
  if (!path) return nullptr;
  const std::optional<paths::BoundingBox> box = paths::bounding_box(*path);
  // None is an ordinary result here, with no exception set, unlike the nullptr returned for a bad
  // argument.
  if (!box) return none();
  return new_float_dict(
             {{"x", box->x}, {"y", box->y}, {"width", box->width}, {"height", box->height}})
      .release();
}

PyObject* get_tangent_at_length_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
  constexpr const char* kName = "get_tangent_at_length";
  PyObject* slots[2];
  if (!bind_arguments(kName, {"path", "length"}, 2, args, nargs, kwnames, slots)) return nullptr;
  const auto path = str_argument(kName, "path", slots[0]);
  if (!path) return nullptr;
  const auto length = float_argument(kName, "length", slots[1]);
  if (!length) return nullptr;
  const std::optional<paths::Point> tangent = paths::tangent_at_length(*path, *length);
  // As with the bounding box, the lack of an answer is None and not an error, so callers must test
  // for it before unpacking the pair.
  if (!tangent) return none();
  PyRef dx = new_float(tangent->x);
  PyRef dy = new_float(tangent->y);
  // Both numbers are made before the test. If one failed, its exception is pending and the PyRef
  // of the other releases it. PyTuple_Pack adds its own references, so the two locals are not
  // released by hand.
  if (!dx || !dy) return nullptr;
  return PyTuple_Pack(2, dx.get(), dy.get());
}

}  // namespace orvane::python
