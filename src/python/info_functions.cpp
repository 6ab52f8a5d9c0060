// The module's information functions: get_version, list_compositions and
// get_safe_area_insets. They keep no state and touch no file.
#include <cstddef>
#include <string_view>
#include <vector>

#include "animation/safe_area.h"
#include "composition/registry.h"
#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {
namespace {

constexpr std::string_view kVersion = "1.0.0";

}  // namespace

PyObject* get_version_body(PyObject*, PyObject*) { return new_str(kVersion).release(); }

// The ids are views rather than copies, so registry is kept in a local that outlives the new_list
// call. By the time it is destroyed, new_str has made a Python string from each id.
PyObject* list_compositions_body(PyObject*, PyObject*) {
  const composition::CompositionRegistry registry = composition::builtin_compositions();
  const std::vector<std::string_view> ids = registry.composition_ids();
  return new_list(ids, new_str).release();
}

PyObject* get_safe_area_insets_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  constexpr const char* kName = "get_safe_area_insets";
  PyObject* slots[3];
  // The 1 is the number of required parameters: platform must be given, while width and height may
  // be left out.
  if (!bind_arguments(kName, {"platform", "width", "height"}, 1, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  const auto platform = str_argument(kName, "platform", slots[0]);
  if (!platform) return nullptr;
  // These start values are the defaults of the signature, a portrait frame of 1080 by 1920. They
  // must be set before the call below, which writes through the pointers.
  double size[2] = {1080.0, 1920.0};
  if (!optional_float_arguments(kName, {{"width", slots[1], &size[0]}, {"height", slots[2], &size[1]}})) {
    return nullptr;
  }
  // Narrowed to 32 bits: all inset arithmetic is in single precision.
  const float width = static_cast<float>(size[0]);
  const float height = static_cast<float>(size[1]);

  const animation::SafeAreaInsets insets = animation::safe_area_insets(*platform, width, height);
  // max(x, 0) that also turns NaN into 0.
  const auto non_negative = [](float v) { return v > 0.0f ? v : 0.0f; };
  // safe_x and safe_y repeat left and top, so that with safe_width and safe_height the caller has
  // a complete rectangle. On a frame 100 wide with insets of 60 on both sides, the difference is
  // -20 and safe_width becomes 0.
  return new_float_dict({
                             {"top", insets.top},
                             {"bottom", insets.bottom},
                             {"left", insets.left},
                             {"right", insets.right},
                             {"safe_x", insets.left},
                             {"safe_y", insets.top},
                             {"safe_width", non_negative(width - insets.left - insets.right)},
                             {"safe_height", non_negative(height - insets.top - insets.bottom)},
                         })
      .release();
}

}  // namespace orvane::python
