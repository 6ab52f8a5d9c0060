/*
 * Converts between Python objects and C++ values and reports failures through the interpreter's
 * pending exception. A body first spreads its arguments over slots with bind_arguments, then
 * converts the slots; an empty optional or false tells it that an exception is set. Most
 * converters replace the C API's own error with a TypeError naming the function and parameter,
 * while integer range errors pass through. Text is handed out as views into the str objects, so
 * those objects must outlive the views. In the other direction, the new_ helpers return owned
 * references that are null on failure.
 */
#include "python/binding.h"

#include <string>

namespace orvane::python {
namespace {

// A key without a UTF-8 form matches no parameter. Its error is cleared so that bind_arguments can
// report the keyword as unexpected.
bool keyword_equals(PyObject* key, const char* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(text, static_cast<std::size_t>(size)) == name;
}

}  // namespace

// A null slot means "not given", so slots needs room for every parameter and is emptied first; the
// duplicate and missing checks rely on this. args holds the positional values, then the keyword
// values in kwnames order: for spring(5, fps=60), nargs is 1 and args[1] goes to slot 1.
bool bind_arguments(const char* function, std::initializer_list<const char*> params,
                    std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
  const std::size_t count = params.size();
  for (std::size_t i = 0; i < count; ++i) slots[i] = nullptr;
  const std::size_t positional = static_cast<std::size_t>(nargs);
  if (positional > count) {
    std::string message = std::string(function) + "() takes at most " + std::to_string(count) +
                          " positional argument" + (count == 1 ? "" : "s") + " (" +
                          std::to_string(positional) + " given)";
    raise(PyExc_TypeError, message);
    return false;
  }
  for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];

  const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < keyword_count; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (key == nullptr) return false;
    std::size_t index = count;
    std::size_t i = 0;
    for (const char* name : params) {
      if (keyword_equals(key, name)) {
        index = i;
        break;
      }
      ++i;
    }
    if (index == count) {
      // The view in text points into key_text, which must live until the message is built. If no
      // text can be had, "?" takes its place and raise replaces the pending error.
      PyRef key_text = PyRef::steal(PyObject_Str(key));
      auto text = key_text ? utf8(key_text.get()) : std::nullopt;
      raise(PyExc_TypeError, std::string(function) + "() got an unexpected keyword argument '" +
                                 std::string(text ? *text : "?") + "'");
      return false;
    }
    // Catches a parameter given both by position and by name, as in spring(5, frame=6), where slot
    // 0 is already filled.
    if (slots[index] != nullptr) {
      raise(PyExc_TypeError, std::string(function) + "() got multiple values for argument '" +
                                 params.begin()[index] + "'");
      return false;
    }
    slots[index] = args[positional + static_cast<std::size_t>(k)];
  }

  // Runs after the keywords are placed, since a required parameter may be given by name. The first
  // absent one in parameter order is reported.
  for (std::size_t i = 0; i < required && i < count; ++i) {
    if (slots[i] == nullptr) {
      raise(PyExc_TypeError, std::string(function) +
                                 "() missing required positional argument: '" +
                                 params.begin()[i] + "'");
      return false;
    }
  }
  return true;
}

// If the message cannot become a str, the exception set by new_str stays pending, so returning
// nullptr is still correct.
PyObject* raise(PyObject* exception_type, std::string_view message) {
  PyRef text = new_str(message);
  if (text) PyErr_SetObject(exception_type, text.get());
  return nullptr;
}

std::optional<std::string_view> utf8(PyObject* object) {
  if (object == nullptr || !PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "expected str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) {
    // Lone surrogates cannot be encoded; report it as a type problem of the argument.
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "str is not valid UTF-8 text");
    return std::nullopt;
  }
  return std::string_view(text, static_cast<std::size_t>(size));
}

std::string take_exception_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  // Normalising may replace the three pointers, so ownership is taken only afterwards. PyErr_Fetch
  // has already cleared the pending exception.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef type_ref = PyRef::steal(type);
  PyRef value_ref = PyRef::steal(value);
  PyRef traceback_ref = PyRef::steal(traceback);
  PyRef text = PyRef::steal(PyObject_Str(value != nullptr ? value : type));
  if (!text) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// Drops the original error, so an int too large for a double also ends as "spring() argument 'fps'
// must be a float" rather than an OverflowError.
PyObject* raise_argument_type(const char* function, const char* param, const char* expected) {
  PyErr_Clear();
  return raise(PyExc_TypeError,
               std::string(function) + "() argument '" + param + "' must be " + expected);
}

std::optional<double> float_argument(const char* function, const char* param, PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is also a valid argument, so the pending exception decides. No older exception may be
  // pending on entry, or a genuine -1.0 would be refused.
  if (value == -1.0 && PyErr_Occurred()) {
    raise_argument_type(function, param, "a float");
    return std::nullopt;
  }
  return value;
}

std::optional<std::string_view> str_argument(const char* function, const char* param,
                                             PyObject* object) {
  if (!PyUnicode_Check(object)) {
    raise_argument_type(function, param, "a str");
    return std::nullopt;
  }
  const auto text = utf8(object);
  if (!text) {
    // Lone surrogates have no UTF-8 form.
    raise_argument_type(function, param, "a str without lone surrogates");
    return std::nullopt;
  }
  return text;
}

std::optional<bool> bool_argument(const char* function, const char* param, PyObject* object) {
  // Truthiness is not consulted, so 1 and 0 are refused. True and False are singletons, which
  // makes the pointer comparison below sufficient.
  if (!PyBool_Check(object)) {
    raise_argument_type(function, param, "a bool");
    return std::nullopt;
  }
  return object == Py_True;
}

std::optional<unsigned long long> optional_unsigned_argument(const char* function, const char* param,
                                                             PyObject* object, unsigned long long fallback) {
  if (object == nullptr) return fallback;
  // Refuses a float such as 2.0 instead of truncating it.
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) {
    raise_argument_type(function, param, "an int");
    return std::nullopt;
  }
  // A negative or too large value keeps the interpreter's OverflowError.
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The largest unsigned value equals the error marker and is valid when no exception is pending.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return value;
}

// Values converted before a failure have already been written to their out.
bool optional_float_arguments(const char* function, std::initializer_list<OptionalFloat> floats) {
  for (const OptionalFloat& option : floats) {
    if (option.object == nullptr) continue;
    const auto value = float_argument(function, option.param, option.object);
    if (!value) return false;
    *option.out = *value;
  }
  return true;
}

namespace {

// Calls `convert` (returning false with an exception set on failure) for each
// element of a sequence other than str.
template <typename Convert>
bool for_each_element(PyObject* object, Convert convert) {
  // This refusal sets no exception, so callers must raise their own. A str would otherwise be
  // split into its characters; a generator is refused because it is not a sequence.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) return false;
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return false;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!convert(item.get())) return false;
  }
  // PyIter_Next gives null both at the end and on an error; only the pending exception separates
  // them.
  return !PyErr_Occurred();
}

}  // namespace

// A wrong object, a bad element and an error during iteration all end in the same TypeError, and
// values read so far are dropped.
std::optional<std::vector<double>> float_list_argument(const char* function, const char* param,
                                                       PyObject* object) {
  std::vector<double> values;
  const bool ok = for_each_element(object, [&](PyObject* item) {
    const double value = PyFloat_AsDouble(item);
    if (value == -1.0 && PyErr_Occurred()) return false;
    values.push_back(value);
    return true;
  });
  if (!ok) {
    raise_argument_type(function, param, "a sequence of float");
    return std::nullopt;
  }
  return values;
}

std::optional<std::vector<std::string_view>> str_list_argument(const char* function,
                                                               const char* param,
                                                               PyObject* object,
                                                               std::vector<PyRef>& owners) {
  std::vector<std::string_view> texts;
  const bool ok = for_each_element(object, [&](PyObject* item) {
    if (!PyUnicode_Check(item)) return false;
    const auto text = utf8(item);
    if (!text) return false;
    // The loop releases its reference after this call, so an element made just for the iteration
    // would die and leave its view dangling.
    owners.push_back(PyRef::borrow(item));
    texts.push_back(*text);
    return true;
  });
  if (!ok) {
    raise_argument_type(function, param, "a sequence of str");
    return std::nullopt;
  }
  return texts;
}

PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

// The dict takes its own reference and value keeps its own. Testing for null first lets callers
// pass a conversion result unchecked.
bool set_item(PyObject* dict, const char* key, const PyRef& value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// On failure the partly filled dict is released with its PyRef.
PyRef new_float_dict(std::initializer_list<std::pair<const char*, double>> entries) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (const auto& [key, value] : entries) {
    if (!set_item(dict.get(), key, new_float(value))) return PyRef();
  }
  return dict;
}

// Bytes that are not valid UTF-8 give a null PyRef with the decoding error set.
PyRef new_str(std::string_view text) {
  return PyRef::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
PyRef new_float(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }
PyRef new_int(long long value) { return PyRef::steal(PyLong_FromLongLong(value)); }
PyRef new_bool(bool value) { return PyRef::steal(PyBool_FromLong(value ? 1 : 0)); }

}  // namespace orvane::python
