// The thin layer between the module's functions and CPython's stable C API.
//
// Every module function body is written against this header: it owns or borrows
// references visibly (PyRef), binds its arguments by parameter name, and reports
// failures by raising through one function. Everything here runs with the
// interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::python {

// An owned reference: released when it goes out of scope.
class PyRef {
 public:
  PyRef() = default;
  static PyRef steal(PyObject* object) { return PyRef(object); }
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller (typically as a function's result).
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// The signature of every fast-call function body: a new reference, or nullptr
// with an exception set.
using FunctionBody = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);

// Binds positional and keyword arguments to `slots` in the order of `params`.
// The first `required` parameters must be given. Slots receive borrowed
// references; absent optional parameters stay nullptr. A missing, unknown,
// duplicate or surplus argument raises TypeError and returns false.
bool bind_arguments(const char* function, std::initializer_list<const char*> params,
                    std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);

// Sets `exception_type` with `message` as the current exception; returns nullptr
// so that a body can write `return raise(PyExc_ValueError, text);`.
PyObject* raise(PyObject* exception_type, std::string_view message);

// The UTF-8 text of a str object, valid while the object lives. Not a str (or
// not encodable): nullopt with TypeError set.
std::optional<std::string_view> utf8(PyObject* object);

// The text of the pending exception (str() of its value), clearing it; empty when none.
std::string take_exception_text();

// Argument conversions shared by the function bodies. Each returns nullopt with
// TypeError set, "f() argument 'p' must be <expected>", when the object does
// not convert.
PyObject* raise_argument_type(const char* function, const char* param, const char* expected);
// Whatever the interpreter's float conversion takes: float, int, objects with
// __float__ or __index__.
std::optional<double> float_argument(const char* function, const char* param, PyObject* object);
std::optional<std::string_view> str_argument(const char* function, const char* param,
                                             PyObject* object);
// Only True and False.
std::optional<bool> bool_argument(const char* function, const char* param, PyObject* object);
// An optional int argument (an int, or an object with __index__) as an unsigned
// 64-bit value: `fallback` when absent (nullptr). Not an int: TypeError
// "must be an int"; negative or beyond 64 bits: the interpreter's OverflowError.
std::optional<unsigned long long> optional_unsigned_argument(const char* function, const char* param,
                                                             PyObject* object, unsigned long long fallback);
// Optional float parameters, each converted as float_argument() does into `out`
// when given (non-null `object`); an absent one leaves `out` at its default.
// False at the first that does not convert, with its TypeError set.
struct OptionalFloat {
  const char* param;
  PyObject* object;
  double* out;
};
bool optional_float_arguments(const char* function, std::initializer_list<OptionalFloat> floats);
// A sequence other than str whose elements convert to float.
std::optional<std::vector<double>> float_list_argument(const char* function, const char* param,
                                                       PyObject* object);
// A sequence other than str of str. The views stay valid while `owners` holds
// a reference to each element (a sequence may hand out fresh objects on every
// iteration).
std::optional<std::vector<std::string_view>> str_list_argument(const char* function,
                                                               const char* param,
                                                               PyObject* object,
                                                               std::vector<PyRef>& owners);

// A new reference to None.
PyObject* none();

// Sets dict[key] = value. A null value (a failed conversion) or a failed
// insertion returns false with the exception set.
bool set_item(PyObject* dict, const char* key, const PyRef& value);

// A new dict of float values, keys in the given order; null with an exception set
// on failure.
PyRef new_float_dict(std::initializer_list<std::pair<const char*, double>> entries);

// A new list holding `convert(item)` (a PyRef) for each item in order; null
// with the exception set when a conversion gives null or the list cannot be made.
template <typename Range, typename Convert>
PyRef new_list(const Range& items, Convert convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
  if (!list) return list;
  Py_ssize_t index = 0;
  for (const auto& item : items) {
    PyRef element = convert(item);
    if (!element) return PyRef();
    // PyList_SetItem steals the reference.
    if (PyList_SetItem(list.get(), index++, element.release()) != 0) return PyRef();
  }
  return list;
}

PyRef new_str(std::string_view text);
PyRef new_float(double value);
PyRef new_int(long long value);
PyRef new_bool(bool value);

}  // namespace orvane::python
