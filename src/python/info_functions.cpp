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

PyObject* list_compositions_body(PyObject*, PyObject*) {
  const composition::CompositionRegistry registry = composition::builtin_compositions();
  const std::vector<std::string_view> ids = registry.composition_ids();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyRef id = new_str(ids[i]);
    if (!id) return nullptr;
    // PyList_SetItem steals the reference.
    if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), id.release()) != 0) return nullptr;
  }
  return list.release();
}

PyObject* get_safe_area_insets_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  constexpr const char* kName = "get_safe_area_insets";
  PyObject* slots[3];
  if (!bind_arguments(kName, {"platform", "width", "height"}, 1, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  const auto platform = str_argument(kName, "platform", slots[0]);
  if (!platform) return nullptr;
  // Narrowed to 32 bits: all inset arithmetic is in single precision.
  float size[2] = {1080.0f, 1920.0f};
  const char* const kSizeParams[] = {"width", "height"};
  for (int i = 0; i < 2; ++i) {
    if (slots[i + 1] == nullptr) continue;
    const auto value = float_argument(kName, kSizeParams[i], slots[i + 1]);
    if (!value) return nullptr;
    size[i] = static_cast<float>(*value);
  }
  const float width = size[0];
  const float height = size[1];

  const animation::SafeAreaInsets insets = animation::safe_area_insets(*platform, width, height);
  // max(x, 0) that also turns NaN into 0.
  const auto non_negative = [](float v) { return v > 0.0f ? v : 0.0f; };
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
